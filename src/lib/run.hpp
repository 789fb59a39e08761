#pragma once

// The launcher's start-up (run.cpp, built into the launcher executable).

namespace lib {

// The whole start-up: registers the shell's services, the application state and the command
// handler, builds the application context on its own thread and runs the application. Never
// returns: the process ends in the event loop (status 0), after handing over to a running
// launcher (status 0), or when start-up fails (status 101).
[[noreturn]] void run();

}  // namespace lib
