#pragma once

// Running a helper program to completion and collecting what it prints, for the process probes.
// No shell is involved: the arguments reach the program exactly as given.

#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace install {

struct ProgramOutput {
    std::optional<int> exit_code;  // nothing when the program was ended by a signal
    std::string out;               // everything written to standard output
    std::string err;               // everything written to standard error
};

// Starts args[0], looked up on the search path, with args as its argument vector, standard input
// on /dev/null and no descriptor of ours besides the two output pipes; reads both outputs to
// their end and waits for that one child by its process id (other children of the launcher, such
// as a watched game, are never reaped here). Fails only when the program cannot be started, with
// the system's error text. Blocks the calling thread; safe to call from several threads.
[[nodiscard]] Result<ProgramOutput> run_program(const std::vector<std::string>& args);

}  // namespace install
