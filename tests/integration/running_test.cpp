// The game-running probe: against real processes, and the reading of the process list it gets.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "src/install/running.hpp"
#include "support/fake_game.hpp"
#include "support/poll.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

// Passed to posix_spawn so the started game inherits this test process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using test_support::eventually;
using test_support::place_fake_game;
using test_support::TempDir;

// A started copy of the fake game, killed and reaped when it goes away.
class RunningGame {
public:
    // The report path uses the canonical executable, so for an installed path that is a symbolic
    // link the report is looked for beside the link's target. Removing it first keeps a report
    // left by an earlier start from satisfying the wait below.
    explicit RunningGame(const fs::path& exe)
        : out_(fs::canonical(exe).parent_path() / "fake-game.out") {
        fs::remove(out_);
        char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
        // The executable path serves both as the program to spawn and as argv[0]; no file actions
        // or spawn attributes are given.
        EXPECT_EQ(::posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv, environ), 0);
        // Its report is written after exec, so from then on it runs under its own name.
        EXPECT_TRUE(eventually([&] { return fs::exists(out_); })) << exe;
    }
    // SIGKILL cannot be caught, and waitpid reaps the child, so once this scope ends the process
    // no longer appears to the probe.
    ~RunningGame() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // Copies are forbidden because each copy would kill and reap the same pid.
    RunningGame(const RunningGame&) = delete;
    RunningGame& operator=(const RunningGame&) = delete;

private:
    fs::path out_;
    pid_t pid_ = -1;
};

class GameIsRunning : public ::testing::Test {
protected:
    // The probe finds the installed executable below VASK_INSTALL_ROOT, so pointing it at root_
    // makes installed_ the path that counts.
    void SetUp() override { env_.set("VASK_INSTALL_ROOT", root_.path()); }

    TempDir root_{"zorvane-probe"};
    TempDir elsewhere_{"zorvane-probe-other"};
    fs::path installed_ = root_ / "game/Zorvane.app/Contents/MacOS/Zorvane";
    // Same file name as installed_ but in another folder, so a match by name alone cannot tell the
    // two apart.
    fs::path copy_ = elsewhere_ / "Zorvane";
    test_support::ScopedEnv env_;
};

TEST_F(GameIsRunning, FalseWithoutAnInstalledExecutable) {
    EXPECT_FALSE(install::game_is_running());
}

TEST_F(GameIsRunning, TrueWhileTheInstalledExecutableRuns) {
    place_fake_game(installed_);
    // An executable that is only on disk is not running.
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
    // installed_ is only a link to copy_, yet starting through the link must still count as the
    // installed game.
    fs::create_symlink(copy_, installed_);
    RunningGame game(installed_);
    EXPECT_TRUE(install::game_is_running());
}

TEST(PidList, ReadsUnsignedThirtyTwoBitTokensAndSkipsTheRest) {
    struct Case {
        std::string output;
        std::vector<std::uint32_t> pids;
    };
    // A token is kept only if all of it is decimal digits, with at most one leading plus, and its
    // value fits in 32 bits. "4294967296" is 2^32, one over the maximum, so it is dropped. Minus
    // is never accepted, not even for "-0". A bare "+" is dropped. Unicode spaces such as NBSP
    // also separate tokens.
    const std::vector<Case> cases = {
        {"123\n456\n", {123, 456}},
        {"", {}},
        {"\n\n  \n", {}},
        {"\n7\n\n8", {7, 8}},
        {"12 abc 34\n", {12, 34}},
        {"12x 3.5 0x10 -4 5", {5}},
        {"+5", {5}},
        {"+ - ++5 -0", {}},
        {"007", {7}},
        {"4294967295", {4294967295u}},
        {"4294967296 99999999999999999999999 1", {1}},
        {"\t9\r\n10\v11\f", {9, 10, 11}},
        {"1\xC2\xA0"
         "2\xE2\x80\xA8"
         "3\xE3\x80\x80"
         "4",
         {1, 2, 3, 4}},  // NBSP, LS, ideographic
        {"\xFF"
         "12 3 4\xC3",
         {3}},  // undecodable bytes spoil only their own token
    };
    for (const Case& c : cases) {
        // The output is quoted in the failure message so that blank and whitespace-only inputs
        // stay visible.
        EXPECT_EQ(install::parse_pid_list(c.output), c.pids) << '"' << c.output << '"';
    }
}

}  // namespace
