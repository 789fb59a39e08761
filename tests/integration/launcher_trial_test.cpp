// The trial start of a new launcher, without a window. A child of the test plays the launcher
// that restarts: it begins the trial and executes the new launcher in its own process, as the
// window launcher does. The real launcher build is the previous launcher and so the watcher's
// image; the new launchers are small real programs. The previous launcher's fresh start is given
// the arguments "--version", so that it prints its version and ends.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shell/launcher_trial.hpp"
#include "shell/restart.hpp"
#include "support/files.hpp"
#include "support/poll.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::read_file;
using test_support::write_file;

const fs::path kRealLauncher = fs::path(ZORVANE_BINARY_DIR) / "zorvane-launcher";
const fs::path kCrashesAtStart = fs::path(ZORVANE_BINARY_DIR) / "tests" / "crashes_at_start";

// How the launcher on trial ends, and what comes after it.
enum class NewLauncher {
    Program,    // executes `program`
    HandsOver,  // hands over to a running launcher and ends, as a second start does
};
enum class Then { Nothing, UpElsewhere };

bool alive(pid_t pid) {
    const std::string stat = read_file(fs::path("/proc") / std::to_string(pid) / "stat");
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

class LauncherTrial : public testing::Test {
protected:
    void SetUp() override {
        // Orphans of the launcher (the watcher, the web process, the game) come to the test.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        fs::create_directories(launcher_.parent_path());
        fs::copy_file(kRealLauncher, previous_);
        fs::permissions(previous_, fs::perms(0755));
    }
    void TearDown() override {
        // Whatever is left of the test's children ends here, however the test ended.
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const std::string stat = read_file(entry.path() / "stat");
            const std::size_t close = stat.rfind(')');
            int ppid = 0;
            char state = 0;
            if (close == std::string::npos ||
                std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) {
                continue;
            }
            if (ppid == ::getpid()) ::kill(std::stoi(name), SIGKILL);
        }
        while (::waitpid(-1, nullptr, 0) > 0) {
        }
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }

    // The launcher process: begins the trial, then becomes the new launcher. Its wait status.
    int restart(NewLauncher how, std::chrono::milliseconds deadline) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::freopen(out_.c_str(), "w", stdout);
            const shell::trial::Start start{
                "0.6.6", launcher_, previous_, {launcher_.string(), "--version"}, deadline};
            if (!shell::trial::begin(folder_, start)) ::_exit(120);
            if (how == NewLauncher::HandsOver) {
                shell::trial::note_hand_over(folder_);
                ::_exit(0);
            }
            std::vector<std::string> env;
            for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
            ::_exit(100 + shell::restart::exec_with(launcher_.string(), {}, env));
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return status;
    }

    fs::path record() const { return folder_ / "launcher-trial.json"; }
    // The previous launcher's fresh start has printed its version.
    bool previous_started_again() const { return read_file(out_) == version_; }

    test_support::TempDir dir_{"launcher-trial"};
    fs::path launcher_ = dir_ / "bin" / "zorvane-launcher";
    fs::path previous_ = dir_ / "bin" / ".zorvane-launcher.prev";
    fs::path folder_ = dir_ / "state";
    fs::path out_ = dir_ / "launcher.out";
    std::string version_ = [] {
        const fs::path out = fs::temp_directory_path() / fmt::format("version-{}", ::getpid());
        const std::string command =
            fmt::format("{} --version > {}", kRealLauncher.string(), out.string());
        const std::string printed = std::system(command.c_str()) == 0 ? read_file(out) : "";
        fs::remove(out);
        return printed;
    }();
};

