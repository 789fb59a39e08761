#pragma once

// A new launcher's first minute after its trial. The trial ends at the first answered command, so
// a launcher that comes up and dies soon after would pass it for good; the watcher is the
// previous launcher's image, which may know nothing of a longer trial, so the new launcher itself
// looks after that minute:
//
// - Right before it claims its trial (open) it leaves a mark in the state folder naming its
//   version, its path, its process id, that process's start time and the boot, and keeps the
//   previous launcher.
// - The first command answered a minute or more after the claim closes the minute on the main
//   loop (close): the mark goes first, the previous launcher second. A normal end inside the
//   minute (the window closed, SIGTERM, SIGHUP) does the same; a restart is not an end.
// - The next start that finds a mark naming its own path decides at once (check_at_start): a
//   marked launcher that no longer runs failed its trial, and the previous launcher goes back and
//   starts in its place.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/util/result.hpp"

namespace shell::minute {

namespace fs = std::filesystem;

inline constexpr std::chrono::milliseconds kLength{60'000};

// The launcher of this process.
struct Launcher {
    std::string version;
    fs::path path;                       // where it runs from; its previous copy is beside it
    std::vector<std::string> arguments;  // for the previous launcher's start in its place
};

// At every start, before any service, log, socket or window: what a mark naming this launcher's
// path says. On a live trial of its own the mark only goes; one of another version goes; one of
// an earlier boot starts the minute again for this process; one whose launcher no longer runs
// (this process never counts as it) is a failed trial: the previous launcher back at the path,
// the failure recorded, the mark removed, then the previous launcher executed in this process.
// Returns the Warn lines for the log, which is not open yet.
[[nodiscard]] std::vector<std::string> check_at_start(const fs::path& folder, const Launcher& self,
                                                      std::chrono::milliseconds length);

// Right before the claim of its trial: writes the mark and opens this process's minute, or says
// why the mark cannot be written (then nothing is open).
[[nodiscard]] Status open(const fs::path& folder, const Launcher& self,
                          std::chrono::milliseconds length);
// The claim was lost: the mark goes and the minute is over.
void abandon();

// Whether this process's minute runs: a launcher update is kept, not installed, meanwhile.
// Callable from any thread.
bool runs();
// A command was answered: true once, when the minute has run its length and close() is due.
// Callable from any thread.
bool due();
// On the main loop, and at a normal end: when the minute runs, the mark goes, then the previous
// launcher.
void close();

// Whether a mark naming `launcher` has its launcher running, so that the start-up sweep keeps the
// previous launcher.
bool keeps(const fs::path& folder, const fs::path& launcher);

}  // namespace shell::minute
