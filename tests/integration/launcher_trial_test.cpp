// The trial start of a new launcher, without a window. A child of the test plays the launcher
// that restarts: it begins the trial and executes the new launcher in its own process, as the
// window launcher does. The real launcher build is the previous launcher and so the watcher's
// image; the new launchers are small real programs. The previous launcher's fresh start is given
// the arguments "--version", so that it prints its version and ends.

#include <errno.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/log/log.hpp"
#include "platform/os/os.hpp"
#include "platform/os/process.hpp"
#include "shell/launcher_minute.hpp"
#include "shell/launcher_trial.hpp"
#include "shell/restart.hpp"
#include "support/files.hpp"
#include "support/log_sink.hpp"
#include "support/poll.hpp"
#include "support/temp_dir.hpp"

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
            ::_exit(100 + shell::restart::exec_with(launcher_.string(), {},
                                                    shell::restart::own_environment()));
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return status;
    }

    fs::path record() const { return folder_ / "launcher-trial.json"; }
    fs::path failing() const { return folder_ / "launcher-trial.failing"; }
    fs::path failed_record() const { return folder_ / "launcher-trial-failed.json"; }

    // A trial record as today's launcher writes it.
    std::string record_text(std::string_view version, pid_t pid, pid_t watcher,
                            const fs::path& launcher, const fs::path& previous,
                            std::int64_t deadline = 4'000'000'000'000) const {
        return fmt::format(
            R"({{"arguments":["{}","--version"],"deadline":{},"launcher":"{}","limit":120000,)"
            R"("pid":{},"previous":"{}","version":"{}","watcher":{}}})",
            launcher.string(), deadline, launcher.string(), pid, previous.string(), version,
            watcher);
    }

    // A start of `version` from the launcher's path, with the arguments "--version", in a child
    // whose standard output is out_: the early check, then `then` when the start goes on. The
    // lines the check kept for the log go to kept_; `before` runs first. The child's wait status.
    int start(
        std::string_view version, const std::function<void()>& then = [] {},
        const std::function<void()>& before = [] {}) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::freopen(out_.c_str(), "w", stdout);
            before();
            shell::trial::at_start(folder_, version, launcher_, {launcher_.string(), "--version"},
                                   120s);
            auto sink = std::make_shared<test_support::RecordingSink>();
            logging::add_sink(sink);
            logging::write_kept();
            std::string lines;
            for (const std::string& line : sink->lines()) lines += line + "\n";
            write_file(kept_, lines);
            then();
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return status;
    }
    // The early check went on and this process became the new launcher, which crashes.
    std::function<void()> crash() const {
        return [this] {
            ::_exit(100 + shell::restart::exec_with(launcher_.string(), {},
                                                    shell::restart::own_environment()));
        };
    }
    void new_launcher_is(const fs::path& program) {
        fs::remove(launcher_);
        fs::copy_file(program, launcher_);
        fs::permissions(launcher_, fs::perms(0755));
    }
    // A launcher of 0.6.6 on an open trial in a child that waits, up neither there nor elsewhere:
    // its process id, and its watcher's once the record names it (0 when it never does).
    std::pair<pid_t, pid_t> begin_waiting_trial() {
        const pid_t launcher = ::fork();
        if (launcher == 0) {
            const shell::trial::Start start{"0.6.6", launcher_, previous_, {}, 120s};
            if (!shell::trial::begin(folder_, start)) ::_exit(1);
            ::pause();
            ::_exit(0);
        }
        pid_t watcher = 0;
        test_support::eventually([&] {
            const std::string text = read_file(record());
            const std::size_t at = text.find(R"("watcher":)");
            if (at != std::string::npos) watcher = std::atoi(text.c_str() + at + 10);
            return watcher > 0;
        });
        return {launcher, watcher};
    }
    // The previous launcher's fresh start has printed its version.
    bool previous_started_again() const { return read_file(out_) == version_; }

    test_support::TempDir dir_{"launcher-trial"};
    fs::path launcher_ = dir_ / "bin" / "zorvane-launcher";
    fs::path previous_ = dir_ / "bin" / ".zorvane-launcher.prev";
    fs::path folder_ = dir_ / "state";
    fs::path out_ = dir_ / "launcher.out";
    fs::path kept_ = dir_ / "kept.log";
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
            shell::trial::mark_up(folder_, "0.6.4", launcher_);  // another version: nothing
            ASSERT_TRUE(fs::exists(record()));
            shell::trial::mark_up(folder_, "0.6.6", launcher_);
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
    const auto [launcher, watcher] = begin_waiting_trial();
    ASSERT_GT(watcher, 0);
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
    shell::trial::abandon(folder_, watcher);
    ::kill(launcher, SIGKILL);
    ::waitpid(launcher, nullptr, 0);
}

