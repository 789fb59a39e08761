// The game-running probe against real processes, and the helper that runs the probe's programs.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os/process.hpp"
#include "src/install/running.hpp"
#include "support/files.hpp"
#include "support/poll.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using test_support::eventually;
using test_support::read_file;
using test_support::TempDir;

const fs::path kFakeGame = ZORVANE_FAKE_GAME;

// Copies the fake game to `path` (its folder created) with the given configuration.
void place_fake_game(const fs::path& path, const std::string& cfg = "lifetime_ms=60000\n") {
    fs::create_directories(path.parent_path());
    fs::copy_file(kFakeGame, path, fs::copy_options::overwrite_existing);
    std::ofstream(path.parent_path() / "fake-game.cfg") << cfg;
}

// A started copy of the fake game, killed and reaped when it goes away.
class RunningGame {
public:
    explicit RunningGame(const fs::path& exe)
        : out_(fs::canonical(exe).parent_path() / "fake-game.out") {
        fs::remove(out_);
        char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
        EXPECT_EQ(::posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv, environ), 0);
        // Its report is written after exec, so from then on it runs under its own name.
        EXPECT_TRUE(eventually([&] { return fs::exists(out_); })) << exe;
    }
    ~RunningGame() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    RunningGame(const RunningGame&) = delete;
    RunningGame& operator=(const RunningGame&) = delete;

private:
    fs::path out_;
    pid_t pid_ = -1;
};

class GameIsRunning : public ::testing::Test {
protected:
    void SetUp() override { env_.set("VASK_INSTALL_ROOT", root_.path()); }

    TempDir root_{"zorvane-probe"};
    TempDir elsewhere_{"zorvane-probe-other"};
    fs::path installed_ = root_ / "game/Zorvane.app/Contents/MacOS/Zorvane";
    fs::path copy_ = elsewhere_ / "Zorvane";
    test_support::ScopedEnv env_;
};

TEST_F(GameIsRunning, FalseWithoutAnInstalledExecutable) {
    EXPECT_FALSE(install::game_is_running());
}

TEST_F(GameIsRunning, TrueWhileTheInstalledExecutableRuns) {
    place_fake_game(installed_);
    EXPECT_FALSE(install::game_is_running());
    {
        RunningGame game(installed_);
        EXPECT_TRUE(install::game_is_running());
    }
    EXPECT_FALSE(install::game_is_running());
}

TEST_F(GameIsRunning, CopyOfTheSameNameElsewhereDoesNotCount) {
    place_fake_game(installed_);
    place_fake_game(copy_);
    RunningGame other(copy_);
    EXPECT_FALSE(install::game_is_running());

    RunningGame game(installed_);  // now one of the matching processes is the installed one
    EXPECT_TRUE(install::game_is_running());
}

TEST_F(GameIsRunning, InstalledPathThroughASymbolicLinkStillMatches) {
    place_fake_game(copy_);
    fs::create_directories(installed_.parent_path());
    fs::create_symlink(copy_, installed_);
    RunningGame game(installed_);
    EXPECT_TRUE(install::game_is_running());
}

TEST(RunProgram, CollectsBothOutputsAndTheExitCode) {
    const auto result =
        os::run_program({"sh", "-c", "printf 'line one\\nline two'; printf oops >&2; exit 3"});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->out, "line one\nline two");
    EXPECT_EQ(result->err, "oops");
    EXPECT_EQ(result->exit_code, 3);
}

TEST(RunProgram, LargeOutputOnBothStreamsDoesNotStall) {
    const auto result = os::run_program(
        {"sh", "-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2; kill -9 $$"});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->out.size(), 300000u);
    EXPECT_EQ(result->err.size(), 300000u);
    EXPECT_EQ(result->exit_code, std::nullopt);  // ended by a signal
}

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

TEST(RunProgram, ArgumentsArriveVerbatimWithNoDescriptorOfOurs) {
    TempDir dir;
    const fs::path exe = dir / "fake-game";
    place_fake_game(exe, "lifetime_ms=0\n");
    // Opened without close-on-exec: the child must still not inherit it.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);

    const auto result = os::run_program({exe.string(), "two words", "$HOME", "; true", ""});
    ::close(leaked);
    ASSERT_TRUE(result) << result.error();
    const std::string report = read_file(dir / "fake-game.out");
    EXPECT_THAT(report, ::testing::HasSubstr("arg=two words\narg=$HOME\narg=; true\narg=\n"));
    EXPECT_THAT(report, ::testing::HasSubstr("stdin=devnull\nstdout=other\nstderr=other\n"));
    EXPECT_THAT(report, ::testing::HasSubstr("inherited_fds=none\n"));
}

TEST(RunProgram, LeavesOtherChildrenToTheirOwner) {
    // An exited but unreaped child of ours, as a watched game would be.
    pid_t other = -1;
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>("exit 7"),
                    nullptr};
    ASSERT_EQ(::posix_spawnp(&other, "sh", nullptr, nullptr, argv, environ), 0);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(other), &info, WEXITED | WNOWAIT), 0);

    ASSERT_TRUE(os::run_program({"true"}));

    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, WNOHANG), other);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

}  // namespace
