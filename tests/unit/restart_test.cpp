/*
 * Tests the restart helpers: finding and ending child processes by command name, marking inherited
 * descriptors close-on-exec, and replacing the process image with a given argument list and
 * environment. Children forks long-lived processes that rename themselves with prctl and treat
 * SIGTERM in one of three ways, and its destructor kills and reaps whatever is left. The exec
 * tests fork first because a successful exec_with replaces the calling process. The child's exit
 * status then carries the result back: the program's own status, or 100 plus the error number
 * exec_with returned.
 */
#include "shell/restart.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "support/poll.hpp"

namespace {

using namespace std::chrono_literals;

// Ends keeps the default SIGTERM action, IsIgnored sets SIG_IGN so SIGTERM alone cannot end the
// child, and AlreadyExited exits at once and stays a zombie until someone reaps it.
enum class OnTerm { Ends, IsIgnored, AlreadyExited };

// Children of the test, each under a command name of its own; whatever is left of them is
// killed and collected however the test ends.
class Children {
public:
    // Runs for every pid ever started; for a pid already reaped elsewhere, kill and waitpid just
    // fail, so this is harmless after end_children_named has collected some of them.
    ~Children() {
        for (pid_t pid : pids_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    pid_t start(const char* name, OnTerm on_term) {
        const pid_t pid = ::fork();
        // The child names itself before anything else, so even the AlreadyExited one becomes a
        // zombie under its new name; the pause loop keeps the others alive until a signal ends
        // them.
        if (pid == 0) {
            ::prctl(PR_SET_NAME, name);
            if (on_term == OnTerm::AlreadyExited) ::_exit(0);
            if (on_term == OnTerm::IsIgnored) ::signal(SIGTERM, SIG_IGN);
            for (;;) ::pause();
        }
        // Only successful forks are recorded; a failed fork returns -1, which the tests assert
        // against.
        if (pid > 0) pids_.push_back(pid);
        return pid;
    }

    // Whether the child was collected by someone else already.
    static bool collected(pid_t pid) {
        // With WNOHANG, a running child gives 0 and an unreaped zombie gives its pid; only a pid
        // that is no longer a waitable child of this process fails with ECHILD.
        return ::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD;
    }

private:
    std::vector<pid_t> pids_;
};

// Sorting makes the comparison independent of the order in which children_named reports processes.
std::vector<pid_t> sorted(std::vector<pid_t> pids) {
    std::ranges::sort(pids);
    return pids;
}

TEST(Restart, EndsAndCollectsOnlyTheChildrenOfThatNameWhateverTheyDoWithTheSignal) {
    Children children;
    const pid_t helper = children.start("WebKitFake", OnTerm::Ends);
    const pid_t stubborn = children.start("WebKitStubborn", OnTerm::IsIgnored);
    const pid_t zombie = children.start("WebKitGone", OnTerm::AlreadyExited);
    const pid_t game = children.start("GameFake", OnTerm::IsIgnored);
    ASSERT_GT(helper, 0);
    ASSERT_GT(stubborn, 0);
    ASSERT_GT(zombie, 0);
    ASSERT_GT(game, 0);
    const std::vector<pid_t> web = sorted({helper, stubborn, zombie});
    // Each child renames itself after the fork; the zombie keeps its name.
    ASSERT_TRUE(test_support::eventually([&] {
        // Polling covers the moment between fork and prctl, when each child still carries the
        // test's own name; GameFake must come back alone, while the three names that begin with
        // the asked one all match.
        return sorted(shell::restart::children_named("WebKit")) == web &&
               shell::restart::children_named("GameFake") == std::vector<pid_t>{game};
    }));

    // The stubborn child ignores SIGTERM, so the expectations below require end_children_named to
    // end and reap it anyway within the given time.
    shell::restart::end_children_named("WebKit", 200ms);

    for (pid_t pid : web) EXPECT_TRUE(Children::collected(pid)) << pid;
    // A WNOHANG result of 0 means the game child is still running and has not been reaped.
    EXPECT_EQ(::waitpid(game, nullptr, WNOHANG), 0) << "the game keeps running";
    EXPECT_TRUE(shell::restart::children_named("WebKit").empty());
}

TEST(Restart, DescriptorsAboveTheStandardThreeAreMarkedCloseOnExecNotClosed) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Flags of descriptors 0 to 2 are recorded first so the check below can require them
    // unchanged, whatever they were.
    const int standard_flags[] = {::fcntl(0, F_GETFD), ::fcntl(1, F_GETFD), ::fcntl(2, F_GETFD)};

    shell::restart::no_descriptors_across_exec();

    for (int fd : fds) {
        const int flags = ::fcntl(fd, F_GETFD);
        // -1 would mean the descriptor had been closed; it must stay open with FD_CLOEXEC set.
        EXPECT_NE(flags, -1) << "still open";
        EXPECT_TRUE(flags & FD_CLOEXEC) << fd;
        ::close(fd);
    }
    for (int fd = 0; fd < 3; ++fd) EXPECT_EQ(::fcntl(fd, F_GETFD), standard_flags[fd]) << fd;
}

TEST(Restart, ExecGivesTheProgramItsArgumentsAndExactlyTheEnvironmentGiven) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(out[1], 1);
        const int error = shell::restart::exec_with(
            "/bin/sh", {"restarted", "-c", "printf '%s|%s|%s' \"$0\" \"$GIVEN\" \"${HOME-unset}\""},
            {"GIVEN=yes"});
        ::_exit(100 + error);
    }
    ::close(out[1]);
    std::string printed;
    char buffer[256];
    // Reading until EOF ends only because the parent closed its write end above and the child's
    // copies close when it exits.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) printed.append(buffer, n);
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(printed, "restarted|yes|unset");
}

// A program file is busy while a child forked from a process that had it open for writing still
// holds that descriptor: here one that lets it go after a moment, as a child of another thread
// does at its own exec.
TEST(Restart, ExecOfAFileThatAForkHoldsBusyIsTriedAgain) {
    char folder[] = "/tmp/restart-busy-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string program = std::string(folder) + "/program";
    // The holder fork below inherits this write descriptor anyway, since O_CLOEXEC only matters at
    // exec, not at fork.
    const int fd = ::open(program.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0755);
    ASSERT_GE(fd, 0);
    const std::string_view text = "#!/bin/sh\nexit 7\n";
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // The holder keeps the program open for writing for 200 ms and then exits, so until then an
    // exec of the file fails with ETXTBSY.
    const pid_t holder = ::fork();
    if (holder == 0) {
        const timespec hold{0, 200'000'000};
        ::nanosleep(&hold, nullptr);
        ::_exit(0);
    }
    ::close(fd);
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(100 + shell::restart::exec_with(program, {}, {}));
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::waitpid(holder, nullptr, 0);
    ::unlink(program.c_str());
    ::rmdir(folder);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    // Status 7 comes from the script itself, so the exec finally succeeded instead of returning
    // ETXTBSY.
    EXPECT_EQ(WEXITSTATUS(status), 7) << "100 + the exec's error number, had it failed";
}

TEST(Restart, ExecThatCannotStartReturnsItsErrorNumber) {
    // A failing exec returns instead of replacing the process, so no fork is needed here.
    EXPECT_EQ(shell::restart::exec_with("/nonexistent/zorvane-launcher", {}, {}), ENOENT);
}

}  // namespace
