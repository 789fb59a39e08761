// The launcher updating itself under X: a copy of the test build, told it is 0.6.5, is offered
// 0.6.6 by a real release server, installs it over its own file from the page's start-up, and
// restarts into it; the new process owns the single-instance socket, so a further start hands
// over to it, and it holds what a fresh launch holds. A new launcher that cannot be executed
// puts the previous one back, which then leaves that release alone, and so does one that answers
// "--version" but never comes up. Before any of it the new launcher is run once with "--version":
// the test build answers with the version it is started as, so the probe lets it in.

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/crypto/crypto.hpp"
#include "publish/launcher_release.hpp"
#include "support/release_server.hpp"
#include "window/process.hpp"

namespace {

using namespace launcher_test;

const fs::path kLauncher = fs::path(ZORVANE_BINARY_DIR) / "tests" / "zorvane-launcher-test";
// Answers "--version" as 0.6.6 and crashes at any other start.
const fs::path kCrashesAtStart = fs::path(ZORVANE_BINARY_DIR) / "tests" / "crashes_at_start";
constexpr std::string_view kLatestPath = "/launcher/linux/x86_64/latest.json";
constexpr std::string_view kArchivePath = "/launcher/linux/x86_64/zorvane-launcher-0.6.6.tar.gz";

// "<device>:<inode>" of a file, as the test build's probe names it (ZORVANE_TEST_LAUNCHER_VERSIONS,
// ZORVANE_TEST_DIE_AT_START).
std::string file_id(const fs::path& file) {
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0) return {};
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

std::string exe_of(pid_t pid) {
    std::error_code error;
    return fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", error).string();
}

// What a process holds: its descriptors by kind ("socket", "pipe", "anon_inode:[eventfd]", a
// path with the launcher's own folder left out) and the sockets and pipes themselves
// ("socket:[inode]"), and its children's names and states.
struct Holdings {
    std::multiset<std::string> descriptors;
    std::set<std::string> channels;
    std::multiset<std::string> children;
    std::set<char> child_states;
};

// Nothing when the process's descriptors cannot be read whole (it has just ended or exec'd):
// the caller asks again, or fails where the process must be alive. A child that ends while its
// parent is looked at is simply not counted.
std::optional<Holdings> holdings_of(pid_t pid, const fs::path& home) {
    Holdings held;
    std::error_code error;
    const fs::path fd_dir = fs::path("/proc") / std::to_string(pid) / "fd";
    fs::directory_iterator fds(fd_dir, error);
    for (; !error && fds != fs::directory_iterator(); fds.increment(error)) {
        std::error_code closed;  // a descriptor closed meanwhile
        std::string target = fs::read_symlink(fds->path(), closed).string();
        if (closed) continue;
        if (target.starts_with("socket:") || target.starts_with("pipe:")) {
            held.channels.insert(target);
            target = target.substr(0, target.find(':'));
        }
        if (target.starts_with(home.string()))
            target = "<home>" + target.substr(home.string().size());
        held.descriptors.insert(target);
    }
    if (error || !fs::exists(fd_dir, error)) return std::nullopt;
    fs::directory_iterator processes("/proc", error);
    for (; !error && processes != fs::directory_iterator(); processes.increment(error)) {
        const std::string name = processes->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read_file(processes->path() / "stat");
        const std::size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
        if (ppid == pid) {
            held.children.insert(stat.substr(open + 1, close - open - 1));
            held.child_states.insert(state);
        }
    }
    if (error) return std::nullopt;
    return held;
}

// The test's children whose executable is `exe`, or whose command name begins with "WebKit".
std::vector<pid_t> launcher_children(const fs::path& exe) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read_file(entry.path() / "stat");
        const std::size_t open = stat.find('('), close = stat.rfind(')');
        int ppid = 0;
        char state = 0;
        if (open == std::string::npos || close == std::string::npos ||
            std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2 ||
            ppid != ::getpid()) {
            continue;
        }
        const pid_t pid = std::stoi(name);
        if (exe_of(pid) == exe.string() || stat.substr(open + 1).starts_with("WebKit")) {
            found.push_back(pid);
        }
    }
    return found;
}

