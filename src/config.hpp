#pragma once

// Release settings (compiled-in defaults that environment variables replace) and the installed
// state files in the install root. Nothing is cached: every call reads the environment and the
// files afresh. All functions are synchronous and may run on any thread; the state files are not
// locked, so concurrent writers race (the last rename wins, no file is ever torn).

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/os/os.hpp"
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

// Seconds since 1970-01-01 UTC by the system clock, fractions dropped; a clock set before 1970
// gives 0.
std::int64_t unix_now();

// Where a caller reads the time, as unix_now() does; an empty one means unix_now. Tests give one
// to move the clock.
using UnixClock = std::function<std::int64_t()>;
// The clock's time, 0 for one before 1970.
std::int64_t now_by(const UnixClock& clock);

// The installed-state files, all in the install root.
inline constexpr std::string_view kInstalledFile = "installed.json";
inline constexpr std::string_view kInstalledManifestFile = "installed-manifest.json";
inline constexpr std::string_view kPreviousManifestFile = "installed-manifest.prev.json";

// The most of a record of the install root that is read back (os::read_record): 64 MiB of a
// manifest, and of the journal that lists every finished blob; 1 MiB of any other record.
inline constexpr std::size_t kManifestRecordLimit = std::size_t{64} << 20;
inline constexpr std::size_t kRecordLimit = os::kRecordLimit;

// Whether the file name is a temporary of a writer of the installed state or the hold
// (os::write_atomic's "<record>.<16 hex digits>.tmp"). Each write of one of these records first
// removes the stale ones of them all (os::remove_stale_temporaries).
bool is_record_temporary(std::string_view name);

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
// error (a corrupt copy fails with its name and the JSON reader's message before anything
// changes).
[[nodiscard]] Result<std::optional<std::string>> rollback_installed(
    const std::filesystem::path& root);

// Readers never fail: anything missing, unreadable or of the wrong type reads as nothing.
std::optional<std::string> installed_version(const std::filesystem::path& root);
std::optional<std::string> last_good_version(const std::filesystem::path& root);
std::optional<std::string> installed_tree_sha(const std::filesystem::path& root);
// "releaseCounter" when it is a JSON integer in 0..2^64-1; otherwise 0.
std::uint64_t highest_counter_seen(const std::filesystem::path& root);
// "installed-manifest.json" parsed by the manifest reading rules, without the signature or the
// path rule.
std::optional<manifest::Manifest> installed_manifest(const std::filesystem::path& root);
// Where the installed manifest is read from: "installed-manifest.json", or its previous copy while
// a recorded rollback has not yet put that in its place.
std::filesystem::path installed_manifest_file(const std::filesystem::path& root);

// What is installed, as `installed_build` answers it and the problem report shows it.
struct InstalledBuild {
    std::string version;                        // "gameVersion"
    std::optional<std::uint64_t> build_number;  // "buildNumber" when a JSON integer in 0..2^64-1
    std::optional<std::string> commit;          // "commitSha" when a string

    bool operator==(const InstalledBuild&) const = default;

    // {"version":…,"buildNumber":…|null,"commit":…|null} in that key order; dump() for the
    // compact form.
    nlohmann::ordered_json to_json() const;
};

// Read from "installed.json" in the install root; nothing unless "gameVersion" is a string.
std::optional<InstalledBuild> installed_build(const std::filesystem::path& root);

// A release whose first start failed and was rolled back. While its hold is in force the update
// check does not offer it and no key installs it, so a player is not sent round update, crash,
// rollback at every start. The record outlives its hold, so that a later rollback of the same
// release counts on; another release offered, or installed, removes it.
inline constexpr std::string_view kHeldReleaseFile = "held-release.json";
// After one failed first start; also whatever the count while the installed release's manifest
// cannot be used.
inline constexpr std::int64_t kHoldSeconds = 24 * 60 * 60;
// After two or more: retrying daily would only crash again.
inline constexpr std::int64_t kLongHoldSeconds = 7 * kHoldSeconds;

// A file of a release as its manifest names it, and the blob it is fetched as.
struct BlobRef {
    std::string path;
    std::string sha256;

    bool operator==(const BlobRef&) const = default;
};

struct HeldRelease {
    std::uint64_t release_counter = 0;
    std::string game_version;
    // Read as 1 when the record's is not a whole number of at least 1.
    std::uint64_t failures = 1;
    // Unix time of the last rollback; read as kSinceUnknown when the record's is not a time.
    std::uint64_t since = 0;
    // The installed version whose files the release service no longer had when the launcher
    // came to restore them.
    std::optional<std::string> no_longer_served{};
    // The blob of that version that was not served in either form. A mark without it (as older
    // launchers write it) counts as none: there is nothing to ask for again.
    std::optional<BlobRef> not_served{};

    bool operator==(const HeldRelease&) const = default;

    // The same release counter and game version.
    bool names(const manifest::Manifest& m) const;
};

// The `since` of a hold record whose own is not a time (negative, a fraction, null, a text): ahead
// of every clock, so that the hold counts from now, as one dated ahead does.
inline constexpr std::uint64_t kSinceUnknown = std::numeric_limits<std::uint64_t>::max();

