#pragma once

// Starting child processes: the one place a program is looked up on the search path, the
// posix_spawn set-up every child of the launcher shares, collecting a child nobody waits for, and
// running a helper program to completion with what it prints. No shell is involved: the
// arguments reach the program exactly as given.

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/os.hpp"
#include "platform/util/result.hpp"

namespace os {

// Where `name` is on `search_path` (PATH's form, entries split at ":"): the first entry holding
// an executable regular file of that name. Only absolute entries count; an empty or relative one
// names the working folder or a folder below it, which is wherever the launcher happened to be
// started, so it is skipped. A name holding "/" is not looked up and comes back as given. Not
// found: the system's text of ENOENT, or of EACCES when only non-executable files were there.
[[nodiscard]] Result<std::filesystem::path> find_program(std::string_view name,
                                                         std::string_view search_path);

// find_program on this process's PATH; without one, on the system's default search path.
[[nodiscard]] Result<std::filesystem::path> find_program(std::string_view name);

// One child's posix_spawn file actions and attributes, owned. The caller states what differs
// (the standard streams, the working folder, which signals go back to their default); what every
// child gets is fixed here: no descriptor of ours above the standard three, an empty signal mask.
// The first step that fails is kept and reported by spawn(), so the steps need no checks.
class SpawnSetup {
public:
    enum class Lookup { ExactPath, SearchPath };

    SpawnSetup();
    ~SpawnSetup();
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // The child's descriptor `fd` opened on `path` with `flags`.
    void open(int fd, const char* path, int flags);
    // The child's descriptor `fd` a copy of our `source`.
    void dup2(int source, int fd);
    // The child's standard input, output and error all on /dev/null.
    void null_standard_streams();
    // The child starts in `folder`.
    void chdir(const std::filesystem::path& folder);
    // These signals start at their default disposition (the launcher ignores SIGPIPE, for one).
    void default_signals(const sigset_t& signals);
    // The child leads a process group of its own, so that it and whatever it starts can be
    // ended together.
    void own_process_group();
    // The child gets `env` ("NAME=value" entries) in place of the launcher's environment.
    void environment(std::vector<std::string> env);

    // Starts `program` with argv[0] `program` and then `args`, the launcher's environment, and
    // every descriptor above the standard three closed. SearchPath finds it with find_program
    // and starts it by that absolute path; ExactPath takes `program` as the path. Returns the
    // process id, or the system's error.
    [[nodiscard]] std::expected<pid_t, SystemError> start(Lookup lookup, const std::string& program,
                                                          std::span<const std::string> args);
    // start() with the failure as its text.
    [[nodiscard]] Result<pid_t> spawn(Lookup lookup, const std::string& program,
                                      std::span<const std::string> args);

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
    sigset_t defaults_;
    short flags_ = 0;
    std::optional<std::vector<std::string>> env_;
    int error_ = 0;
};

// Collects the child's exit status when it ends, on a thread of its own, so that a child nobody
// waits for (the opener, a game no longer watched) does not linger as a zombie. Call it only once
// nothing else waits for or probes that child.
void collect_when_done(pid_t pid);

struct ProgramOutput {
    std::optional<int> exit_code;  // nothing when the program was ended by a signal
    std::string out;               // everything written to standard output
    std::string err;               // everything written to standard error
};

// Starts args[0], looked up with find_program, with args as its argument vector, standard input
// on /dev/null and no descriptor of ours besides the two output pipes; reads both outputs to
// their end and waits for that one child by its process id (other children of the launcher, such
// as a watched game, are never reaped here). Fails only when the program cannot be started, with
// the system's error text. Blocks the calling thread; safe to call from several threads.
[[nodiscard]] Result<ProgramOutput> run_program(const std::vector<std::string>& args);

// How a run with a time limit ended.
struct LimitedRun {
    enum class End { Exited, Signalled, TimeLimit };
    End end = End::Exited;
    int code = 0;     // the exit status (exited) or the signal's number (signalled)
    std::string out;  // the first bytes of standard output, up to the caller's cap
};

// Runs `program` (taken as the path) with `args` and the environment `env`, leading a process
// group of its own, standard input and error on /dev/null, standard output read here and no
// other descriptor of ours. When it has not ended within `limit` the whole group gets SIGKILL;
// once the program has ended, whatever it left running in its group gets SIGKILL too. The
// program is always reaped, by its process id only. Output beyond `out_cap` bytes is read and
// dropped, so that it never blocks the program. Fails only when the program cannot be started,
// with the system's error. Blocks the calling thread.
[[nodiscard]] std::expected<LimitedRun, SystemError> run_limited(const std::string& program,
                                                                 std::span<const std::string> args,
                                                                 std::vector<std::string> env,
                                                                 std::chrono::milliseconds limit,
                                                                 std::size_t out_cap);

// Waits for the child `pid` to end and collects it; its wait status (0 when it is no child).
int reap(pid_t pid);

// A process followed by a descriptor of its own (a pidfd, close-on-exec), so that a signal sent
// through it never reaches another process that took its id over.
[[nodiscard]] Result<Fd> open_process(pid_t pid);
// Sends `signal` to the followed process; fails once it has ended.
[[nodiscard]] Status signal_process(const Fd& process, int signal);
// Whether the followed process has ended (it may still wait to be collected by its parent),
// waiting up to `limit` for it.
bool process_ended(const Fd& process, std::chrono::milliseconds limit);

// A program file just written is "busy" (ETXTBSY) for as long as a child that another thread of
// ours forked while its write descriptor was open still holds that descriptor, which ends at the
// child's own exec or exit. A start that meets it is tried again after each of these waits, about
// a second in all, before it counts as failed.
inline constexpr std::chrono::milliseconds kBusyRetryWaits[] = {
    std::chrono::milliseconds(50), std::chrono::milliseconds(100), std::chrono::milliseconds(200),
    std::chrono::milliseconds(300), std::chrono::milliseconds(350)};

// This process's arguments as the kernel keeps them (/proc/self/cmdline), the program's name
// first; an argument ends at a NUL or at the end of the text.
[[nodiscard]] Result<std::vector<std::string>> own_arguments();

// The file this process executes (the link /proc/self/exe).
[[nodiscard]] Result<std::filesystem::path> own_executable();

// The arguments of the process `pid` as own_arguments reads them (empty for a zombie).
[[nodiscard]] Result<std::vector<std::string>> process_arguments(pid_t pid);

// The file the process `pid` executes (the link /proc/<pid>/exe).
[[nodiscard]] Result<std::filesystem::path> process_executable(pid_t pid);

// Sends `signal` to the process `pid` (kill(2)). Only for a child not yet collected, whose id
// cannot have been taken over; any other process is followed with open_process.
[[nodiscard]] Status signal_child(pid_t pid, int signal);

// Whether the child `pid` still runs; one that has ended is collected.
bool child_running(pid_t pid);

// When the process `pid` started, in clock ticks after the boot, while it runs: with its id this
// names one process of this boot. Nothing once it has ended (a zombie has) or when there is none.
std::optional<std::uint64_t> running_since(pid_t pid);

// This boot's identity (/proc/sys/kernel/random/boot_id); empty when it cannot be read.
std::string boot_id();

}  // namespace os