std::string describe(const std::multiset<std::string>& items) {
    std::string text;
    for (const auto& item : items) text += item + "\n";
    return text;
}

class SelfUpdateWindow : public testing::Test {
protected:
    void SetUp() override {
        WINDOW_TEST_NEEDS(why_not_runnable(kLauncher));
        WINDOW_TEST_NEEDS(display_.why_none());
        fs::create_directories(launcher_.parent_path());
        fs::copy_file(kLauncher, launcher_);
        fs::create_directories(keys_);
        Process keygen(
            "/usr/bin/minisign",
            {"-G", "-W", "-p", (keys_ / "k.pub").string(), "-s", (keys_ / "k.key").string()}, {},
            keys_ / "keygen");
        ASSERT_EQ(keygen.wait(30s), 0) << keygen.err();
        fs::create_directories(srv_);
        server_ = std::make_unique<test_support::ReleaseServer>(srv_);
    }

    // Publishes `program` as launcher 0.6.6, signed with the launcher's key.
    void offer(const std::string& program) {
        test_support::write_file(home_.path() / "offered", program);
        auto key = publish::MinisignKey::load(keys_ / "k.key");
        ASSERT_TRUE(key) << key.error();
        publish::LauncherRelease release{
            srv_, home_.path() / "offered", "0.6.6", server_->base_url(), {}, 1'780'000'000};
        auto published = publish::publish_launcher(release, *key);
        ASSERT_TRUE(published) << published.error();
    }

    // The environment of a launcher whose per-user folders and socket are below `home`.
    EnvChanges env(const fs::path& home) const {
        return {
            {"DISPLAY", display_.name()},
            {"HOME", home.string()},
            {"XDG_STATE_HOME", (home / "state").string()},
            {"XDG_DATA_HOME", (home / "data").string()},
            {"XDG_CACHE_HOME", (home / "cache").string()},
            {"VASK_INSTALL_ROOT", (home / "install").string()},
            {"VASK_RELEASE_BASE", server_->base_url()},
            {"ZORVANE_TEST_SINGLE_INSTANCE_SOCKET", (home / "si.sock").string()},
            {"ZORVANE_TEST_UPDATER_ENDPOINT",
             server_->url("/launcher/{{target}}/{{arch}}/latest.json")},
            {"ZORVANE_TEST_UPDATER_PUBKEY", crypto::base64_encode(read_file(keys_ / "k.pub"))},
            {"ZORVANE_TEST_LAUNCHER_VERSION", "0.6.5"},
            {"ZORVANE_TEST_PROBE", std::nullopt},
            {"ZORVANE_TEST_RESTART_MARKER", std::nullopt},
            {"ZORVANE_RESTARTED_INTO", std::nullopt},
            {"ZORVANE_TEST_SWAP_AT_RESTART", std::nullopt},
        };
    }
    fs::path mark_file(const fs::path& home) const {
        return home / "state" / "com.zorvane.launcher.ui" / "launcher-minute.json";
    }
    fs::path log_file(const fs::path& home) const {
        return home / "state" / "com.zorvane.launcher.ui" / "logs" / "Zorvane.log";
    }
    std::vector<fs::path> files_beside_launcher() const {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(launcher_.parent_path())) {
            files.push_back(entry.path());
        }
        return files;
    }
    // True once a request for the game's release follows the n-th check of the launcher: the
    // page went on from that check.
    bool went_on_after_check(std::size_t n) const {
        std::size_t checks = 0;
        for (const std::string& path : server_->requested_paths()) {
            if (path == kLatestPath) ++checks;
            if (checks >= n && path.starts_with("/rel/")) return true;
        }
        return false;
    }

    Display display_;
    TempDir home_{"self_update_window"};
    fs::path launcher_ = home_.path() / "bin" / "zorvane-launcher";
    fs::path keys_ = home_.path() / "keys";
    fs::path srv_ = home_.path() / "srv";
    std::unique_ptr<test_support::ReleaseServer> server_;
};

