// Running a program to its end with real child processes: what it prints, how it ended, and
// what it does not get from us (standard input, our descriptors, our other children).

#include "platform/os/process.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/fake_game.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

// The process environment, passed to posix_spawnp so the extra child runs like any other.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using test_support::place_fake_game;
using test_support::read_file;
using test_support::TempDir;

// sh prints without a final newline, to show the output is kept byte for byte.
TEST(RunProgram, CollectsBothOutputsAndTheExitCode) {
    const auto result =
        os::run_program({"sh", "-c", "printf 'line one\\nline two'; printf oops >&2; exit 3"});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->out, "line one\nline two");
    EXPECT_EQ(result->err, "oops");
    EXPECT_EQ(result->exit_code, 3);
}

// Each stream gets 300000 bytes, more than a usual pipe buffer holds, so draining one stream to
// its end before the other would stall. The shell then kills itself.
TEST(RunProgram, LargeOutputOnBothStreamsDoesNotStall) {
    const auto result = os::run_program(
        {"sh", "-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2; kill -9 $$"});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->out.size(), 300000u);
    EXPECT_EQ(result->err.size(), 300000u);
    EXPECT_EQ(result->exit_code, std::nullopt);  // ended by a signal
}

// cat ends at once with no output, which shows its standard input is empty and not ours.
TEST(RunProgram, StandardInputIsEmpty) {
    const auto result = os::run_program({"cat"});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->out, "");
    EXPECT_EQ(result->exit_code, 0);
}

TEST(RunProgram, ProgramMissingFromTheSearchPathCannotStart) {
    const auto result = os::run_program({"zorvane-no-such-program"});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
}

// The fake game writes a report of its arguments, streams and descriptors to fake-game.out.
TEST(RunProgram, ArgumentsArriveVerbatimWithNoDescriptorOfOurs) {
    TempDir dir;
    const fs::path exe = dir / "fake-game";
    place_fake_game(exe, "lifetime_ms=0\n");
    // Opened without close-on-exec: the child must still not inherit it.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);

    // Blanks, $HOME and "; true" arrive as they are, so no shell expands them, and the empty
    // argument is kept.
    const auto result = os::run_program({exe.string(), "two words", "$HOME", "; true", ""});
    ::close(leaked);
    ASSERT_TRUE(result) << result.error();
    const std::string report = read_file(dir / "fake-game.out");
    EXPECT_THAT(report, ::testing::HasSubstr("arg=two words\narg=$HOME\narg=; true\narg=\n"));
    EXPECT_THAT(report, ::testing::HasSubstr("stdin=devnull\nstdout=other\nstderr=other\n"));
    EXPECT_THAT(report, ::testing::HasSubstr("inherited_fds=none\n"));
}

// run_program must collect only its own child, not any exited child of this process.
TEST(RunProgram, LeavesOtherChildrenToTheirOwner) {
    // An exited but unreaped child of ours, as a watched game would be.
    pid_t other = -1;
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>("exit 7"),
                    nullptr};
    ASSERT_EQ(::posix_spawnp(&other, "sh", nullptr, nullptr, argv, environ), 0);
    siginfo_t info{};
    // WNOWAIT waits until the child has exited but leaves it unreaped, so it is still collectable
    // during run_program.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(other), &info, WEXITED | WNOWAIT), 0);

    ASSERT_TRUE(os::run_program({"true"}));

    int status = 0;
    // Still collectable afterwards, with its status 7, so run_program did not reap it.
    ASSERT_EQ(::waitpid(other, &status, WNOHANG), other);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

}  // namespace
