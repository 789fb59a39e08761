#pragma once

// The self-update service: reads the launcher's release document from the endpoint, compares
// the offered version with the running one, downloads the archive, verifies its minisign
// signature against the configured public key, and replaces the launcher's executable with the
// one in the archive. It implements the command layer's lib::LauncherUpdater.
//
// The Linux bundle is the executable itself: the archive (gzip-compressed tar) holds a regular
// file "zorvane-launcher" at its top level; it is written to a new file beside the executable
// and renamed over it. No privilege is ever asked for.
//
// The release document is not signed, so the offered version is tied to the signed bytes
// through the signature's trusted comment ("version:<offered>" among its tab-separated fields),
// which is verified before the archive is fetched. Only a program this machine can run, and
// that answers "--version" with the offered version, replaces the one that runs; the window
// launcher keeps the previous one until the new one has come up (shell/launcher_trial.hpp).
//
// The archive is downloaded into the launcher's state folder (kept_archive), each attempt for at
// most its deadline (Settings::archive_deadline): what one attempt brought is resumed by the next
// with a Range request, and a whole, verified archive waits there until it is installed.
//
// By task: updater_client.cpp (the document, the signature, the kept archives), updater_fetch.cpp
// (the archive's download), updater_archive.cpp (the executable in the archive),
// updater_install.cpp (the probe and the file replacement).

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/util/result.hpp"
#include "shell/context.hpp"
#include "src/lib/app.hpp"

namespace shell {

// Set for the new launcher, by the probe and by the restart alike: the version it is started as.
// The new image removes it from its environment at start-up.
inline constexpr const char* kRestartedIntoVariable = "ZORVANE_RESTARTED_INTO";

}  // namespace shell