// A trial whose watcher is gone (a logout, a power cut, the out-of-memory killer) is taken up
// again by the next start of its own version from its own path: the start is followed as a
// restart's is, so a new launcher that dies at start gives way to the previous one, and one that
// comes up closes the trial.
TEST_F(LauncherTrial, AStartOnATrialThatLostItsWatcherIsFollowedAgain) {
    ASSERT_FALSE(version_.empty());
    // An id that no process has: a child that has been collected.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const struct {
        std::string name;
        pid_t watcher;
        bool comes_up;
    } cases[] = {
        {"watcher gone, dies at start", gone, false},
        {"watcher's id taken by another process", ::getpid(), false},
        {"watcher never named", 0, false},
        {"watcher gone, comes up", gone, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(out_);
        fs::remove(failed_record());
        if (!fs::exists(previous_)) fs::copy_file(kRealLauncher, previous_);
        new_launcher_is(kCrashesAtStart);
        fs::create_directories(folder_);
        write_file(record(), record_text("0.6.6", gone, c.watcher, launcher_, previous_));

        if (c.comes_up) {
            const int status = start("0.6.6", [this] {
                shell::trial::mark_up(folder_, "0.6.6", launcher_);
                ::_exit(fs::exists(record()) ? 3 : 0);
            });
            EXPECT_EQ(status, 0);
            EXPECT_FALSE(fs::exists(previous_)) << "the trial is over";
            EXPECT_EQ(read_file(launcher_), read_file(kCrashesAtStart));
            EXPECT_FALSE(shell::trial::failed(folder_));
            EXPECT_EQ(read_file(kept_),
                      "[shell][INFO] the trial of launcher 0.6.6 lost its watcher; it is followed "
                      "again\n");
            continue;
        }
        EXPECT_EQ(start("0.6.6", crash()), SIGSEGV);
        ASSERT_TRUE(test_support::eventually([&] { return previous_started_again(); }, 30s))
            << read_file(out_);
        EXPECT_EQ(read_file(launcher_), read_file(kRealLauncher)) << "the previous one is back";
        EXPECT_FALSE(fs::exists(record()));
        auto failed = shell::trial::failed(folder_);
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->version, "0.6.6");
        EXPECT_EQ(failed->reason, "it ended before its page reached the core");
    }
}

