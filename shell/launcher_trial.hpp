#pragma once

// The trial start of a new launcher after a self-update. The probe proves only that the new
// program answers "--version"; whether it comes up is known once its page has reached the core
// (its first command answered). Until then the previous launcher stays beside it and a watcher
// follows the process:
//
// - Before the restart's exec the old image writes the trial record in the launcher's state folder
//   and starts the watcher: the previous launcher's file run with kWatchArgument (handled before
//   any service, as "--version" is), holding descriptors 0-2 only.
// - The first launcher of the new version to answer a command claims the record (mark_up),
//   removes the previous copy and collects the watcher when it is its child.
// - When the process ends before that (unless it handed over to a running launcher), or the
//   deadline passes, the watcher claims the record instead: it ends the process and its web
//   processes by their ids (never another child, such as a game), renames the previous launcher
//   back over the launcher's path, records the failed version and executes the launcher's path as
//   a fresh start, with the launcher's arguments and environment.
//
// A claim is a rename of the record, so exactly one side wins. A failed version is refused for
// kRefusal, or until another version is offered.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/util/result.hpp"
#include "src/lib/app.hpp"

namespace shell::trial {

namespace fs = std::filesystem;

// How long after the restart the new launcher has to come up.
inline constexpr std::chrono::milliseconds kDeadline{120'000};
// How long a version whose trial failed is refused.
inline constexpr std::chrono::hours kRefusal{24};
// "<previous launcher> --watch-launcher-trial <state folder>": the watcher.
inline constexpr std::string_view kWatchArgument = "--watch-launcher-trial";

// The launcher's state folder: the identifier's folder in the per-user state folder.
std::optional<fs::path> state_folder(std::string_view identifier);

// What a restart into a new launcher is tried as.
struct Start {
    std::string version;                 // the new launcher's
    fs::path launcher;                   // its path, where the previous one goes back
    fs::path previous;                   // the kept previous launcher (the watcher's image)
    std::vector<std::string> arguments;  // the launcher's, for a fresh start
    std::chrono::milliseconds deadline = kDeadline;
};

// In the old image, right before the exec: writes the record and starts the watcher, a child of
// this process. Its process id, or why there can be no trial (then there is no record).
[[nodiscard]] Result<pid_t> begin(const fs::path& folder, const Start& start);

// After a failed exec: ends and collects the watcher and removes the record.
void abandon(const fs::path& folder, pid_t watcher);

// At every start, right after the early arguments and before any service: a trial of this start's
// own `version` and `launcher` path (and the updater's previous copy of that path) is settled. An
// open one is dropped when the previous launcher is gone, and re-armed as begin() arms it when its
// watcher no longer runs, this process on trial with a full `deadline`. One caught between its
// watcher's claim and the put-back is finished: recorded as failed, and for a start of its own
// version the launcher on trial ended, the previous launcher put back and executed in this process
// with `arguments`. Its log lines are kept (logging::keep) for the log once it is open.
void at_start(const fs::path& folder, std::string_view version, const fs::path& launcher,
              const std::vector<std::string>& arguments, std::chrono::milliseconds deadline);

// Whether a trial that is not over names `previous`, so that the start-up sweep keeps it. A
// record whose deadline is long past (its watcher was killed, the machine stopped) is removed.
bool keeps(const fs::path& folder, const fs::path& previous);

// What the launcher that comes up does around its claim: `arm` right before it, true when the
// previous launcher is then kept (its first minute looks after it); `disarm` when the claim is
// lost to the watcher.
struct ClaimGuard {
    std::function<bool()> arm;
    std::function<void()> disarm;
};

// A launcher of `version` at `launcher` has answered its first command: when a trial of that
// version and path is open (naming the updater's previous copy of the path), it is over: the
// previous copy is removed (unless the guard keeps it) and the watcher, when it is this process's
// child, ended and collected. A record naming anything else is left alone. Callable from any
// thread.
void mark_up(const fs::path& folder, std::string_view version, const fs::path& launcher,
             const ClaimGuard& guard = {});

// Whether a start of `version` at `launcher` is itself on a trial that is open, its watcher
// running as that trial's watcher.
bool on_live_trial(const fs::path& folder, std::string_view version, const fs::path& launcher);

// This process hands over to a running launcher: when it is the one on trial, the trial stays
// open until a launcher of its version comes up, or the deadline.
void note_hand_over(const fs::path& folder);

// The watcher's whole life: ends with status 0 when the trial is won or gone, or becomes the
// previous launcher's fresh start.
[[noreturn]] void watch(const fs::path& folder);

// A trial that failed: the version, when, and how.
struct Failed {
    std::string version;
    std::chrono::system_clock::time_point at;
    std::string reason;
    bool reported = false;  // its Error line has been written
};
[[nodiscard]] std::optional<Failed> failed(const fs::path& folder);
// Records a failed trial as the watcher does, for the launcher that is back to refuse and report.
[[nodiscard]] Status record_failure(const fs::path& folder, const Failed& failure);

// Writes the Error line of a failed trial once, in the launcher that is back; a failure dated
// ahead of the clock is written back as of now (as refusing_failed does).
void report_failure(const fs::path& folder);

// The clock the refusal is counted on; tests set it back.
using Now = std::chrono::system_clock::time_point (*)();

// `client`, with the version of a trial that failed under kRefusal ago answered as no update (so
// it is neither downloaded nor applied); an offer of another version, or the end of the
// refusal, forgets the failure. A failure dated ahead of `now` counts from now and is written
// back so, unless `now` is earlier than the launcher's build (a clock not yet set).
std::unique_ptr<lib::LauncherUpdater> refusing_failed(std::unique_ptr<lib::LauncherUpdater> client,
                                                      fs::path folder,
                                                      Now now = &std::chrono::system_clock::now);

}  // namespace shell::trial
