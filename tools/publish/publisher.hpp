#pragma once

// Release publisher: turns a content folder and an executable-tree folder into what a release
// server serves, under an output folder:
//   rel/<channel>/macos/manifest.json       the release manifest (2-space JSON, keys in the
//                                           manifest's documented order, one final line end)
//   rel/<channel>/macos/manifest.json.sig   base64 of the Ed25519 signature over those exact
//                                           bytes, one trailing line end
//   rel/<channel>/macos/notes.json          a copy of the given release notes, when given
//   blobs/<first two hex digits>/<sha256>   every file's bytes, named by their SHA-256
//   blobs/<first two hex digits>/<sha256>.zst  its Zstandard form, for the files asked for
//
// Files are listed sorted by path (byte order). "mode" is the file's permission bits when any
// execute bit is set, else 0; "zsize" is written only for files that got a ".zst" blob.
//
// Tree identity: "executable_tree"."sha256" is the SHA-256, in lowercase hex, of the
// concatenated lines "<path>\0<sha256>\0<mode>\n" of every tree file in path order (mode in
// decimal, \0 a NUL byte). It changes whenever a tree file's path, bytes or mode changes.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto/crypto.hpp"
#include "platform/util/result.hpp"

namespace publish {

namespace fs = std::filesystem;

inline constexpr std::string_view kPlatform = "macos";

// An Ed25519 private key, kept as its seed.
class SigningKey {
public:
    [[nodiscard]] static Result<SigningKey> generate();
    // PKCS#8 PEM as written by `openssl genpkey -algorithm ed25519`.
    [[nodiscard]] static Result<SigningKey> from_pem(std::string_view pem);
    [[nodiscard]] static Result<SigningKey> load(const fs::path& pem_file);

    crypto::PublicKey public_key() const;
    std::string public_key_base64() const;  // 44 characters, the form of VASK_RELEASE_PUBKEY
    std::string private_pem() const;
    crypto::Signature sign(std::string_view message) const;

private:
    explicit SigningKey(const crypto::Seed& seed) : seed_(seed) {}
    crypto::Seed seed_{};
};

struct FileRecord {
    std::string path{};
    std::uint64_t size = 0;
    std::string sha256{};
    std::uint32_t mode = 0;
    std::optional<std::uint64_t> zsize{};
};

// The manifest's fields other than the file lists.
struct ReleaseInfo {
    std::uint32_t schema_version = 1;
    std::string channel = "alpha";
    std::uint64_t release_counter = 1;
    std::string expires = "2099-01-01T00:00:00Z";
    std::string game_version = "1.0.0";
    std::uint64_t build_number = 1;
    std::string commit_sha = "0000000000000000000000000000000000000000";
    std::uint32_t net_protocol = 1;
    std::string min_launcher_version = "0.0.0";
    std::string tree_root = "Zorvane.app";
};

struct Manifest {
    ReleaseInfo info;
    std::string tree_sha256;
    std::uint64_t tree_size = 0;
    std::vector<FileRecord> tree_files;
    std::vector<FileRecord> content;
};

// Which files also get a ".zst" blob. Listed paths are manifest paths (relative to their folder)
// and apply to content and tree files alike.
struct ZstChoice {
    enum class Mode { None, All, Listed };
    Mode mode = Mode::None;
    std::set<std::string, std::less<>> paths;

    bool wants(std::string_view path) const;
    // "all", "none" or a comma-separated list of paths.
    [[nodiscard]] static Result<ZstChoice> parse(std::string_view text);
};

struct Options {
    fs::path out{};
    std::optional<fs::path> content_dir{};
    std::optional<fs::path> tree_dir{};  // without it the tree has no files
    ReleaseInfo info{};
    ZstChoice zst{};
    std::optional<fs::path> notes{};  // copied as notes.json beside the manifest
};

struct Published {
    Manifest manifest;
    std::string body;       // manifest.json, byte for byte
    std::string signature;  // manifest.json.sig, byte for byte
    fs::path manifest_path;
    fs::path signature_path;
};

// Writes the blobs, then the manifest, then its signature (readers that meet a new manifest
// with the old signature see a bad signature, never a half-written blob).
[[nodiscard]] Result<Published> publish(const Options& options, const SigningKey& key);

// The manifest document of a release.
[[nodiscard]] Result<std::string> manifest_json(const Manifest& manifest);
std::string tree_identity(std::span<const FileRecord> files);
// base64 of the signature over the bytes, and one "\n".
std::string signature_text(std::string_view body, const SigningKey& key);

// "<out>/rel/<channel>/macos".
fs::path release_dir(const fs::path& out, std::string_view channel);
// "blobs/<first two hex digits>/<sha256>" under out, ".zst" appended when asked.
fs::path blob_file(const fs::path& out, std::string_view sha256, bool zst = false);

// Writes a given manifest body and its signature (for hand-made manifests in tests).
[[nodiscard]] Status write_signed_manifest(const fs::path& out, std::string_view channel,
                                           std::string_view body, const SigningKey& key);

}  // namespace publish