namespace shell::updater {

inline constexpr std::string_view kTarget = "linux";
inline constexpr std::string_view kArch = "x86_64";
// Linux has no bundle types: only the plain platform key is looked up.
inline constexpr std::string_view kBundleType = "";
inline constexpr std::string_view kExecutableName = "zorvane-launcher";

inline constexpr std::size_t kMaxDocumentBytes = 1 << 20;
inline constexpr std::size_t kMaxArchiveBytes = std::size_t{256} << 20;
inline constexpr std::size_t kMaxUnpackedBytes = std::size_t{256} << 20;

// The archive download has no total deadline, however slow the line: it fails only when fewer
// than `bytes` arrive in any `window`, connecting and waiting for the headers included.
struct LowSpeedLimit {
    std::size_t bytes = 16 * 1024;
    std::chrono::seconds window{30};
};
// An attempt's archive download stops this long after it began, however fast bytes still come,
// so that a slow line keeps no one from the game for longer; what arrived is kept for the next
// attempt, which resumes it.
inline constexpr std::chrono::seconds kArchiveDeadline{60};
// How long the new launcher may take to answer "--version" before its process group is killed.
inline constexpr std::chrono::milliseconds kProbeLimit{10'000};

// Whether an install keeps the replaced executable beside the new one until the new image
// runs: a host that execs the new launcher keeps it, to start it again when that exec fails.
enum class PreviousLauncher { Discard, Keep };

// What a client is built from.
struct Settings {
    std::string
        endpoint;        // URL template: {{target}}, {{arch}}, {{current_version}}, {{bundle_type}}
    std::string pubkey;  // base64 of a minisign public-key file
    std::string current_version;          // the running launcher's
    std::chrono::milliseconds timeout{};  // total deadline of the document's request, body included
    LowSpeedLimit archive_low_speed{};    // a stalled archive download fails early
    std::chrono::seconds archive_deadline = kArchiveDeadline;  // an attempt's whole download
    // The launcher's state folder: the archive of an offer is kept below it between attempts.
    std::filesystem::path state_folder;
    std::chrono::milliseconds probe_limit = kProbeLimit;
    std::string user_agent;
    std::filesystem::path executable;  // the file an install replaces
    PreviousLauncher previous = PreviousLauncher::Discard;
};

// The settings of a host's client, for the window and the headless runner alike: the first
// endpoint and the key of the host's updater block, the running launcher's version, the
// executable an install replaces, the command's deadlines and the launcher's state folder
// (trial::state_folder; nothing when the home folder is unknown).
Settings host_settings(const UpdaterSettings& block, std::string current_version,
                       std::filesystem::path executable, const lib::UpdaterDeadlines& deadlines,
                       PreviousLauncher previous,
                       const std::optional<std::filesystem::path>& state_folder);

// Where the archive of `update` is kept in the state folder: "launcher-update/" followed by
// "zorvane-launcher-<id>.part" while it is incomplete, and "zorvane-launcher-<id>.tar.gz" once
// it is whole and its signature verified, <id> being the first 16 hex digits of the SHA-256 of
// the offered version, a line feed and the signature text. Nothing else is kept in that folder.
struct KeptArchive {
    std::filesystem::path folder;
    std::filesystem::path part;
    std::filesystem::path whole;
};
KeptArchive kept_archive(const std::filesystem::path& state_folder,
                         const lib::LauncherUpdate& update);

// True for an RFC 3339 date-time ("2026-03-01T12:00:00Z", fractions and offsets allowed).
bool is_rfc3339(std::string_view text);

// The endpoint template with {{target}}, {{arch}}, {{current_version}} and {{bundle_type}}
// filled.
std::string endpoint_url(std::string_view templ, std::string_view current_version);

// Holds when the verified trusted comment names exactly the offered version: split at tabs,
// exactly one field begins with "version:" and the rest of it is `offered`, byte for byte.
[[nodiscard]] Status signed_version_matches(std::string_view trusted_comment,
                                            std::string_view offered);

// The new executable's bytes from a verified archive, or why the archive is refused.
[[nodiscard]] Result<std::string> executable_from_archive(std::string_view archive);

// Holds for a program this machine runs: a 64-bit little-endian x86-64 ELF executable or shared
// object, or a script beginning with "#!". The error names what was found.
[[nodiscard]] Status runnable_here(std::string_view executable);

// This process's environment with kRestartedIntoVariable set to `version`: what the new
// launcher gets from the probe and from the restart.
std::vector<std::string> restart_environment(std::string_view version);

// Runs the new launcher at `file` once as "<file> --version" (os::run_limited: its own process
// group, nothing of ours but its output, the environment of restart_environment(version)) and
// holds only when it exits with status 0 after printing exactly `version` as its first line.
// A file that is busy (os::kBusyRetryWaits) is run again. The error, "the new launcher did not
// start: ...", says what it did instead.
[[nodiscard]] Status probe_launcher(const std::filesystem::path& file, std::string_view version,
                                    std::chrono::milliseconds limit = kProbeLimit);

// The hard link to the replaced executable that an install keeps until the new image runs, and
// the temporaries of an install, beside `target`.
std::filesystem::path previous_copy(const std::filesystem::path& target);
bool is_install_temporary(const std::filesystem::path& target, const std::filesystem::path& file);

// What remove_leftovers takes: the install temporaries only (an apply does that, another may be
// running), or the kept previous copy as well (the window launcher at its start, once this image
// runs).
enum class Sweep { Temporaries, TemporariesAndPrevious };

// Removes beside `target` the install temporaries that os::remove_stale_temporaries finds stale
// (a younger one may belong to an install that runs now, another launcher's or zorvane-cmd's)
// and, with Sweep::TemporariesAndPrevious, the kept previous copy; the files removed.
std::vector<std::filesystem::path> remove_leftovers(const std::filesystem::path& target,
                                                    Sweep sweep);

// Asked about the new executable once it is written beside `target`, before anything else
// changes; its error leaves everything as it was.
using WrittenCheck = std::function<Status(const std::filesystem::path& written)>;

// Writes `executable` to a new file beside `target`, has `check` look at it, and renames it over
// `target`; with PreviousLauncher::Keep, `target` is first hard-linked to previous_copy(target),
// so that the path never names no file and the replaced launcher can be put back.
[[nodiscard]] Status replace_executable(const std::filesystem::path& target,
                                        std::string_view executable,
                                        PreviousLauncher previous = PreviousLauncher::Discard,
                                        const WrittenCheck& check = {});

// A client; the error says why none can be made (no endpoint, an unreadable public key).
[[nodiscard]] Result<std::unique_ptr<lib::LauncherUpdater>> make_client(Settings settings);

}  // namespace shell::updater
