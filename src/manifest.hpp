#pragma once

// The signed release manifest: its parsed form, verification, the path rule and the release
// policy. Nothing here keeps state; every function may run on any thread.

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/util/result.hpp"

namespace manifest {

struct FileEntry {
    std::string path{};
    std::uint64_t size = 0;
    std::string sha256;
    std::uint32_t mode = 0;
    std::optional<std::uint64_t> zsize;
    bool operator==(const FileEntry&) const = default;
};

struct TreeRef {
    std::string root;
    std::string sha256;
    std::uint64_t size = 0;
    std::vector<FileEntry> files;
    bool operator==(const TreeRef&) const = default;
};

struct Manifest {
    std::uint32_t schema_version = 0;
    std::string channel;
    std::uint64_t release_counter = 0;
    std::string expires{};
    std::string game_version;
    std::uint64_t build_number = 0;
    std::string commit_sha;
    std::uint32_t net_protocol = 0;
    std::string min_launcher_version;
    TreeRef executable_tree;
    std::vector<FileEntry> content;
    bool operator==(const Manifest&) const = default;
};

// Why a manifest was refused; message() is the text the user sees.
struct ManifestError {
    enum class Kind { BadSignature, Malformed, Expired, StaleCounter, LauncherTooOld, UnsafePath };
    Kind kind;
    std::string reason{};       // Malformed
    std::string expires{};      // Expired: the manifest's "expires"
    std::string path{};         // UnsafePath
    std::string required{};     // LauncherTooOld: the version the manifest requires
    std::string launcher{};     // LauncherTooOld: this launcher's version
    std::uint64_t counter = 0;  // StaleCounter: the manifest's counter
    std::uint64_t seen = 0;     // StaleCounter: the highest counter seen

    std::string message() const;

    static ManifestError bad_signature();
    static ManifestError malformed(std::string reason);
    static ManifestError expired(std::string expires);
    static ManifestError stale_counter(std::uint64_t manifest_counter, std::uint64_t highest_seen);
    static ManifestError launcher_too_old(std::string required, std::string launcher);
    static ManifestError unsafe_path(std::string path);
};

// The case's name, e.g. "StaleCounter" (for logs and tests).
std::string_view to_string(ManifestError::Kind kind);

// Trim, strict base64, 64 bytes, Ed25519 over the body as given, strict parse, the hex form of
// every entry's "sha256", path rule, then the layout (no cleaned path twice, none a folder of
// another, content and tree paths taken together) and every "zsize" within ZSTD_compressBound
// of its "size"; the first failure ends it.
[[nodiscard]] std::expected<Manifest, ManifestError> verify_and_parse(
    std::string_view body, std::string_view signature_text, std::span<const std::uint8_t, 32> key);

// What verify_and_parse checks of a parsed manifest after its signature: the hex form of every
// "sha256", the path rule, the layout and the compressed sizes. For a copy read back from disk
// that is to be installed from.
[[nodiscard]] std::expected<void, ManifestError> check_entries(const Manifest& m);

// The reading rules without a signature (installed copies). The error is the JSON reader's
// message, "{} at line {} column {}".
[[nodiscard]] Result<Manifest> parse(std::string_view body);

// Compact JSON in declaration order; "zsize" only when it holds a value.
std::string serialize(const Manifest& m);

// The cleaned relative path, or nothing when the path is unsafe.
std::optional<std::string> safe_relative_path(std::string_view path);

// Expiry, release counter and launcher version, in that order.
[[nodiscard]] std::expected<void, ManifestError> enforce_policy(const Manifest& m,
                                                                std::int64_t now_unix,
                                                                std::uint64_t highest_counter_seen,
                                                                std::string_view launcher_version);

std::strong_ordering compare_versions(std::string_view a, std::string_view b);

}  // namespace manifest