TEST_F(SelfUpdateWindow, LauncherRestartsIntoTheNewVersionWhichThenOwnsTheSocket) {
    // The offered launcher is the same program with a marker after its end, so that the
    // replacement is seen byte for byte.
    const std::string offered = read_file(kLauncher) + "\nzorvane launcher 0.6.6\n";
    offer(offered);
    // Once the archive is fetched the offer is withdrawn, so the new process finds no update;
    // what the old image holds then is noted.
    std::atomic<pid_t> first_pid{0};
    std::mutex old_mutex;
    std::optional<Holdings> old_image;
    server_->on_request([&](const test_support::RecordedRequest& request) {
        if (request.path == kArchivePath) {
            server_->add_fault(std::string(kLatestPath), test_support::Fault::status_code(204));
            std::lock_guard lock(old_mutex);
            old_image = holdings_of(first_pid.load(), home_.path());
        }
    });
    // What a killed update left behind goes at the next start: its temporary once it is over a
    // minute old, which no running update's is.
    test_support::write_file(launcher_.parent_path() / ".zorvane-launcher.prev", "old");
    const fs::path killed = launcher_.parent_path() / ".zorvane-launcher.k1ll3d0ne0ne.new";
    test_support::write_file(killed, "x");
    fs::last_write_time(killed, fs::file_time_type::clock::now() - 2min);

    const fs::path home = home_.path();
    // The previous launcher goes once the new one's first minute is over: here at once.
    EnvChanges changes = env(home);
    changes["ZORVANE_TEST_MINUTE_MS"] = "0";
    Process first(launcher_.string(), {}, changes, home / "first");
    ASSERT_TRUE(first.started());
    first_pid = first.pid();

    // Check and re-check by the old process, then the new process's own check at its start.
    const bool restarted = poll_until(
        [&] {
            return server_->requests_for(kLatestPath).size() >= 3 && fs::exists(home / "si.sock") &&
                   exe_of(first.pid()) == launcher_.string() && went_on_after_check(3);
        },
        90s);
    const std::string log = read_file(log_file(home));
    ASSERT_TRUE(restarted) << "log:\n" << log << "\nstderr:\n" << first.err();
    EXPECT_TRUE(first.running()) << "exec keeps the process id";
    EXPECT_EQ(read_file(launcher_), offered);
    EXPECT_NE(log.find("][zorvane][INFO] applying launcher update 0.6.6\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("][zorvane][INFO] launcher update applied; restarting\n"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("][ERROR]"), std::string::npos) << "the guard holds for a true label";
    EXPECT_EQ(server_->requests_for(kArchivePath).size(), 1u);
    EXPECT_TRUE(poll_until([&] { return files_beside_launcher().size() == 1; }));
    EXPECT_EQ(files_beside_launcher(), std::vector<fs::path>{launcher_})
        << "the new image removed the previous copy and the leftovers";

    // The restarted process holds what a fresh launch of the same program holds: no socket or
    // pipe of the old image, no web process of it, alive or a zombie, and no more descriptors
    // (a fresh launch opens some of its files a little later, hence the wait).
    std::optional<Holdings> restarted_holds;
    ASSERT_TRUE(poll_until([&] {
        return (restarted_holds = holdings_of(first.pid(), home)).has_value();
    })) << "the restarted process is gone";
    {
        std::lock_guard lock(old_mutex);
        ASSERT_TRUE(old_image) << "the old image was not read while it fetched the archive";
        ASSERT_FALSE(old_image->channels.empty());
        for (const std::string& channel : old_image->channels) {
            EXPECT_FALSE(restarted_holds->channels.contains(channel))
                << channel << " of the old image survived the exec";
        }
    }
    const fs::path fresh_home = home / "fresh";
    Process fresh(launcher_.string(), {}, env(fresh_home), home / "fresh");
    ASSERT_TRUE(poll_until([&] { return went_on_after_check(4); }, 60s))
        << read_file(log_file(fresh_home));
    std::optional<Holdings> fresh_holds;
    poll_until(
        [&] {
            restarted_holds = holdings_of(first.pid(), home);
            fresh_holds = holdings_of(fresh.pid(), fresh_home);
            return restarted_holds && fresh_holds &&
                   restarted_holds->descriptors.size() <= fresh_holds->descriptors.size() + 2;
        },
        30s);
    ASSERT_TRUE(restarted_holds) << "the restarted process is gone";
    ASSERT_TRUE(fresh_holds) << "the fresh launch is gone";
    EXPECT_LE(restarted_holds->descriptors.size(), fresh_holds->descriptors.size() + 2)
        << "restarted:\n"
        << describe(restarted_holds->descriptors) << "fresh:\n"
        << describe(fresh_holds->descriptors);
    EXPECT_EQ(restarted_holds->children, fresh_holds->children)
        << "restarted:\n"
        << describe(restarted_holds->children) << "fresh:\n"
        << describe(fresh_holds->children);
    EXPECT_FALSE(restarted_holds->child_states.contains('Z')) << "no zombie of the old image";
    fresh.kill(SIGTERM);
    fresh.wait(10s);

    Process second(launcher_.string(), {}, env(home), home / "second");
    EXPECT_EQ(second.wait(30s), 0) << second.err();
    EXPECT_TRUE(poll_until([&] {
        return read_file(log_file(home))
                   .find("a second launcher was started; showing this one instead") !=
               std::string::npos;
    })) << read_file(log_file(home));
    EXPECT_TRUE(first.running());
    first.kill(SIGTERM);
    first.wait(10s);
}

