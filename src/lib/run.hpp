#pragma once

// The launcher's start-up (run.cpp, built into the launcher executable).

namespace lib {

// The whole start-up: registers the shell's services, the application state and the command
// handler, builds the application context on its own thread and runs the application. Never
// returns: the process ends in the event loop (status 0), after handing over to a running
// launcher (status 0), or when start-up fails (status 101).
[[noreturn]] void run();

// "zorvane-launcher --version" (exactly that one argument): prints the launcher's version and a
// line feed on standard output and ends with status 0, before any service, window, log file or
// single-instance socket is touched. A self-update asks it of a new launcher before installing
// it. Any other arguments are left to run(), which ignores them.
bool is_version_query(int argc, const char* const* argv);
[[noreturn]] void print_version();

// "zorvane-launcher --watch-launcher-trial <state folder>": the watcher of a new launcher's start
// after a self-update (shell/launcher_trial.hpp), run from the previous launcher's file. Handled
// as "--version" is, before anything of run().
bool is_trial_watch(int argc, const char* const* argv);
[[noreturn]] void watch_trial(const char* state_folder);

// Right after the early arguments and before run(): a trial of this launcher's own version and
// path that lost its watcher is settled (shell::trial::at_start). May execute the previous
// launcher in this process; otherwise the start goes on.
void settle_launcher_trial();

}  // namespace lib