// Whether a command that holds the install root's lock writes `now` back as the hold's `since`:
// when that lies ahead of the clock (a clock set back, or kSinceUnknown), and only while the clock
// is set (util::clock_is_set), since an unset clock's "now" would end the hold early.
bool writes_since_back(const HeldRelease& held, std::int64_t now);

// Whether the installed release's manifest can stand in for the checked one.
enum class InstalledCopy { Usable, Unusable };

// A hold in force, and the span it runs over.
struct Hold {
    HeldRelease record;
    std::uint64_t from = 0;   // its `since`, or now for a `since` ahead of the clock
    std::uint64_t until = 0;  // the first second it no longer holds
};

// The hold the record makes at `now`: a day from `since` after one failure, a week after more, a
// day whatever the count while the installed copy is unusable. A `since` ahead of the clock (a
// clock set back) counts from now. Nothing once it has run out.
std::optional<Hold> hold_at(const HeldRelease& held, std::int64_t now, InstalledCopy copy);

// Records the hold in "held-release.json", replaced atomically.
[[nodiscard]] Status hold_release(const std::filesystem::path& root, const HeldRelease& held);

// The recorded hold; nothing when there is none or the file is not a hold (apart from the two
// members above that read as usable values).
std::optional<HeldRelease> held_release(const std::filesystem::path& root);

// Removes "held-release.json"; failures are ignored.
void end_hold(const std::filesystem::path& root);

// The hold a rollback of the failed release (its counter and game version) records at `now`: the
// recorded hold's count plus one when that names the same release, in force or not; otherwise a
// first failure.
HeldRelease hold_after_rollback(const std::filesystem::path& root, std::uint64_t release_counter,
                                std::string_view game_version, std::int64_t now);

// A rollback that has begun and is not finished: "rollback.json" in the install root, written
// (through "rollback.tmp") before the rollback moves anything and removed as its last step. While
// it is there, the readers above answer as the finished rollback will: "installed.json" is
// `installed`, the installed manifest is "installed-manifest.prev.json" while that is still there,
// and the hold is `hold`.
inline constexpr std::string_view kRollbackFile = "rollback.json";
inline constexpr std::string_view kRollbackTemporary = "rollback.tmp";

struct RollbackRecord {
    std::string tree;  // the "root" of the failed release's executable tree, as its manifest has it
    std::string installed;  // the text "installed.json" gets
    HeldRelease hold;       // what "held-release.json" gets
};

// The text of "installed.json" for the manifest, with "lastGoodVersion" `last_good` or null.
std::string installed_text(const manifest::Manifest& manifest,
                           const std::optional<std::string>& last_good);

// Writes the record, replaced atomically; the error names the file.
[[nodiscard]] Status record_rollback(const std::filesystem::path& root,
                                     const RollbackRecord& record);

// Whether the record fits the install root, so that finishing it moves nothing but the install's
// own trees and writes nothing but a rollback's state: its tree is exactly the root of the
// executable tree of "installed-manifest.json" or of "installed-manifest.prev.json" (each read
// directly); that tree, its ".prev" and its ".broken" below "game" hold no link and nothing but
// folders where they exist; its installed text is an "installed.json" object naming the version
// of "installed-manifest.prev.json", or of "installed-manifest.json" once that is gone; its hold
// is a hold record. A genuine record passes at each of its steps. The error says what fails.
[[nodiscard]] Status check_rollback_record(const std::filesystem::path& root,
                                           const RollbackRecord& record);

// The recorded rollback, for the commands that finish it: nothing when nothing stands at
// "rollback.json" (a link there is something); an error naming the file when what stands there is
// no regular file, cannot be read, is no record or fails check_rollback_record.
[[nodiscard]] Result<std::optional<RollbackRecord>> read_rollback_record(
    const std::filesystem::path& root);

// Whether anything stands at "rollback.json", a link not followed.
bool rollback_file_present(const std::filesystem::path& root);

// The recorded rollback as the readers see it: nothing wherever read_rollback_record gives nothing
// or an error.
std::optional<RollbackRecord> recorded_rollback(const std::filesystem::path& root);

// The state files' part of finishing a recorded rollback, each step safe to repeat: the previous
// manifest becomes "installed-manifest.json" (while it is there), "installed.json" and the hold are
// written from the record, the previous manifest is deleted and then the record. Every write goes
// through "rollback.tmp", so a repeat also takes what a killed one left there.
[[nodiscard]] Status finish_rollback_files(const std::filesystem::path& root,
                                           const RollbackRecord& record);

// Drops the record of a rollback that is given up (nothing of it was moved), or the temporary of
// one killed before its record was written. Whatever stands at the record's name goes as itself,
// never followed: a file, a link, a FIFO, or a folder when it is empty; a folder holding anything
// stays (`Dropped::FolderKept`). Errors name the file.
enum class Dropped { Removed, FolderKept };
[[nodiscard]] Result<Dropped> drop_rollback_record(const std::filesystem::path& root);

}  // namespace config
