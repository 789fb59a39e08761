#pragma once

// Release settings (compiled-in defaults that environment variables replace) and the installed
// state files in the install root. Nothing is cached: every call reads the environment and the
// files afresh. All functions are synchronous and may run on any thread; the state files are not
// locked, so concurrent writers race (the last rename wins, no file is ever torn).

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/util/result.hpp"
#include "src/manifest.hpp"

namespace config {

// The value of the variable when it is set to valid UTF-8 whose trimmed form (Unicode White_Space
// removed at both ends) is not empty, exactly as set (untrimmed); otherwise the fallback.
std::string env_or(const char* name, std::string_view fallback);

// How many installed files are hashed at once: VASK_HASH_WORKERS when it is a whole decimal
// number from 1 to 64 (Unicode White_Space around it allowed), else one per core this process
// may run on, at most 8.
std::size_t hash_workers();

// The User-Agent of every request the launcher sends: "ZorvaneLauncher/<launcher version>".
std::string user_agent();

// Where releases come from. Build one with from_env() wherever it is needed; it is never stored.
struct ReleaseConfig {
    static constexpr std::string_view kPlatform = "macos";

    std::string base;     // env_or("VASK_RELEASE_BASE", the build-time release server)
    std::string channel;  // env_or("VASK_RELEASE_CHANNEL", "alpha")
    std::string platform = std::string(kPlatform);

    static ReleaseConfig from_env();

    // "{base without trailing '/'}/rel/{channel}/{platform}/{document}", nothing escaped.
    std::string document_url(std::string_view document) const;
    // document_url("manifest.json"); the signature is this URL with ".sig" appended.
    std::string manifest_url() const;
    // The trimmed VASK_CHANNEL_LABEL when set and not blank; "BETA" for the channel "alpha";
    // otherwise the channel upper-cased (full Unicode case mapping), untrimmed.
    std::string channel_label() const;
};

using PublicKey = std::array<std::uint8_t, 32>;

// VASK_RELEASE_PUBKEY whenever it is set to valid text, even blank; the built-in key only when it
// is unset. Trimmed, strict base64, 32 bytes, an Ed25519 point.
[[nodiscard]] Result<PublicKey> public_key();

// The installed-state files, all in the install root.
inline constexpr std::string_view kInstalledFile = "installed.json";
inline constexpr std::string_view kInstalledManifestFile = "installed-manifest.json";
inline constexpr std::string_view kPreviousManifestFile = "installed-manifest.prev.json";

// Records a newly installed release: creates the root, keeps a copy of the previous manifest
// when the game version changes, writes "installed-manifest.json" and then "installed.json"
// (carrying "lastGoodVersion" over). Each file is replaced atomically. The error is the first
// operating-system error; what was written before it stays written.
[[nodiscard]] Status write_installed(const std::filesystem::path& root,
                                     const manifest::Manifest& manifest);

// Sets "lastGoodVersion" in "installed.json", keeping every other key; a missing or corrupt file
// becomes an object holding only that key. The root is not created.
[[nodiscard]] Status set_last_good(const std::filesystem::path& root, std::string_view version);

// Restores the previous manifest and the installed state from it, marks it last-good and deletes
// the copy. Gives the restored game version, nothing when there is no previous manifest, or an
// error (a corrupt copy fails with the JSON reader's message before anything changes).
[[nodiscard]] Result<std::optional<std::string>> rollback_installed(
    const std::filesystem::path& root);

// The top-level object of "installed.json" by the strict reader; nothing when the file is
// missing, unreadable, not JSON (a repeated key included) or not an object.
std::optional<nlohmann::json> read_installed_object(const std::filesystem::path& root);

// Readers never fail: anything missing, unreadable or of the wrong type reads as nothing.
std::optional<std::string> installed_version(const std::filesystem::path& root);
std::optional<std::string> last_good_version(const std::filesystem::path& root);
std::optional<std::string> installed_tree_sha(const std::filesystem::path& root);
// "releaseCounter" when it is a JSON integer in 0..2^64-1; otherwise 0.
std::uint64_t highest_counter_seen(const std::filesystem::path& root);
// "installed-manifest.json" parsed by the manifest reading rules, without the signature or the
// path rule.
std::optional<manifest::Manifest> installed_manifest(const std::filesystem::path& root);

}  // namespace config
