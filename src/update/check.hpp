#pragma once

// The update check: fetches and verifies the release manifest, applies the release policy and
// leaves the accepted release on disk as the pending manifest.
//
// Thread contract: check() blocks the calling thread (a task of the runtime) for its whole
// duration.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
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
    // The release held back after its rollback and when its hold ends (RFC 3339, UTC); both
    // nothing when no hold is in force.
    std::optional<std::string> held_version{};
    std::optional<std::string> held_until{};
    // The path, as in the manifest, of a file of the installed release that the release service
    // did not serve when it was to be restored, while that leaves the release as it is.
    std::optional<std::string> not_served_file{};

    bool operator==(const CheckResult&) const = default;
};

void to_json(nlohmann::ordered_json& out, const CheckResult& result);

struct CheckOptions {
    // The pause before the one retry after a bad signature.
    std::chrono::milliseconds signature_retry_delay{3000};
    // The time for the expiry, a held release and the age of leftover temporaries.
    config::UnixClock clock{};
    // The most the check waits to learn whether a blob once not served is served again.
    std::chrono::milliseconds recheck_limit{5000};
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
// pair, the atomic writer's "pending-manifest.json.<16 hex digits>.tmp" and
// "pending-manifest.json.sig.<16 hex digits>.tmp" or earlier launchers'
// "pending-manifest.json.<digits>-<digits>.tmp" and
// "pending-manifest.json.sig.<digits>-<digits>.tmp", and those of the installed state and the hold
// (config::is_record_temporary). Nothing else, and no folder; failures are ignored.
void remove_stale_temporaries(const std::filesystem::path& install_root, std::int64_t now);

// Why "installed-manifest.json" cannot stand for the installed release.
struct UnusableCopy {
    enum class Kind { Unreadable, UnsafePath };
    Kind kind = Kind::Unreadable;
    std::string why;  // "installed-manifest.json cannot be read (…)", or the path rule's message
};

// The installed copy of the manifest when it stands for the installed release: it reads, parses,
// passes the path rule and names `installed_version` (nothing when nothing is installed).
[[nodiscard]] std::expected<manifest::Manifest, UnusableCopy> usable_installed_manifest(
    const std::filesystem::path& install_root, const std::optional<std::string>& installed_version);

// What a hold on the checked release makes of a check, an install or a repair.
enum class HoldEffect {
    None,           // no hold in force: the checked release, as without one
    OnInstalled,    // the installed release is worked on as if it were the checked one
    KeepInstalled,  // it cannot be restored but can be started: it stays as it is
    GivesWay,       // it can neither be restored nor started: the checked release is the only
                    // whole one the server can give
};

struct HoldDecision {
    HoldEffect effect = HoldEffect::None;
    std::optional<config::Hold> hold;             // set unless the effect is None
    std::optional<manifest::Manifest> installed;  // the usable installed copy
    std::string why;  // why the installed release cannot be restored (KeepInstalled, GivesWay)
    // The blob of the installed release that the service did not serve when it was last asked,
    // when that is why it cannot be restored. Only a finding: the service may have it again.
    std::optional<config::BlobRef> not_served;
};

// The hold of "held-release.json" on `checked` at `now`. A hold naming the installed release, or
// another release than `checked`, is not in force. The record's mark that a blob of the installed
// release was not served keeps it as it is (or gives way); a mark naming no blob counts as none.
// Reads only; the game's executable counts as get_status counts it.
[[nodiscard]] HoldDecision decide_hold(const std::filesystem::path& install_root,
                                       const manifest::Manifest& checked, std::int64_t now);

// The hold as the answers name it: the held release and the end of its hold (RFC 3339, UTC).
struct HeldNames {
    std::string version;
    std::string until;
};

// Set while the decision works on, or keeps, the installed release in the held one's place
// (OnInstalled, KeepInstalled); nothing otherwise.
std::optional<HeldNames> held_names(const HoldDecision& decision);

// "{version} (release {counter}) is held back until {end}: its first start failed and it was
// rolled back", for the log lines of the check and the run.
std::string hold_reason(const config::Hold& hold);

// The one Warn line of a hold that gives way, from `who` ("check", "install", "repair"); the
// first writes the text the second gives.
void warn_hold_gives_way(std::string_view who, const HoldDecision& decision);
std::string hold_gives_way(std::string_view who, const HoldDecision& decision);

// The text of the error of a run whose fetch of a blob of the installed release found it in
// neither form: "Zorvane {version} is no longer served: the release service has no copy of
// {path}. Check for updates again."
std::string no_longer_served_message(std::string_view version, std::string_view path);

// The whole update check. Writes the pending files only once the release got past the policy.
// While a hold on the checked release is in force, the installed release is checked in its place
// (see decide_hold); the pending pair stays the checked release's. A blob marked as not served is
// asked for again, headers only and within `recheck_limit`: served, the mark counts as none for
// this answer; otherwise it stands. That request never fails the check.
[[nodiscard]] Result<CheckResult> check(const CheckOptions& options = {});

}  // namespace update
