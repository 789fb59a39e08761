#include "install/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/os/os.hpp"

extern char** environ;

namespace install {

namespace {

// Both ends close-on-exec and above the standard descriptors, so that a parent with a closed
// standard stream cannot have a pipe end overwritten by the child's own redirections.
Result<std::array<os::Fd, 2>> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(os::error_text(errno));
    std::array<os::Fd, 2> ends{os::Fd(fds[0]), os::Fd(fds[1])};
    for (os::Fd& end : ends) {
        if (end.get() > 2) continue;
        const int moved = ::fcntl(end.get(), F_DUPFD_CLOEXEC, 3);
        if (moved < 0) return std::unexpected(os::error_text(errno));
        end = os::Fd(moved);
    }
    return ends;
}

class SpawnActions {
public:
    SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
public:
    SpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

// Reads both pipes to their end, whichever the child fills first, so neither can block it.
void drain(os::Fd& out_fd, std::string& out, os::Fd& err_fd, std::string& err) {
    char buffer[8192];
    while (out_fd || err_fd) {
        std::array<pollfd, 2> watched{};
        std::array<os::Fd*, 2> owners{};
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
            const ssize_t n = ::read(owners[i]->get(), buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                *owners[i] = os::Fd();
            }
        }
    }
}

}  // namespace

Result<ProgramOutput> run_program(const std::vector<std::string>& args) {
    if (args.empty()) return std::unexpected(os::error_text(EINVAL));

    auto out_pipe = TRY(make_pipe());
    auto err_pipe = TRY(make_pipe());

    SpawnActions actions;
    SpawnAttributes attributes;
    int rc =
        ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(actions.get(), out_pipe[1].get(), 1);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(actions.get(), err_pipe[1].get(), 2);
    // Descriptors someone opened without close-on-exec must not leak into the child either.
    if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);

    // A child starts with no blocked signals and SIGPIPE at its default, whatever this thread or
    // process has set for itself.
    sigset_t empty;
    sigset_t defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    if (rc == 0) rc = ::posix_spawnattr_setsigmask(attributes.get(), &empty);
    if (rc == 0) rc = ::posix_spawnattr_setsigdefault(attributes.get(), &defaults);
    if (rc == 0) {
        rc = ::posix_spawnattr_setflags(attributes.get(),
                                        POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    if (rc != 0) return std::unexpected(os::error_text(rc));

    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    rc = ::posix_spawnp(&pid, argv[0], actions.get(), attributes.get(), argv.data(), environ);
    if (rc != 0) return std::unexpected(os::error_text(rc));

    // Our copies of the write ends must go, or the reads below would never see the end.
    out_pipe[1] = os::Fd();
    err_pipe[1] = os::Fd();

    ProgramOutput result;
    drain(out_pipe[0], result.out, err_pipe[0], result.err);
    out_pipe[0] = os::Fd();
    err_pipe[0] = os::Fd();

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return result;  // already reaped elsewhere: the output still counts
    }
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    return result;
}

}  // namespace install