TEST_F(LauncherTrial, NewLauncherThatNeverComesUpIsReplacedByThePreviousOneStartedAfresh) {
    ASSERT_FALSE(version_.empty());
    const fs::path web = dir_ / "WebKitWebProcess", game = dir_ / "zorvane-game";
    fs::copy_file("/bin/sleep", web);
    fs::copy_file("/bin/sleep", game);
    const std::string stays_up = fmt::format(
        "#!/bin/sh\n[ \"$1\" = --version ] && {{ echo 0.6.6; exit 0; }}\n"
        "{} 600 & echo $! > {}\n{} 600 & echo $! > {}\nwait\n",
        web.string(), (dir_ / "web.pid").string(), game.string(), (dir_ / "game.pid").string());
    const struct {
        std::string name;
        std::string program;  // empty: the crashing program
        std::chrono::milliseconds deadline;
        int status;  // how the launcher process ended, as waitpid tells it
        std::string reason;
    } cases[] = {
        {"crashes at start", "", 120s, SIGSEGV, "it ended before its page reached the core"},
        {"exits with status 1",
         "#!/bin/sh\n[ \"$1\" = --version ] && { echo 0.6.6; exit 0; }\nexit 1\n", 120s, 1 << 8,
         "it ended before its page reached the core"},
        {"stays up without its page reaching the core", stays_up, 1s, SIGKILL,
         "its page had not reached the core 1 s after the restart"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(out_);
        fs::remove(folder_ / "launcher-trial-failed.json");
        if (!fs::exists(previous_)) fs::copy_file(launcher_, previous_);
        fs::remove(launcher_);
        if (c.program.empty()) {
            fs::copy_file(kCrashesAtStart, launcher_);
        } else {
            write_file(launcher_, c.program);
        }
        fs::permissions(launcher_, fs::perms(0755));

        EXPECT_EQ(restart(NewLauncher::Program, c.deadline), c.status);
        ASSERT_TRUE(test_support::eventually([&] { return previous_started_again(); }, 30s))
            << read_file(out_);
        EXPECT_EQ(read_file(launcher_), read_file(kRealLauncher)) << "the previous one is back";
        EXPECT_FALSE(fs::exists(previous_));
        EXPECT_FALSE(fs::exists(record()));
        auto failed = shell::trial::failed(folder_);
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->version, "0.6.6");
        EXPECT_EQ(failed->reason, c.reason);
        EXPECT_FALSE(failed->reported);
    }
    // The launcher's web process was ended by its id; the game it started runs on.
    const pid_t web_pid = std::stoi(read_file(dir_ / "web.pid"));
    const pid_t game_pid = std::stoi(read_file(dir_ / "game.pid"));
    int status = 0;
    EXPECT_EQ(::waitpid(web_pid, &status, 0), web_pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_TRUE(alive(game_pid));
}

// A trial ends well only once a launcher of the new version answers its first command: the one
// on trial (tested with the window), or the running launcher it handed over to.
TEST_F(LauncherTrial, TrialOfALauncherThatHandedOverStaysOpenUntilOneOfItsVersionIsUp) {
    ASSERT_FALSE(version_.empty());
    const std::string new_launcher = "#!/bin/sh\necho 0.6.6\n";
    const struct {
        std::string name;
        Then then;
        std::chrono::milliseconds deadline;
    } cases[] = {
        {"then up elsewhere", Then::UpElsewhere, 120s},
        {"never up", Then::Nothing, 1s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(out_);
        fs::remove(folder_ / "launcher-trial-failed.json");
        if (!fs::exists(previous_)) fs::copy_file(kRealLauncher, previous_);
        write_file(launcher_, new_launcher);
        fs::permissions(launcher_, fs::perms(0755));

        EXPECT_EQ(restart(NewLauncher::HandsOver, c.deadline), 0);
        if (c.then == Then::UpElsewhere) {
            shell::trial::mark_up(folder_, "0.6.4");  // another version changes nothing
            ASSERT_TRUE(fs::exists(record()));
            shell::trial::mark_up(folder_, "0.6.6");
            EXPECT_FALSE(fs::exists(record()));
            EXPECT_FALSE(fs::exists(previous_)) << "removed once one of its version is up";
            EXPECT_EQ(read_file(launcher_), new_launcher);
            EXPECT_FALSE(shell::trial::failed(folder_));
            continue;
        }
        ASSERT_TRUE(test_support::eventually([&] { return previous_started_again(); }, 30s));
        EXPECT_EQ(read_file(launcher_), read_file(kRealLauncher));
        auto failed = shell::trial::failed(folder_);
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->reason,
                  "it handed over to a running launcher, and no launcher of that version had "
                  "answered 1 s after the restart");
    }
}

// The start-up sweep keeps the previous launcher while a trial names it, and takes it once the
// trial is over or its record is long past its deadline.
TEST_F(LauncherTrial, OnlyAnOpenTrialKeepsThePreviousLauncher) {
    write_file(launcher_, "#!/bin/sh\necho 0.6.6\n");
    const pid_t pid = ::fork();
    if (pid == 0) {
        const shell::trial::Start start{"0.6.6", launcher_, previous_, {}, 120s};
        const auto began = shell::trial::begin(folder_, start);
        if (!began) ::_exit(1);
        const bool kept = shell::trial::keeps(folder_, previous_) &&
                          !shell::trial::keeps(folder_, dir_ / "bin" / ".other.prev");
        shell::trial::abandon(folder_, *began);
        ::_exit(kept && !shell::trial::keeps(folder_, previous_) ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(status, 0);

    write_file(record(), fmt::format(R"({{"arguments":[],"deadline":{},"launcher":"{}","limit":1,)"
                                     R"("pid":1,"previous":"{}","version":"0.6.6","watcher":0}})",
                                     1000, launcher_.string(), previous_.string()));
    EXPECT_FALSE(shell::trial::keeps(folder_, previous_)) << "a stale record";
    EXPECT_FALSE(fs::exists(record()));
}

// A watcher that starts only after its own trial ended and another began (a slow start) finds
// another watcher named in the record and leaves that trial alone.
TEST_F(LauncherTrial, AWatcherOfAnEndedTrialLeavesTheNextTrialToItsOwnWatcher) {
    write_file(launcher_, "#!/bin/sh\necho 0.6.6\n");
    const pid_t launcher = ::fork();
    if (launcher == 0) {
        const shell::trial::Start start{"0.6.6", launcher_, previous_, {}, 120s};
        if (!shell::trial::begin(folder_, start)) ::_exit(1);
        ::pause();  // up neither here nor elsewhere: the trial stays open
        ::_exit(0);
    }
    std::optional<pid_t> watcher;
    ASSERT_TRUE(test_support::eventually([&] {
        const std::string text = read_file(record());
        const std::size_t at = text.find(R"("watcher":)");
        if (at != std::string::npos) watcher = std::atoi(text.c_str() + at + 10);
        return watcher.value_or(0) > 0;
    }));
    const std::string before = read_file(record());

    const pid_t late = ::fork();
    if (late == 0) {
        ::execl(previous_.c_str(), previous_.c_str(),
                std::string(shell::trial::kWatchArgument).c_str(), folder_.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(late, &status, 0), late);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(record()), before) << "the open trial is as it was";
    EXPECT_TRUE(fs::exists(previous_));
    EXPECT_TRUE(alive(launcher));
    // The trial's own watcher goes first, so that the launcher's end fails no trial.
    shell::trial::abandon(folder_, *watcher);
    ::kill(launcher, SIGKILL);
    ::waitpid(launcher, nullptr, 0);
}

}  // namespace