TEST_F(SelfUpdateWindow, NewLauncherThatCannotBeExecutedPutsThePreviousOneBackWhichLeavesItAlone) {
    // The offered launcher passes the probe; the restart then meets a program whose interpreter
    // is missing (swapped in by the test build right before the exec), so the exec fails.
    offer(read_file(kLauncher) + "\nzorvane launcher 0.6.6\n");
    const fs::path swapped = home_.path() / "bin" / "cannot-be-executed";
    test_support::write_file(swapped, "#!/nonexistent/zorvane-interpreter\n");
    fs::permissions(swapped, fs::perms(0755));
    const std::string original = read_file(launcher_);

    const fs::path home = home_.path();
    EnvChanges changes = env(home);
    changes["ZORVANE_TEST_SWAP_AT_RESTART"] = swapped.string();
    Process first(launcher_.string(), {}, changes, home / "first");
    ASSERT_TRUE(first.started());
    // The previous launcher's own check, answered with null: the page goes on to the game.
    const bool back = poll_until([&] { return went_on_after_check(3); }, 90s);
    const std::string log = read_file(log_file(home));
    ASSERT_TRUE(back) << "log:\n" << log << "\nstderr:\n" << first.err();
    EXPECT_TRUE(first.running());
    EXPECT_EQ(read_file(launcher_), original);
    EXPECT_EQ(files_beside_launcher(), std::vector<fs::path>{launcher_});
    EXPECT_NE(log.find("][zorvane][ERROR] cannot start the new launcher: No such file or "
                       "directory (os error 2); starting the previous one again\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("][zorvane][ERROR] this launcher was restarted into version \"0.6.6\" but "
                       "is version \"0.6.5\"; that offer is ignored until the launcher ends\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(server_->requests_for(kArchivePath).size(), 1u) << "applied once, not again";
    first.kill(SIGTERM);
    first.wait(10s);
}

// Ends the test's children that run `exe`, then their web processes, which come to the test
// (a subreaper) once their launcher has ended.
void end_launchers(const fs::path& exe) {
    test_support::eventually(
        [&] {
            for (pid_t pid : launcher_children(exe)) {
                ::kill(pid, SIGTERM);
                ::waitpid(pid, nullptr, WNOHANG);
            }
            return launcher_children(exe).empty();
        },
        20s, 20ms);
    for (pid_t pid : launcher_children(exe)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

// Ends the launchers running `exe` however the test ends, and then stops being a subreaper.
struct EndLaunchers {
    fs::path exe;
    ~EndLaunchers() {
        end_launchers(exe);
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
};

// The new launcher answers "--version" but never comes up: its trial fails, the previous launcher
// goes back and starts afresh (a new process: the watcher becomes it) and leaves that release
// alone.
TEST_F(SelfUpdateWindow, NewLauncherThatNeverComesUpIsReplacedByThePreviousOneWhichRefusesIt) {
    // The previous launcher's fresh start is an orphan of the launcher's process: it comes to the
    // test, which ends it with its web processes however the test ends.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const EndLaunchers end{launcher_};
    const struct {
        std::string name;
        std::string program;
        std::optional<std::string> trial_ms;
        int status;  // of the launcher's process, as Process::wait tells it
        std::string reason;
    } cases[] = {
        {"crashes at start", read_file(kCrashesAtStart), std::nullopt, -1,
         "it ended before its page reached the core"},
        {"exits with status 1",
         "#!/bin/sh\n[ \"$1\" = --version ] && { echo 0.6.6; exit 0; }\nexit 1\n", std::nullopt, 1,
         "it ended before its page reached the core"},
        {"runs without its page reaching the core",
         "#!/bin/sh\n[ \"$1\" = --version ] && { echo 0.6.6; exit 0; }\nexec sleep 600\n", "3000",
         -1, "its page had not reached the core 3 s after the restart"},
    };
    const std::string original = read_file(launcher_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        end_launchers(launcher_);
        server_->clear_requests();
        offer(c.program);
        const fs::path home = home_.path() / c.name;
        EnvChanges changes = env(home);
        changes["ZORVANE_TEST_TRIAL_MS"] = c.trial_ms;
        Process first(launcher_.string(), {}, changes, home_.path() / (c.name + ".first"));
        ASSERT_TRUE(first.started());
        const bool back = poll_until([&] { return went_on_after_check(3); }, 90s);
        const std::string log = read_file(log_file(home));
        ASSERT_TRUE(back) << "log:\n" << log << "\nstderr:\n" << first.err();
        EXPECT_EQ(first.wait(10s), c.status);
        EXPECT_EQ(read_file(launcher_), original);
        EXPECT_EQ(files_beside_launcher(), std::vector<fs::path>{launcher_});
        const std::string error_line =
            "][zorvane][ERROR] the new launcher 0.6.6 did not start: " + c.reason +
            "; the previous launcher is back\n";
        EXPECT_NE(log.find(error_line), std::string::npos) << log;
        EXPECT_EQ(log.find("][ERROR]"), log.rfind("][ERROR]")) << "one Error line:\n" << log;
        EXPECT_EQ(server_->requests_for(kArchivePath).size(), 1u) << "applied once, not again";
        EXPECT_FALSE(launcher_children(launcher_).empty()) << "the previous launcher runs";
    }
}

// A trial whose watcher and launcher are gone (a logout or a power cut during the trial), as
// today's launcher leaves its record: the next start of its version from its path is followed
// again. A new launcher that dies at start-up then gives way to the previous one, which comes up
// and says why; without the previous launcher the record goes with one Warn line and the start
// goes on.
TEST_F(SelfUpdateWindow, AStartOnATrialThatLostItsWatcherGivesWayToThePreviousLauncher) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const EndLaunchers end{launcher_};
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const fs::path launcher = fs::canonical(launcher_);
    const fs::path previous = launcher.parent_path() / ".zorvane-launcher.prev";
    const struct {
        std::string name;
        bool previous_beside;
        std::string line;  // of the launcher that comes up
    } cases[] = {
        {"dies at start", true,
         "][zorvane][ERROR] the new launcher 0.6.5 did not start: it ended before its page "
         "reached the core; the previous launcher is back\n"},
        {"no previous launcher", false,
         "][shell][WARN] the trial of launcher 0.6.5 is open, but the previous launcher "
         "\"" +
             previous.string() + "\" is gone; the trial is dropped\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        end_launchers(launcher_);
        server_->clear_requests();
        fs::remove(previous);
        if (c.previous_beside) fs::copy_file(kLauncher, previous);
        const std::string previous_id = file_id(previous);
        const fs::path home = home_.path() / c.name;
        const fs::path record = home / "state" / "com.zorvane.launcher.ui" / "launcher-trial.json";
        fs::create_directories(record.parent_path());
        test_support::write_file(
            record,
            fmt::format(R"({{"arguments":["{}"],"deadline":4000000000000,"launcher":"{}",)"
                        R"("limit":120000,"pid":{},"previous":"{}","version":"0.6.5",)"
                        R"("watcher":{}}})",
                        launcher.string(), launcher.string(), gone, previous.string(), gone));
        EnvChanges changes = env(home);
        if (c.previous_beside) changes["ZORVANE_TEST_DIE_AT_START"] = file_id(launcher_);
        Process first(launcher_.string(), {}, changes, home_.path() / (c.name + ".first"));
        ASSERT_TRUE(first.started());
        const bool up = poll_until([&] { return went_on_after_check(1); }, 90s);
        const std::string log = read_file(log_file(home));
        ASSERT_TRUE(up) << "log:\n" << log << "\nstderr:\n" << first.err();
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_EQ(log.find(c.line), log.rfind(c.line)) << "once:\n" << log;
        EXPECT_FALSE(fs::exists(record));
        EXPECT_EQ(files_beside_launcher(), std::vector<fs::path>{launcher_});
        if (c.previous_beside) {
            EXPECT_EQ(first.wait(10s), -1) << "the new launcher died";
            EXPECT_EQ(file_id(launcher_), previous_id) << "the previous launcher is back";
            EXPECT_FALSE(launcher_children(launcher_).empty()) << "the previous launcher runs";
        } else {
            EXPECT_TRUE(first.running());
            first.kill(SIGTERM);
            first.wait(10s);
        }
    }
}

}  // namespace
// A new launcher that has come up keeps the previous one for its first minute, marked in the
// state folder: a second start meanwhile hands over as ever, and the minute ends when a command
// is answered after it, or at a normal end (SIGTERM, SIGHUP); then the mark goes, and the
// previous launcher with it.
TEST_F(SelfUpdateWindow, NewLauncherKeepsThePreviousOneForItsFirstMinuteOnly) {
    const std::string offered = read_file(kLauncher) + "\nzorvane launcher 0.6.6\n";
    const struct {
        std::string name;
        std::string minute_ms;
        std::optional<int> signal;  // the end inside the minute; none: the minute passes
    } cases[] = {
        {"the minute passes", "0", std::nullopt},
        {"SIGTERM", "600000", SIGTERM},
        {"SIGHUP", "600000", SIGHUP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const fs::path& file : files_beside_launcher()) fs::remove(file);
        fs::copy_file(kLauncher, launcher_);
        server_->clear_requests();
        offer(offered);
        const fs::path home = home_.path() / c.name;
        EnvChanges changes = env(home);
        changes["ZORVANE_TEST_MINUTE_MS"] = c.minute_ms;
        Process first(launcher_.string(), {}, changes, home_.path() / (c.name + ".first"));
        ASSERT_TRUE(first.started());
        // Up, with its mark; or, with a minute of no length, up and past it already.
        const bool up = poll_until(
            [&] {
                return read_file(launcher_) == offered &&
                       (c.signal ? fs::exists(mark_file(home))
                                 : files_beside_launcher().size() == 1);
            },
            90s);
        ASSERT_TRUE(up) << "log:\n" << read_file(log_file(home)) << "\nstderr:\n" << first.err();

        if (!c.signal) {
            EXPECT_FALSE(fs::exists(mark_file(home)));
            EXPECT_EQ(files_beside_launcher(), std::vector<fs::path>{launcher_});
            EXPECT_TRUE(first.running());
            first.kill(SIGTERM);
            first.wait(10s);
            continue;
        }
        const std::string mark = read_file(mark_file(home));
        EXPECT_NE(mark.find("\"pid\":" + std::to_string(first.pid()) + ","), std::string::npos)
            << mark;
        EXPECT_NE(mark.find(R"("version":"0.6.6")"), std::string::npos) << mark;
        EXPECT_EQ(files_beside_launcher().size(), 2u) << "the previous launcher is kept";

        // A second start of the new launcher inside the minute leaves it alone.
        EnvChanges again = env(home);
        again["ZORVANE_TEST_LAUNCHER_VERSIONS"] = file_id(launcher_) + "=0.6.6";
        Process second(launcher_.string(), {}, again, home_.path() / (c.name + ".second"));
        EXPECT_EQ(second.wait(30s), 0) << second.err();
        EXPECT_EQ(read_file(mark_file(home)), mark);
        EXPECT_EQ(files_beside_launcher().size(), 2u);
        EXPECT_TRUE(first.running());

        first.kill(*c.signal);
        EXPECT_EQ(first.wait(30s), -1);
        EXPECT_FALSE(fs::exists(mark_file(home)));
        EXPECT_EQ(files_beside_launcher(), std::vector<fs::path>{launcher_});
        EXPECT_EQ(read_file(launcher_), offered);
        EXPECT_EQ(read_file(log_file(home)).find("][ERROR]"), std::string::npos)
            << read_file(log_file(home));
    }
}

// A new launcher that came up and then died inside its first minute: the next start of it puts
// the previous launcher back and becomes it, which reports the failure and refuses that release.
TEST_F(SelfUpdateWindow,
       NewLauncherThatDiesInItsFirstMinuteGivesWayToThePreviousOneAtTheNextStart) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const EndLaunchers end{launcher_};
    const std::string original = read_file(launcher_);
    const std::string previous_id = file_id(launcher_);
    const std::string offered = original + "\nzorvane launcher 0.6.6\n";
    offer(offered);
    const fs::path home = home_.path();
    EnvChanges changes = env(home);
    changes["ZORVANE_TEST_MINUTE_MS"] = "600000";
    Process first(launcher_.string(), {}, changes, home / "first");
    ASSERT_TRUE(first.started());
    const bool up = poll_until(
        [&] { return read_file(launcher_) == offered && fs::exists(mark_file(home)); }, 90s);
    ASSERT_TRUE(up) << "log:\n" << read_file(log_file(home)) << "\nstderr:\n" << first.err();
    first.kill(SIGKILL);
    ASSERT_EQ(first.wait(30s), -1);
    const std::size_t checks = server_->requests_for(kLatestPath).size();

    EnvChanges again = env(home);
    again["ZORVANE_TEST_LAUNCHER_VERSIONS"] =
        file_id(launcher_) + "=0.6.6," + previous_id + "=0.6.5";
    Process next(launcher_.string(), {}, again, home / "next");
    ASSERT_TRUE(next.started());
    // The previous launcher's own check, answered with null: the page goes on to the game.
    const bool back = poll_until([&] { return went_on_after_check(checks + 1); }, 90s);
    const std::string log = read_file(log_file(home));
    ASSERT_TRUE(back) << "log:\n" << log << "\nstderr:\n" << next.err();
    EXPECT_TRUE(next.running());
    EXPECT_EQ(read_file(launcher_), original);
    EXPECT_EQ(files_beside_launcher(), std::vector<fs::path>{launcher_});
    EXPECT_FALSE(fs::exists(mark_file(home)));
    const std::string error_start =
        "][zorvane][ERROR] the new launcher 0.6.6 did not start: it ended ";
    const std::size_t at = log.find(error_start);
    ASSERT_NE(at, std::string::npos) << log;
    const std::string rest =
        log.substr(at + error_start.size(), log.find('\n', at) - at - error_start.size());
    EXPECT_TRUE(rest.ends_with(" s after its page reached the core; the previous launcher is back"))
        << rest;
    EXPECT_EQ(log.find("][ERROR]"), log.rfind("][ERROR]")) << "one Error line:\n" << log;
    EXPECT_EQ(server_->requests_for(kArchivePath).size(), 1u) << "applied once, not again";
}
