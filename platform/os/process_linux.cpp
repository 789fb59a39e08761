#include "platform/os/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <system_error>
#include <thread>

#include "platform/os/os.hpp"

extern char** environ;

namespace os {

namespace {

// Both ends close-on-exec and above the standard descriptors, so that a parent with a closed
// standard stream cannot have a pipe end overwritten by the child's own redirections.
[[nodiscard]] std::expected<std::array<Fd, 2>, SystemError> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(system_error(errno));
    std::array<Fd, 2> ends{Fd(fds[0]), Fd(fds[1])};
    for (Fd& end : ends) {
        if (end.get() > 2) continue;
        const int moved = ::fcntl(end.get(), F_DUPFD_CLOEXEC, 3);
        if (moved < 0) return std::unexpected(system_error(errno));
        end = Fd(moved);
    }
    return ends;
}

// Reads both pipes to their end, whichever the child fills first, so neither can block it.
void drain(Fd& out_fd, std::string& out, Fd& err_fd, std::string& err) {
    char buffer[8192];
    while (out_fd || err_fd) {
        std::array<pollfd, 2> watched{};
        std::array<Fd*, 2> owners{};
        std::array<std::string*, 2> sinks{};
        nfds_t count = 0;
        if (out_fd) {
            watched[count] = {out_fd.get(), POLLIN, 0};
            owners[count] = &out_fd;
            sinks[count++] = &out;
        }
        if (err_fd) {
            watched[count] = {err_fd.get(), POLLIN, 0};
            owners[count] = &err_fd;
            sinks[count++] = &err;
        }
        if (::poll(watched.data(), count, -1) < 0) {
            if (errno == EINTR) continue;
            return;  // the caller still reaps the child; closing the pipes unblocks it
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (watched[i].revents == 0) continue;
            const Result<std::size_t> n = read_some(owners[i]->get(), buffer, sizeof buffer);
            if (n && *n > 0) {
                sinks[i]->append(buffer, *n);
            } else {
                *owners[i] = Fd();  // the end, or a pipe that cannot be read
            }
        }
    }
}

// An executable regular file (X_OK as the system judges it): 0, or why not as an error number.
int executable_file(const std::filesystem::path& candidate) {
    struct stat st{};
    if (::stat(candidate.c_str(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return EACCES;
    return ::access(candidate.c_str(), X_OK) == 0 ? 0 : errno;
}

}  // namespace

int reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

namespace {

// find_program's search, failing with the error number.
[[nodiscard]] std::expected<std::filesystem::path, SystemError> search_program(
    std::string_view name, std::string_view search_path) {
    if (name.empty()) return std::unexpected(system_error(ENOENT));
    if (name.find('/') != std::string_view::npos) return std::filesystem::path(name);
    int found_error = ENOENT;
    while (true) {
        const std::size_t colon = search_path.find(':');
        const std::string_view entry = search_path.substr(0, colon);
        if (entry.starts_with('/')) {
            std::filesystem::path candidate = std::filesystem::path(entry) / name;
            const int error = executable_file(candidate);
            if (error == 0) return candidate;
            // As execvp does: a file that may not be run is remembered, and the search goes on.
            if (error == EACCES) found_error = EACCES;
        }
        if (colon == std::string_view::npos) break;
        search_path.remove_prefix(colon + 1);
    }
    return std::unexpected(system_error(found_error));
}

[[nodiscard]] std::expected<std::filesystem::path, SystemError> search_program(
    std::string_view name) {
    if (const char* path = std::getenv("PATH")) return search_program(name, path);
    // The search path the system states for programs when the environment gives none.
    std::string fallback(::confstr(_CS_PATH, nullptr, 0), '\0');
    if (!fallback.empty()) {
        ::confstr(_CS_PATH, fallback.data(), fallback.size());
        fallback.pop_back();
    }
    return search_program(name, fallback);
}

}  // namespace

[[nodiscard]] Result<std::filesystem::path> find_program(std::string_view name,
                                                         std::string_view search_path) {
    return search_program(name, search_path);
}

[[nodiscard]] Result<std::filesystem::path> find_program(std::string_view name) {
    return search_program(name);
}

SpawnSetup::SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attributes_);
    sigemptyset(&defaults_);
}

SpawnSetup::~SpawnSetup() {
    ::posix_spawnattr_destroy(&attributes_);
    ::posix_spawn_file_actions_destroy(&actions_);
}

void SpawnSetup::open(int fd, const char* path, int flags) {
    if (error_ == 0) error_ = ::posix_spawn_file_actions_addopen(&actions_, fd, path, flags, 0);
}

void SpawnSetup::dup2(int source, int fd) {
    if (error_ == 0) error_ = ::posix_spawn_file_actions_adddup2(&actions_, source, fd);
}

void SpawnSetup::null_standard_streams() {
    open(STDIN_FILENO, "/dev/null", O_RDONLY);
    open(STDOUT_FILENO, "/dev/null", O_WRONLY);
    open(STDERR_FILENO, "/dev/null", O_WRONLY);
}

void SpawnSetup::chdir(const std::filesystem::path& folder) {
    if (error_ == 0) error_ = ::posix_spawn_file_actions_addchdir_np(&actions_, folder.c_str());
}

void SpawnSetup::default_signals(const sigset_t& signals) {
    defaults_ = signals;
}

void SpawnSetup::own_process_group() {
    if (error_ == 0) error_ = ::posix_spawnattr_setpgroup(&attributes_, 0);
    flags_ |= POSIX_SPAWN_SETPGROUP;
}

void SpawnSetup::environment(std::vector<std::string> env) {
    env_ = std::move(env);
}

[[nodiscard]] Result<pid_t> SpawnSetup::spawn(Lookup lookup, const std::string& program,
                                              std::span<const std::string> args) {
    return start(lookup, program, args);
}

[[nodiscard]] std::expected<pid_t, SystemError> SpawnSetup::start(
    Lookup lookup, const std::string& program, std::span<const std::string> args) {
    // Everything of ours is opened close-on-exec; this also catches what a library did not. It
    // comes last, after the redirections have copied what they need.
    if (error_ == 0) error_ = ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    // No blocked signal, whatever the calling thread has blocked for itself.
    sigset_t empty;
    sigemptyset(&empty);
    if (error_ == 0) error_ = ::posix_spawnattr_setsigmask(&attributes_, &empty);
    if (error_ == 0) error_ = ::posix_spawnattr_setsigdefault(&attributes_, &defaults_);
    if (error_ == 0) {
        error_ = ::posix_spawnattr_setflags(
            &attributes_,
            static_cast<short>(flags_ | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    }
    if (error_ != 0) return std::unexpected(system_error(error_));

    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    std::vector<char*> envp;
    if (env_) {
        envp.reserve(env_->size() + 1);
        for (std::string& entry : *env_) envp.push_back(entry.data());
        envp.push_back(nullptr);
    }

    std::filesystem::path file = program;
    if (lookup == Lookup::SearchPath) file = TRY(search_program(program));
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, file.c_str(), &actions_, &attributes_, argv.data(),
                                 env_ ? envp.data() : environ);
    if (rc != 0) return std::unexpected(system_error(rc));
    return pid;
}

void collect_when_done(pid_t pid) {
    try {
        std::thread([pid] { (void)reap(pid); }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the finished child stays a zombie until the launcher quits.
    }
}

[[nodiscard]] Result<ProgramOutput> run_program(const std::vector<std::string>& args) {
    if (args.empty()) return std::unexpected(error_text(EINVAL));

    auto out_pipe = TRY(make_pipe());
    auto err_pipe = TRY(make_pipe());

    SpawnSetup setup;
    setup.open(STDIN_FILENO, "/dev/null", O_RDONLY);
    setup.dup2(out_pipe[1].get(), STDOUT_FILENO);
    setup.dup2(err_pipe[1].get(), STDERR_FILENO);
    // A probe's program gets SIGPIPE back at its default, whatever this process has set.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    setup.default_signals(defaults);
    const pid_t pid =
        TRY(setup.spawn(SpawnSetup::Lookup::SearchPath, args.front(), std::span(args).subspan(1)));

    // Our copies of the write ends must go, or the reads below would never see the end.
    out_pipe[1] = Fd();
    err_pipe[1] = Fd();

    ProgramOutput result;
    drain(out_pipe[0], result.out, err_pipe[0], result.err);
    out_pipe[0] = Fd();
    err_pipe[0] = Fd();

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return result;  // already reaped elsewhere: the output still counts
    }
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    return result;
}

namespace {

// run_limited's child: a process group of its own, nothing of ours but standard output on `out`.
[[nodiscard]] std::expected<pid_t, SystemError> spawn_limited(const std::string& program,
                                                              std::span<const std::string> args,
                                                              std::vector<std::string> env,
                                                              int out) {
    SpawnSetup setup;
    setup.open(STDIN_FILENO, "/dev/null", O_RDONLY);
    setup.dup2(out, STDOUT_FILENO);
    setup.open(STDERR_FILENO, "/dev/null", O_WRONLY);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    setup.default_signals(defaults);
    setup.own_process_group();
    setup.environment(std::move(env));
    return setup.start(SpawnSetup::Lookup::ExactPath, program, args);
}

// Takes what the non-blocking pipe end holds now, keeping up to `cap` bytes in `out`; the end is
// closed once the pipe has ended or cannot be read.
void read_available(Fd& end, std::string& out, std::size_t cap) {
    char buffer[4096];
    while (end) {
        const ssize_t n = ::read(end.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        if (n <= 0) {
            end = Fd();
            return;
        }
        const std::size_t room = cap - std::min(cap, out.size());
        out.append(buffer, std::min(room, static_cast<std::size_t>(n)));
    }
}

}  // namespace

[[nodiscard]] std::expected<LimitedRun, SystemError> run_limited(const std::string& program,
                                                                 std::span<const std::string> args,
                                                                 std::vector<std::string> env,
                                                                 std::chrono::milliseconds limit,
                                                                 std::size_t out_cap) {
    using Clock = std::chrono::steady_clock;
    auto out_pipe = TRY(make_pipe());
    // Read without blocking, so that output left in the pipe by a program that has ended (or by
    // what it started) is taken without waiting for the end of the pipe.
    if (::fcntl(out_pipe[0].get(), F_SETFL, O_NONBLOCK) != 0) {
        return std::unexpected(system_error(errno));
    }
    const pid_t pid = TRY(spawn_limited(program, args, std::move(env), out_pipe[1].get()));
    out_pipe[1] = Fd();

    LimitedRun run;
    const auto deadline = Clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            read_available(out_pipe[0], run.out, out_cap);
            break;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            ::kill(-pid, SIGKILL);
            status = reap(pid);
            run.end = LimitedRun::End::TimeLimit;
            break;
        }
        // The end of the program is seen by polling its status: a short wait while the pipe is
        // quiet, none while it delivers.
        pollfd watched{out_pipe[0].get(), POLLIN, 0};
        const int wait_ms = static_cast<int>(std::min<long>(left.count(), 10));
        if (::poll(&watched, out_pipe[0] ? 1 : 0, wait_ms) > 0) {
            read_available(out_pipe[0], run.out, out_cap);
        }
    }
    // What it started and left in its group ends with it; the group's id stays reserved while
    // any member lives, so this reaches no one else.
    ::kill(-pid, SIGKILL);
    if (run.end == LimitedRun::End::TimeLimit) return run;
    if (WIFSIGNALED(status)) {
        run.end = LimitedRun::End::Signalled;
        run.code = WTERMSIG(status);
    } else {
        run.code = WEXITSTATUS(status);
    }
    return run;
}

[[nodiscard]] Result<Fd> open_process(pid_t pid) {
    // Through syscall(): glibc 2.36's <sys/pidfd.h> declares its wrappers without C linkage.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return std::unexpected(error_text(errno));
    return Fd(fd);
}

[[nodiscard]] Status signal_process(const Fd& process, int signal) {
    if (::syscall(SYS_pidfd_send_signal, process.get(), signal, nullptr, 0) != 0) {
        return std::unexpected(error_text(errno));
    }
    return {};
}

bool process_ended(const Fd& process, std::chrono::milliseconds limit) {
    pollfd watched{process.get(), POLLIN, 0};
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        const int wait_ms =
            limit.count() < 0 ? -1 : static_cast<int>(std::max<long>(left.count(), 0));
        const int ready = ::poll(&watched, 1, wait_ms);
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

namespace {

[[nodiscard]] Result<std::vector<std::string>> arguments_in(
    const std::filesystem::path& cmdline_file) {
    const std::string cmdline = TRY(read_file(cmdline_file));
    std::vector<std::string> args;
    for (std::size_t start = 0; start < cmdline.size();) {
        std::size_t nul = cmdline.find('\0', start);
        if (nul == std::string::npos) nul = cmdline.size();
        args.push_back(cmdline.substr(start, nul - start));
        start = nul + 1;
    }
    return args;
}

std::filesystem::path proc_entry(pid_t pid, std::string_view name) {
    return std::filesystem::path("/proc") / std::to_string(pid) / name;
}

}  // namespace

[[nodiscard]] Result<std::vector<std::string>> own_arguments() {
    return arguments_in("/proc/self/cmdline");
}

std::optional<std::uint64_t> running_since(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    auto stat = read_file(proc_entry(pid, "stat"));
    if (!stat) return std::nullopt;
    // The name in parentheses may hold anything; the fields after it are plain: the state is the
    // first, the start time the twentieth.
    const std::size_t close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat->substr(close + 1));
    std::string field;
    std::uint64_t started = 0;
    for (int n = 1; n <= 20 && fields >> field; ++n) {
        if (n == 1 && (field == "Z" || field == "X")) return std::nullopt;
        if (n == 20) {
            const auto [end, ec] =
                std::from_chars(field.data(), field.data() + field.size(), started);
            if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
            return started;
        }
    }
    return std::nullopt;
}

std::string boot_id() {
    std::string id = read_file("/proc/sys/kernel/random/boot_id").value_or(std::string());
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return id;
}

[[nodiscard]] Result<std::filesystem::path> own_executable() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected(error_text(error));
    return path;
}

[[nodiscard]] Result<std::vector<std::string>> process_arguments(pid_t pid) {
    return arguments_in(proc_entry(pid, "cmdline"));
}

[[nodiscard]] Result<std::filesystem::path> process_executable(pid_t pid) {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink(proc_entry(pid, "exe"), error);
    if (error) return std::unexpected(error_text(error));
    return path;
}

[[nodiscard]] Status signal_child(pid_t pid, int signal) {
    if (::kill(pid, signal) != 0) return std::unexpected(error_text(errno));
    return {};
}

bool child_running(pid_t pid) {
    int status = 0;
    pid_t got = 0;
    while ((got = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    return got == 0;
}

}  // namespace os