// The early check acts only on a trial of its own version and path whose watcher is gone: a live
// trial, or a record of another version or another launcher, stays as it is, and so do the files
// it names.
TEST_F(LauncherTrial, TheEarlyCheckLeavesEveryOtherTrialAsItIs) {
    const fs::path player_file = dir_ / "player" / "save.dat";
    fs::create_directories(player_file.parent_path());
    write_file(player_file, "progress");
    write_file(launcher_, "#!/bin/sh\necho 0.6.6\n");
    const fs::path other = dir_ / "other" / "zorvane-launcher";
    const struct {
        std::string name;
        std::string version;
        fs::path launcher;
        fs::path previous;
    } cases[] = {
        {"another version", "0.6.7", launcher_, previous_},
        {"another launcher", "0.6.6", other, dir_ / "other" / ".zorvane-launcher.prev"},
        {"another previous path", "0.6.6", launcher_, player_file},
        {"the launcher itself as the previous one", "0.6.6", launcher_, launcher_},
    };
    fs::create_directories(folder_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = record_text(c.version, 1, 0, c.launcher, c.previous);
        write_file(record(), text);
        EXPECT_EQ(start("0.6.6"), 0);
        EXPECT_EQ(read_file(record()), text);
        EXPECT_EQ(read_file(kept_), "");
        EXPECT_EQ(read_file(player_file), "progress");
        EXPECT_TRUE(fs::exists(previous_));
    }

    // A live trial: its watcher runs.
    fs::remove(record());
    const auto [launcher, watcher] = begin_waiting_trial();
    ASSERT_GT(watcher, 0);
    const std::string before = read_file(record());
    EXPECT_EQ(start("0.6.6"), 0);
    EXPECT_EQ(read_file(record()), before);
    EXPECT_EQ(read_file(kept_), "");
    shell::trial::abandon(folder_, watcher);
    ::kill(launcher, SIGKILL);
    ::waitpid(launcher, nullptr, 0);
}

