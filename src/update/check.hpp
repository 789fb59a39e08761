#pragma once

// The update check: fetches and verifies the release manifest, applies the release policy and
// leaves the accepted release on disk as the pending manifest.
//
// Thread contract: check() blocks the calling thread (a task of the runtime) for its whole
// duration.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/http/http.hpp"
#include "platform/util/result.hpp"
#include "src/config.hpp"
#include "src/manifest.hpp"

namespace update {

// The two files of the pending manifest, directly in the install root.
inline constexpr std::string_view kPendingManifestFile = "pending-manifest.json";
inline constexpr std::string_view kPendingSignatureFile = "pending-manifest.json.sig";

// What the launcher offers for the install root: the installed game can be started, a release
// has to be installed (nothing is installed, or the game's executable is gone), or an update of
// the installed game is ready to install.
enum class InstallState { Ready, Install, UpdateReady };

// The wire text: "ready", "install" or "updateReady".
std::string_view to_string(InstallState state);

// The answer of `check_for_update`. JSON keys in declaration order.
struct CheckResult {
    InstallState state = InstallState::Ready;
    std::optional<std::string> installed_version;
    std::optional<std::string> target_version;
    std::uint64_t download_bytes = 0;  // estimate: per counted file its zsize, else its size
    std::uint64_t file_count = 0;
    std::string detail;

    bool operator==(const CheckResult&) const = default;
};

void to_json(nlohmann::ordered_json& out, const CheckResult& result);

struct CheckOptions {
    // The pause before the one retry after a bad signature.
    std::chrono::milliseconds signature_retry_delay{3000};
    // The time for the expiry, a held release and the age of leftover temporaries.
    config::UnixClock clock{};
};

struct ManifestPair {
    std::string body;       // the manifest bytes as sent
    std::string signature;  // the signature body, invalid UTF-8 replaced by U+FFFD, untrimmed
};

// GETs the manifest and "{url}.sig" together and waits for both. The manifest's failure wins
// when both fail. The bodies are capped at 16 MiB and 4 KiB; past a cap the transfer stops at once
// with "the release manifest is larger than 16777216 bytes" ("the release manifest signature is
// larger than 4096 bytes"). Failing to reach the server, to get the headers or a status from
// 400 up carries the "cannot reach ..." or "... unreachable: " prefix; a failure while reading
// the body of a successful answer is the client's text alone.
[[nodiscard]] Result<ManifestPair> fetch_manifest_pair(const std::string& url,
                                                       http::Client& client);

// Decimal units: "{:.1} GB", "{:.1} MB", "{:.0} KB", "{:.0} B", rounded half to even from the
// binary value, without carrying into the next unit (999,999 bytes give "1000 KB").
std::string human_bytes(std::uint64_t bytes);

// Whether the installed state records the release's executable tree.
enum class TreeIdentity { Matches, Differs };

// Matches when config::installed_tree_sha of the install root is the tree's "sha256".
[[nodiscard]] TreeIdentity installed_tree_identity(const std::filesystem::path& install_root,
                                                   const manifest::TreeRef& tree);

// Whether the executable tree at `tree_dir` must be assembled and swapped in: the installed state
// records another tree or none, or nothing stands at `tree_dir`. The check and the run decide it
// alike; a repair also reassembles a tree in which it found a file to fetch.
[[nodiscard]] bool tree_is_stale(TreeIdentity identity, const std::filesystem::path& tree_dir);

// Removes from the install root the temporaries that killed writers of its records left, last
// changed a minute or more before `now` (os::remove_stale_temporaries): a check's of the pending
// pair, "pending-manifest.json.<digits>-<digits>.tmp" or
// "pending-manifest.json.sig.<digits>-<digits>.tmp", and those of the installed state and the
// hold (config::is_record_temporary). Nothing else, and no folder; failures are ignored.
void remove_stale_temporaries(const std::filesystem::path& install_root, std::int64_t now);

// The whole update check. Writes the pending files only once the release got past the policy.
// A release held back after its rollback (config::HeldRelease) that would be offered as an update
// answers "ready" for the installed release instead.
[[nodiscard]] Result<CheckResult> check(const CheckOptions& options = {});

}  // namespace update
