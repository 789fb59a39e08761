#pragma once

// Starting child processes: the posix_spawn set-up every child of the launcher shares, and
// running a helper program to completion and collecting what it prints, for the process probes.
// No shell is involved: the arguments reach the program exactly as given.

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/util/result.hpp"

namespace install {

// One child's posix_spawn file actions and attributes, owned. The caller states what differs
// (the standard streams, the working folder, which signals go back to their default); what every
// child gets is fixed here: no descriptor of ours above the standard three, an empty signal mask.
// The first step that fails is kept and reported by spawn(), so the steps need no checks.
class SpawnSetup {
public:
    enum class Lookup { kExactPath, kSearchPath };

    SpawnSetup();
    ~SpawnSetup();
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // The child's descriptor `fd` opened on `path` with `flags`.
    void open(int fd, const char* path, int flags);
    // The child's descriptor `fd` a copy of our `source`.
    void dup2(int source, int fd);
    // The child starts in `folder`.
    void chdir(const std::filesystem::path& folder);
    // These signals start at their default disposition (the launcher ignores SIGPIPE, for one).
    void default_signals(const sigset_t& signals);

    // Starts `program` (looked up on the search path with kSearchPath) with argv[0] `program` and
    // then `args`, the launcher's environment, and every descriptor above the standard three
    // closed. Returns the process id; the error is the system's error text.
    [[nodiscard]] Result<pid_t> spawn(Lookup lookup, const std::string& program,
                                      std::span<const std::string> args);

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
    sigset_t defaults_;
    int error_ = 0;
};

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