// Only a record naming this launcher's path and exactly its updater's previous copy is claimed
// or acted on; the watcher holds to the same rule. A record naming a player's file, or the
// launcher's own file as the previous one, removes and renames nothing.
TEST_F(LauncherTrial, ARecordNamingOtherFilesIsNeverClaimedNorActedOn) {
    const fs::path player_file = dir_ / "player" / "save.dat";
    fs::create_directories(player_file.parent_path());
    fs::create_directories(folder_);
    write_file(launcher_, "#!/bin/sh\necho 0.6.6\n");
    const struct {
        std::string name;
        fs::path launcher;
        fs::path previous;
    } cases[] = {
        {"a player's file as the previous launcher", launcher_, player_file},
        {"the launcher itself as the previous launcher", launcher_, launcher_},
        {"another launcher's path", player_file, previous_},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(player_file, "progress");
        const std::string text = record_text("0.6.6", 1, 0, c.launcher, c.previous);
        write_file(record(), text);

        shell::trial::mark_up(folder_, "0.6.6", launcher_);
        EXPECT_EQ(read_file(record()), text) << "not claimed";

        // The watcher, started from the previous launcher's file, leaves it alone too.
        const pid_t watcher = ::fork();
        if (watcher == 0) {
            ::execl(previous_.c_str(), previous_.c_str(),
                    std::string(shell::trial::kWatchArgument).c_str(), folder_.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(watcher, &status, 0), watcher);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(read_file(record()), text);
        EXPECT_EQ(read_file(player_file), "progress");
        EXPECT_EQ(read_file(launcher_), "#!/bin/sh\necho 0.6.6\n");
        EXPECT_TRUE(fs::exists(previous_));
        EXPECT_FALSE(fs::exists(failed_record()));
    }
    // A stale one goes by the one-minute rule.
    write_file(record(), record_text("0.6.6", 1, 0, launcher_, player_file, 1000));
    EXPECT_FALSE(shell::trial::keeps(folder_, previous_));
    EXPECT_FALSE(fs::exists(record()));
    EXPECT_EQ(read_file(player_file), "progress");
}

// A trial caught between its watcher's claim (the record renamed to its failing name) and the
// put-back of the previous launcher, its watcher gone, is decided by the start that finds it.
TEST_F(LauncherTrial, ATrialCutShortAfterItsClaimIsFinishedByTheNextStart) {
    ASSERT_FALSE(version_.empty());
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    fs::create_directories(folder_);
    const std::string went_on = "went on";
    auto goes_on = [this, went_on] { write_file(dir_ / "went-on", went_on); };
    const std::string cut_short =
        "it did not come up, and its watcher ended before the previous launcher was back";

    {
        SCOPED_TRACE("a start of another version: the previous launcher is back");
        fs::remove(previous_);
        fs::copy_file(kRealLauncher, launcher_);
        write_file(failing(), record_text("0.6.6", gone, gone, launcher_, previous_));
        EXPECT_EQ(start("0.6.5", goes_on), 0);
        EXPECT_EQ(read_file(dir_ / "went-on"), went_on);
        EXPECT_FALSE(fs::exists(failing()));
        auto failed = shell::trial::failed(folder_);
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->version, "0.6.6");
        EXPECT_EQ(failed->reason, cut_short);
        EXPECT_EQ(read_file(kept_), "");
    }
    {
        SCOPED_TRACE("its own version without the previous launcher");
        fs::remove(dir_ / "went-on");
        fs::remove(failed_record());
        write_file(failing(), record_text("0.6.6", gone, gone, launcher_, previous_));
        EXPECT_EQ(start("0.6.6", goes_on), 0);
        EXPECT_EQ(read_file(dir_ / "went-on"), went_on);
        EXPECT_FALSE(fs::exists(failing()));
        EXPECT_EQ(read_file(kept_),
                  fmt::format("[shell][WARN] the trial of launcher 0.6.6 failed, but the previous "
                              "launcher \"{}\" is gone; this launcher goes on\n",
                              previous_.string()));
    }
    {
        SCOPED_TRACE("its own version, and the previous launcher cannot be put back");
        fs::remove(dir_ / "went-on");
        fs::remove(failed_record());
        fs::copy_file(kRealLauncher, previous_);
        write_file(failing(), record_text("0.6.6", gone, gone, launcher_, previous_));
        EXPECT_EQ(start("0.6.6", goes_on,
                        [] {
                            os::set_disk_step_hook([](os::DiskStep step, const fs::path&) {
                                return step == os::DiskStep::Rename ? EACCES : 0;
                            });
                        }),
                  0);
        EXPECT_EQ(read_file(dir_ / "went-on"), went_on) << "nothing was started";
        EXPECT_FALSE(fs::exists(failing()));
        EXPECT_TRUE(fs::exists(previous_));
        EXPECT_EQ(read_file(kept_),
                  fmt::format("[shell][WARN] the trial of launcher 0.6.6 failed, and the previous "
                              "launcher \"{}\" cannot be put back: Permission denied (os error "
                              "13); this launcher goes on\n",
                              previous_.string()));
    }
    // Its own version with the previous launcher beside it: the launcher on trial, when it still
    // runs, ends (checked to be it, so a game under that id runs on), the previous launcher goes
    // back and starts in this process.
    const fs::path game = dir_ / "zorvane-game";
    fs::copy_file("/bin/sleep", game);
    const struct {
        std::string name;
        fs::path recorded;  // what the recorded id runs; empty: nothing
        bool ended;
    } cases[] = {
        {"the launcher on trial runs on", launcher_, true},
        {"a game has the recorded id", game, false},
        {"nothing runs under the recorded id", fs::path(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(out_);
        fs::remove(dir_ / "went-on");
        fs::remove(failed_record());
        fs::remove(launcher_);
        fs::copy_file("/bin/sleep", launcher_);  // the new image
        if (!fs::exists(previous_)) fs::copy_file(kRealLauncher, previous_);
        pid_t recorded = gone;
        if (!c.recorded.empty()) {
            recorded = ::fork();
            if (recorded == 0) {
                ::execl(c.recorded.c_str(), c.recorded.c_str(), "600", static_cast<char*>(nullptr));
                ::_exit(127);
            }
            ASSERT_TRUE(test_support::eventually([&] {
                std::error_code error;
                return fs::read_symlink(fs::path("/proc") / std::to_string(recorded) / "exe",
                                        error) == c.recorded;
            }));
        }
        write_file(failing(), record_text("0.6.6", recorded, gone, launcher_, previous_));
        EXPECT_EQ(start("0.6.6", goes_on), 0);
        EXPECT_TRUE(previous_started_again()) << read_file(out_);
        EXPECT_FALSE(fs::exists(dir_ / "went-on")) << "the previous launcher took the start";
        EXPECT_EQ(read_file(launcher_), read_file(kRealLauncher));
        EXPECT_FALSE(fs::exists(previous_));
        EXPECT_FALSE(fs::exists(failing()));
        auto failed = shell::trial::failed(folder_);
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->reason, cut_short);
        if (!c.recorded.empty()) {
            EXPECT_EQ(!alive(recorded), c.ended);
            ::kill(recorded, SIGKILL);
            ::waitpid(recorded, nullptr, 0);
        }
    }
}

// The failed trial's record as today's launcher writes it, dated ahead of the clock: the refusal
// counts from now and the record is written back so, unless the clock reads earlier than the
// launcher's build (it is not set yet).
TEST_F(LauncherTrial, AFailedTrialDatedAheadOfTheClockCountsFromNow) {
    class Offers final : public lib::LauncherUpdater {
    public:
        std::expected<std::optional<lib::LauncherUpdate>, lib::UpdateCheckError> check() override {
            return lib::LauncherUpdate{"0.6.6", "http://127.0.0.1:1/a.tar.gz", "sig"};
        }
        std::expected<std::string, lib::UpdateFailure> download(
            const lib::LauncherUpdate&,
            const std::function<void(std::size_t, std::optional<std::size_t>)>&,
            const std::function<void()>&) override {
            return std::unexpected(lib::UpdateFailure{});
        }
        std::expected<void, lib::UpdateFailure> install(const lib::LauncherUpdate&,
                                                        std::string_view) override {
            return std::unexpected(lib::UpdateFailure{});
        }
    };
    using std::chrono::system_clock;
    const auto ten_years = std::chrono::hours(24 * 3650);
    const auto ahead = std::chrono::duration_cast<std::chrono::milliseconds>(
                           (system_clock::now() + ten_years).time_since_epoch())
                           .count();
    const std::string today = fmt::format(
        R"({{"at":{},"reason":"it ended before its page reached the core","reported":true,)"
        R"("version":"0.6.6"}})",
        ahead);
    fs::create_directories(folder_);

    const struct {
        std::string name;
        shell::trial::Now now;
        bool written_back;
    } cases[] = {
        {"a set clock", &system_clock::now, true},
        {"a clock before the build",
         [] { return system_clock::time_point(std::chrono::hours(24)); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(failed_record(), today);
        const auto before = system_clock::now();
        auto client = shell::trial::refusing_failed(std::make_unique<Offers>(), folder_, c.now);
        auto offered = client->check();
        ASSERT_TRUE(offered);
        EXPECT_FALSE(*offered) << "refused";
        auto failed = shell::trial::failed(folder_);
        ASSERT_TRUE(failed);
        if (c.written_back) {
            EXPECT_GE(failed->at, before - std::chrono::seconds(1));
            EXPECT_LE(failed->at, system_clock::now());
            EXPECT_TRUE(failed->reported);
            EXPECT_EQ(failed->reason, "it ended before its page reached the core");
        } else {
            EXPECT_EQ(read_file(failed_record()), today);
        }
    }

    // The launcher that is back, which reads it at every start, writes it back too.
    for (const bool reported : {false, true}) {
        SCOPED_TRACE(reported ? "reported" : "not reported");
        write_file(failed_record(),
                   fmt::format(R"({{"at":{},"reason":"r","reported":{},"version":"0.6.6"}})", ahead,
                               reported));
        shell::trial::report_failure(folder_);
        auto failed = shell::trial::failed(folder_);
        ASSERT_TRUE(failed);
        EXPECT_TRUE(failed->reported);
        EXPECT_LE(failed->at, system_clock::now());
    }
}

}  // namespace
// A new launcher keeps the previous one for its first minute after its trial, and marks it in the
// state folder. The start that finds that mark naming its path decides what it means; a child of
// the test is that start, as run() makes it before any service: the previous launcher it may
// execute is the real launcher build, given "--version" so that it prints and ends.
class FirstMinute : public LauncherTrial {
protected:
    struct Marked {
        std::string version = "0.6.6";
        fs::path launcher;
        pid_t pid = 0;
        std::uint64_t started = 0;
        std::string boot = os::boot_id();
    };

    fs::path mark() const { return folder_ / "launcher-minute.json"; }

    // A mark in the form the launcher writes it, claimed 40 s before it last said it ran.
    void write_mark(const Marked& m) {
        fs::create_directories(folder_);
        const auto claimed = std::chrono::system_clock::now() - 60s;
        const std::int64_t claimed_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(claimed.time_since_epoch())
                .count();
        write_file(mark(), fmt::format(R"({{"boot":"{}","claimed":{},"launcher":"{}","pid":{},)"
                                       R"("started":{},"version":"{}"}})",
                                       m.boot, claimed_ms, m.launcher.string(), m.pid, m.started,
                                       m.version));
        fs::last_write_time(mark(), std::chrono::file_clock::from_sys(claimed + 40'500ms));
    }

    // The start of a launcher of 0.6.6 at launcher_: its Warn lines, one a line, in warn_.
    // `on_trial` makes it a start on a live trial of its own first. Its wait status.
    int start(bool on_trial = false) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::freopen(out_.c_str(), "w", stdout);
            std::optional<pid_t> watcher;
            if (on_trial) {
                const shell::trial::Start trial{"0.6.6", launcher_, previous_, {}, 120s};
                auto began = shell::trial::begin(folder_, trial);
                if (!began) ::_exit(120);
                watcher = *began;
            }
            const auto lines = shell::minute::check_at_start(
                folder_, {"0.6.6", launcher_, {launcher_.string(), "--version"}}, 60s);
            if (watcher) shell::trial::abandon(folder_, *watcher);
            std::ofstream warn(warn_);
            for (const auto& line : lines) warn << line << "\n";
            warn.close();
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return status;
    }

    // A process of the test that runs until the test ends it.
    pid_t running() {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::pause();
            ::_exit(0);
        }
        return pid;
    }

    fs::path warn_ = dir_ / "warn.txt";
    const std::string new_launcher_ = "#!/bin/sh\necho 0.6.6\n";
};

TEST_F(FirstMinute, MarkNamingThisLauncherIsDecidedByTheStartThatFindsIt) {
    ASSERT_FALSE(version_.empty());
    // A process that ended: the test's own child, collected.
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    const pid_t alive_pid = running();
    const std::uint64_t alive_since = os::running_since(alive_pid).value_or(0);
    ASSERT_NE(alive_since, 0u);

    enum class Found {
        PreviousBack,  // the previous launcher back at the path and started, the failure recorded
        MarkGone,      // the mark removed, nothing else changed
        MarkStays,     // nothing changed
        MarkRenewed,   // the mark names the start, the previous launcher kept
    };
    // How the start is made.
    enum class Start { Plain, OnItsOwnLiveTrial, WithoutThePreviousLauncher };
    const Marked ended_mark{.launcher = launcher_, .pid = ended, .started = 1};
    const std::string no_put_back =
        "launcher 0.6.6 ended 40 s after its page reached the core, and the previous launcher "
        "cannot be put back: No such file or directory (os error 2)\n";
    const struct {
        std::string name;
        Marked mark;
        Found then;
        Start start;
        std::string warn;
    } cases[] = {
        {"its launcher ended", ended_mark, Found::PreviousBack, Start::Plain, ""},
        {"its id now names another process",
         {.launcher = launcher_, .pid = alive_pid, .started = alive_since + 1},
         Found::PreviousBack,
         Start::Plain,
         ""},
        {"its launcher runs",
         {.launcher = launcher_, .pid = alive_pid, .started = alive_since},
         Found::MarkStays,
         Start::Plain,
         ""},
        {"another version",
         {.version = "0.6.4", .launcher = launcher_, .pid = ended, .started = 1},
         Found::MarkGone,
         Start::Plain,
         ""},
        {"another launcher's path",
         {.launcher = dir_ / "other" / "zorvane-launcher", .pid = ended, .started = 1},
         Found::MarkStays,
         Start::Plain,
         ""},
        {"an earlier boot",
         {.launcher = launcher_, .pid = alive_pid, .started = alive_since, .boot = "earlier"},
         Found::MarkRenewed,
         Start::Plain,
         ""},
        {"this start on a live trial of its own", ended_mark, Found::MarkGone,
         Start::OnItsOwnLiveTrial, ""},
        {"no previous launcher to put back", ended_mark, Found::MarkGone,
         Start::WithoutThePreviousLauncher, no_put_back},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(out_);
        fs::remove(warn_);
        fs::remove(folder_ / "launcher-trial-failed.json");
        fs::remove(previous_);
        const bool previous_beside = c.start != Start::WithoutThePreviousLauncher;
        if (previous_beside) fs::copy_file(kRealLauncher, previous_);
        write_file(launcher_, new_launcher_);
        fs::permissions(launcher_, fs::perms(0755));
        write_mark(c.mark);
        const std::string mark_before = read_file(mark());

        EXPECT_EQ(start(c.start == Start::OnItsOwnLiveTrial), 0);
        EXPECT_EQ(read_file(warn_), c.warn);
        EXPECT_FALSE(fs::exists(record()));
        const auto failed = shell::trial::failed(folder_);
        switch (c.then) {
            case Found::PreviousBack:
                EXPECT_TRUE(previous_started_again()) << read_file(out_);
                EXPECT_EQ(read_file(launcher_), read_file(kRealLauncher));
                EXPECT_FALSE(fs::exists(previous_));
                EXPECT_FALSE(fs::exists(mark()));
                // Read as the launcher that is back reads it, to refuse and report that version.
                ASSERT_TRUE(failed);
                EXPECT_EQ(failed->version, "0.6.6");
                EXPECT_EQ(failed->reason, "it ended 40 s after its page reached the core");
                EXPECT_FALSE(failed->reported);
                continue;
            case Found::MarkGone:
                EXPECT_FALSE(fs::exists(mark()));
                break;
            case Found::MarkStays:
                EXPECT_EQ(read_file(mark()), mark_before);
                break;
            case Found::MarkRenewed: {
                const std::string renewed = read_file(mark());
                EXPECT_NE(renewed, mark_before);
                EXPECT_NE(renewed.find(fmt::format(R"("boot":"{}")", os::boot_id())),
                          std::string::npos)
                    << renewed;
                EXPECT_EQ(renewed.find(fmt::format(R"("pid":{},)", alive_pid)), std::string::npos)
                    << "it names the start that found it: " << renewed;
                break;
            }
        }
        EXPECT_EQ(read_file(out_), "") << "nothing was started";
        EXPECT_EQ(read_file(launcher_), new_launcher_);
        EXPECT_EQ(fs::exists(previous_), previous_beside);
        EXPECT_FALSE(failed);
    }
}

// The start-up sweep keeps the previous launcher while a mark naming the launcher's path has its
// launcher running.
TEST_F(FirstMinute, OnlyAMarkWhoseLauncherRunsKeepsThePreviousLauncher) {
    const pid_t alive_pid = running();
    const std::uint64_t alive_since = os::running_since(alive_pid).value_or(0);
    write_mark({.launcher = launcher_, .pid = alive_pid, .started = alive_since});
    EXPECT_TRUE(shell::minute::keeps(folder_, launcher_));
    EXPECT_FALSE(shell::minute::keeps(folder_, dir_ / "other" / "zorvane-launcher"));
    write_mark({.launcher = launcher_, .pid = alive_pid, .started = alive_since + 1});
    EXPECT_FALSE(shell::minute::keeps(folder_, launcher_)) << "the id names another process";
    ::kill(alive_pid, SIGKILL);
    ::waitpid(alive_pid, nullptr, 0);
    write_mark({.launcher = launcher_, .pid = alive_pid, .started = alive_since});
    EXPECT_FALSE(shell::minute::keeps(folder_, launcher_)) << "it ended";
}
