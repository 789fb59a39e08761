// Starting the game and the first-start watch, with the fake game as a real child process in a
// real install root: what the game receives, what is refused, and what the watch does to the
// executable tree and the installed state afterwards.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/util/clock.hpp"
#include "src/config.hpp"
#include "src/game/launch.hpp"
#include "src/game/locations.hpp"
#include "src/game/watch.hpp"
#include "src/install/hash.hpp"
#include "src/install/lock.hpp"
#include "src/lib/dispatch.hpp"
#include "src/manifest.hpp"
#include "support/blocked_fifo.hpp"
#include "support/files.hpp"
#include "support/lock_holder.hpp"
#include "support/log_sink.hpp"
#include "support/poll.hpp"
#include "support/proc_state.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/windowless_host.hpp"

// Handed to posix_spawn so that the separate launcher process gets this test's environment,
// including the install root that SetUp sets.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;
using namespace std::chrono_literals;
using test_support::eventually;

// The fake game binary that place_game copies into the temporary install root before each start.
const fs::path kFakeGame = ZORVANE_FAKE_GAME;
// A separate command-running program. It is given a command name and JSON arguments, and
// GameOutlivesTheLauncher reads the started game's pid from its standard output.
const fs::path kCommandRunner = fs::path(ZORVANE_BINARY_DIR) / "zorvane-cmd";
// The detail that a watch reports when the started game has already exited at the first probe and
// no rollback took place, as with a first install or a retained tree that fails its checks.
constexpr std::string_view kClosed =
    "The game closed immediately after starting. REPAIR will re-check every file.";

// What the fake game wrote about its start ("fake-game.out" beside it).
struct GameReport {
    // Stays -1 only in the empty report that report_of returns on timeout.
    pid_t pid = -1;
    // Every "arg=" line, in the order the game wrote them.
    std::vector<std::string> args;
    // Every other key, where a later line with the same key replaces an earlier one.
    std::map<std::string, std::string> values;
};

// Reverses the fake game's escaping: a backslash followed by 'n' becomes a newline, and a
// backslash followed by any other character yields that character, so "a\\nb" gives "a", newline,
// "b" and "x\\\\y" gives "x\\y". A lone backslash at the very end is kept as it is.
std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            out += text[++i] == 'n' ? '\n' : text[i];
        } else {
            out += text[i];
        }
    }
    return out;
}

// Returns nullopt when "fake-game.out" cannot be opened. Each line is split at its first '='. A
// line with no '=' makes npos + 1 wrap to 0, so both its key and its value are the whole line.
std::optional<GameReport> read_report(const fs::path& folder) {
    std::ifstream in(folder / "fake-game.out");
    if (!in) return std::nullopt;
    GameReport report;
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        const std::string key = line.substr(0, eq);
        const std::string value = unescape(line.substr(eq + 1));
        if (key == "arg") {
            report.args.push_back(value);
        } else {
            report.values[key] = value;
        }
    }
    // If the game wrote no pid, operator[] inserts an empty value and atoi turns it into 0.
    // report_of then never matches that report.
    report.pid = std::atoi(report.values["pid"].c_str());
    return report;
}

using test_support::process_state;

// A zombie ('Z') or dead ('X') entry counts as not running, because a child that has exited but
// was not reaped still shows up in /proc.
bool running(pid_t pid) {
    const char state = process_state(pid);
    return state != '?' && state != 'Z' && state != 'X';
}

// A line of /proc/<pid>/status, such as "SigBlk".
std::string status_field(pid_t pid, const std::string& field) {
    // If the process is gone, the stream fails to open, the loop never runs, and the result is "".
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        // This is a prefix test at position 0, and it includes the colon, so "SigBlk" matches only
        // its own line.
        if (line.rfind(field + ":", 0) == 0) {
            // Skips the spaces and tabs after the colon. For example, "SigBlk:\t0000000000000000"
            // gives "0000000000000000".
            const auto value = line.find_first_not_of(" \t", field.size() + 1);
            return value == std::string::npos ? "" : line.substr(value);
        }
    }
    return "";
}

// Records the watch's window calls in order. A mutex guards the list because several tests run
// launch_and_watch through std::async, so the calls arrive on another thread.
class RecordingWindow final : public game::MainWindow {
public:
    void minimize() override { add("minimize"); }
    void unminimize() override { add("unminimize"); }
    void show() override { add("show"); }
    void focus() override { add("focus"); }
    // Returns a copy, so a test can compare it while the watch thread keeps appending.
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    void add(const char* call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

// What a start that is not watched, or a watch the game survives, does to the window.
const std::vector<std::string> kMinimizedOnly = {"minimize"};
// The sequence expected after a watched game closed during the watch: the window is minimized at
// the start, then restored, shown and focused in this order.
const std::vector<std::string> kBroughtBack = {"minimize", "unminimize", "show", "focus"};

class Launch : public ::testing::Test {
protected:
    void SetUp() override {
        // Points the launcher code at the temporary root, so every path it resolves lands inside
        // dir_.
        env_.set("VASK_INSTALL_ROOT", root_);
        // Trace level for every target, so that lines() can see info and warn messages from the
        // launcher.
        logging::set_levels(logging::LevelTable(logging::Level::Trace));
        logging::add_sink(sink_);
    }
    void TearDown() override {
        // Logging is reset before any process is killed, so nothing emitted during cleanup reaches
        // the sink.
        logging::clear_sinks();
        logging::set_levels(logging::LevelTable());
        for (pid_t pid : started_) {
            // Only a fake game of this test: an id whose game ended may name another process now.
            std::error_code ec;
            // The /proc exe link gives the resolved path, which is why the prefix below uses the
            // canonical temp dir. A failed read means the process has already gone.
            const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
            if (ec || exe.string().rfind(fs::canonical(dir_.path()).string(), 0) != 0) continue;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);  // ours unless a collector thread or init took it
        }
    }

    // Copies the fake game to `exe` with its configuration beside it.
    static void place_game(const fs::path& exe, const std::string& cfg = "lifetime_ms=60000\n") {
        // Creates the MacOS folder on demand. Overwriting lets the looping tests place the game
        // again into a folder that is already there.
        fs::create_directories(exe.parent_path());
        // A copy rather than a link, so the launcher checks a real file inside the root.
        fs::copy_file(kFakeGame, exe, fs::copy_options::overwrite_existing);
        // The fake game reads its configuration beside itself. With lifetime_ms=60000 it stays up
        // for the length of a test, and with lifetime_ms=0 it exits right after reporting.
        write_file(exe.parent_path() / "fake-game.cfg", cfg);
    }

    // Waits for the report of the game started as `pid` in the folder, and kills it at the end.
    GameReport report_of(std::uint32_t pid, const fs::path& folder) {
        // The pid is recorded before waiting, so TearDown kills the game even if no report ever
        // appears.
        started_.push_back(static_cast<pid_t>(pid));
        std::optional<GameReport> report;
        EXPECT_TRUE(eventually([&] {
            report = read_report(folder);
            // The pid check rejects a report left in the same folder by an earlier start, since
            // looping tests reuse exe_'s folder.
            return report && report->pid == static_cast<pid_t>(pid);
        }));
        // On timeout this returns an empty report, so a later values.at() throws and gtest records
        // it as a failure instead of reading garbage.
        return report.value_or(GameReport{});
    }

    std::vector<std::string> lines(const char* target, spdlog::level::level_enum level) {
        return sink_->messages(target, level);
    }

    // A tree of the fake game with a version marker, and the manifest that describes it.
    static manifest::Manifest place_release(const fs::path& tree_dir, const std::string& version,
                                            const std::string& cfg, std::string root) {
        // The tree root is given relative to the game root: "Zorvane.app" names live_, and
        // "../outside" names root_/outside.
        place_game(tree_dir / "Contents/MacOS/Zorvane", cfg);
        write_file(tree_dir / "version.txt", version);
        manifest::Manifest m;
        m.schema_version = 1;
        m.channel = "alpha";
        // 1.0.0 gets counter 1 and every other version gets counter 2. That 2 is the
        // releaseCounter the hold records after 1.1.0 is rolled back.
        m.release_counter = version == "1.0.0" ? 1 : 2;
        m.expires = "2099-01-01T00:00:00Z";
        m.game_version = version;
        m.build_number = m.release_counter;
        m.commit_sha = "c0ffee";
        m.net_protocol = 1;
        m.min_launcher_version = "0.1.0";
        m.executable_tree.root = std::move(root);
        // A fixed digest of 64 'a' or 'b' characters. Only the per-file entries below are real
        // hashes.
        m.executable_tree.sha256 = std::string(64, version == "1.0.0" ? 'a' : 'b');
        for (const char* path :
             {"Contents/MacOS/Zorvane", "Contents/MacOS/fake-game.cfg", "version.txt"}) {
            manifest::FileEntry entry;
            entry.path = path;
            // The real size and SHA-256 of each of the three files. A retained tree therefore
            // matches its manifest until a test changes one of these files.
            entry.size = fs::file_size(tree_dir / path);
            entry.sha256 = install::hash_file(tree_dir / path).value();
            m.executable_tree.files.push_back(entry);
        }
        return m;
    }

    // 1.0.0 was installed and proved itself; 1.1.0 was installed over it, its tree swapped in
    // with the 1.0.0 tree retained as ".prev". The 1.1.0 game exits as soon as it has started.
    void install_update() {
        // The trees are written straight into place, with no real install. .prev gets a game that
        // lives, and the live tree gets one that exits at once.
        const manifest::Manifest old_release =
            place_release(prev_, "1.0.0", "lifetime_ms=60000\n", "Zorvane.app");
        const manifest::Manifest new_release =
            place_release(live_, "1.1.0", "lifetime_ms=0\n", "Zorvane.app");
        // The order matters. Writing 1.0.0, marking it last good, then writing 1.1.0 is what moves
        // the 1.0.0 manifest into the previous-manifest file that the next assert checks for.
        ASSERT_TRUE(config::write_installed(root_, old_release));
        ASSERT_TRUE(config::set_last_good(root_, "1.0.0"));
        ASSERT_TRUE(config::write_installed(root_, new_release));
        ASSERT_TRUE(fs::exists(root_ / config::kPreviousManifestFile));
    }

    // The sleeper of the watch. With `wait_for_exit_` its first sleep lasts until the started
    // game has exited, so the probe that follows must see it gone; otherwise it sleeps the step.
    game::WatchTiming timing() {
        // With these durations, a game that survives costs 240 / 10 = 24 sleeps, as
        // SurvivingFreshVersionBecomesLastGood expects. The clock always returns kRolledBackAt, so
        // a hold's "since" is predictable. sleeps_ is atomic because the sleeper may run on an
        // async thread.
        return {10ms, 240ms,
                [this](std::chrono::nanoseconds step) {
                    ++sleeps_;
                    if (!wait_for_exit_) return runtime::sleep_for(step);
                    EXPECT_TRUE(eventually([&] {
                        const auto report = read_report(exe_.parent_path());
                        return report && !running(report->pid);
                    }));
                },
                [] { return kRolledBackAt; }};
    }
    // A fixed time in seconds. It appears as "since" in the held-release record and as "now" in
    // the PLAY hold tests.
    static constexpr std::int64_t kRolledBackAt = 1'900'000'000;

    // Records the outcome's pid for TearDown. After a failed launch it returns a default outcome,
    // so the caller's checks fail instead of crashing.
    game::LaunchOutcome watch(const std::vector<std::string>& args = {}) {
        Result<game::LaunchOutcome> outcome = game::launch_and_watch(args, window_, timing());
        EXPECT_TRUE(outcome) << outcome.error();
        if (!outcome) return {};
        started_.push_back(static_cast<pid_t>(outcome->pid));
        return *outcome;
    }

    // Declared first because root_ and the paths after it are initialised from it, in declaration
    // order.
    test_support::TempDir dir_{"launch-test"};
    fs::path root_ = dir_ / "Zorvane";
    fs::path game_root_ = root_ / "game";
    fs::path live_ = game_root_ / "Zorvane.app";
    fs::path prev_ = game_root_ / "Zorvane.app.prev";
    fs::path exe_ = live_ / "Contents/MacOS/Zorvane";
    std::vector<pid_t> started_;
    test_support::ScopedEnv env_;
    std::shared_ptr<test_support::RecordingSink> sink_ =
        std::make_shared<test_support::RecordingSink>();
    RecordingWindow window_;
    std::atomic<int> sleeps_{0};
    // A plain bool, because it is set only before the watch thread starts.
    bool wait_for_exit_ = false;
};

// --- The start ---------------------------------------------------------------------------------

TEST_F(Launch, GameReceivesExactlyItsArgumentsInItsOwnFolderWithNothingInherited) {
    place_game(exe_);
    // A descriptor someone left open across exec, an ignored signal and a blocked one: none of
    // them may reach the game.
    const int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous{};
    ::sigaction(SIGPIPE, &ignore, &previous);
    sigset_t blocked;
    sigset_t previous_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask);

    // An empty list, one flag, and arguments that a shell would split, expand or run: spaces, an
    // empty string, $HOME, separators, a newline and a UTF-8 'ü'. They arrive unchanged only if
    // they are passed as argv directly.
    const std::vector<std::vector<std::string>> argument_lists = {
        {},
        {"--windowed"},
        {"two words", "", "$HOME", "a;b|c && rm -rf x", "line\nbreak", "\xC3\xBC"},
    };
    for (const auto& args : argument_lists) {
        SCOPED_TRACE(args.size());
        Result<std::uint32_t> pid = game::spawn_detached(exe_, args);
        ASSERT_TRUE(pid) << pid.error();
        const GameReport report = report_of(*pid, exe_.parent_path());
        EXPECT_EQ(report.args, args);
        // Compared in canonical form, because the temp dir may be reached through a link, while
        // the game reports its resolved working directory.
        EXPECT_EQ(report.values.at("cwd"), fs::canonical(exe_.parent_path()).string());
        EXPECT_EQ(report.values.at("stdin"), "devnull");
        EXPECT_EQ(report.values.at("stdout"), "devnull");
        EXPECT_EQ(report.values.at("stderr"), "devnull");
        EXPECT_EQ(report.values.at("inherited_fds"), "none");
        EXPECT_EQ(status_field(report.pid, "SigBlk"), "0000000000000000");
        // Signals 1 to 31 only: the C library keeps its own real-time ones ignored.
        EXPECT_EQ(std::stoull(status_field(report.pid, "SigIgn"), nullptr, 16) & 0x7FFFFFFFu, 0u);
        EXPECT_EQ(::getpgid(report.pid), ::getpgrp());  // not moved to a group of its own
    }

    ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    ::sigaction(SIGPIPE, &previous, nullptr);
    ::close(stray);
}

TEST_F(Launch, RefusesWhatItMustNotStart) {
    const fs::path outside = dir_ / "elsewhere/Zorvane";
    const fs::path sibling = dir_ / "Zorvane2/game/Zorvane";  // shares the root's name as a prefix
    place_game(outside);
    place_game(sibling);

    struct Case {
        const char* name;
        std::function<fs::path()> setup;  // gives the executable to start
        std::function<std::string()> message;
    };
    const std::vector<Case> cases = {
        {"missing executable", [&] { return exe_; },
         [&] {
             return "game executable not found at " + exe_.string() +
                    ": No such file or directory (os error 2)";
         }},
        {"dangling link",
         [&] {
             fs::create_symlink(dir_ / "nowhere", exe_);
             return exe_;
         },
         [&] {
             return "game executable not found at " + exe_.string() +
                    ": No such file or directory (os error 2)";
         }},
        {"link to a program outside the root",
         [&] {
             // The link sits inside the root, but the refusal message names the canonical target,
             // which shows that the link is resolved before the containment check.
             fs::create_symlink(outside, exe_);
             return exe_;
         },
         [&] {
             return "refusing to launch " + fs::canonical(outside).string() +
                    ": it is outside the launcher's install root";
         }},
        {"folder whose name merely begins with the root's", [&] { return sibling; },
         [&] {
             return "refusing to launch " + fs::canonical(sibling).string() +
                    ": it is outside the launcher's install root";
         }},
        {"nothing installed",
         [&] {
             // With no root at all, the installation check comes first, even though outside is a
             // real executable.
             fs::remove_all(root_);
             return outside;
         },
         [&] {
             return "nothing is installed at " + root_.string() +
                    ". Install the game before starting it";
         }},
        {"file that is not executable",
         [&] {
             place_game(exe_);
             // Readable but not executable, so the failure comes from the start itself (errno 13)
             // and not from a lookup.
             fs::permissions(exe_, fs::perms(0644));
             return exe_;
         },
         [] { return std::string("could not start the game: Permission denied (os error 13)"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty MacOS folder, so that one case's link or file cannot
        // affect the next.
        fs::remove_all(root_);
        fs::create_directories(exe_.parent_path());
        const fs::path exe = c.setup();
        Result<std::uint32_t> pid = game::spawn_detached(exe, {});
        // Recorded before the assert, so a game started by mistake is still killed in TearDown.
        if (pid) started_.push_back(static_cast<pid_t>(*pid));
        ASSERT_FALSE(pid);
        EXPECT_EQ(pid.error(), c.message());
    }
}

TEST_F(Launch, InstallRootGivenAsALinkStartsTheGameInsideIt) {
    const fs::path real_root = dir_ / "real";
    // Only the real directory holds the game. root_ is a link to it, and the launcher is pointed
    // at the link.
    place_game(real_root / "game/Zorvane.app/Contents/MacOS/Zorvane");
    fs::create_symlink(real_root, root_);

    Result<std::uint32_t> pid = game::launch_game({});
    ASSERT_TRUE(pid) << pid.error();
    const GameReport report =
        report_of(*pid, fs::canonical(real_root) / "game/Zorvane.app/Contents/MacOS");
    EXPECT_EQ(report.values.at("cwd"),
              (fs::canonical(real_root) / "game/Zorvane.app/Contents/MacOS").string());
}

TEST_F(Launch, AnotherCopyIsStartedWhileTheGameRuns) {
    place_game(exe_);
    Result<std::uint32_t> first = game::launch_game({});
    ASSERT_TRUE(first) << first.error();
    report_of(*first, exe_.parent_path());
    // The first start logs nothing at info for the game target.
    EXPECT_TRUE(lines(logging::kGame, spdlog::level::info).empty());

    Result<std::uint32_t> second = game::launch_game({});
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(*second, *first);
    report_of(*second, exe_.parent_path());
    // A second start leaves the first copy running and only logs that another copy was started.
    EXPECT_TRUE(running(static_cast<pid_t>(*first)));
    EXPECT_EQ(lines(logging::kGame, spdlog::level::info),
              std::vector<std::string>{"starting another copy: the game is already running"});
}

TEST_F(Launch, FailedStartIsLoggedAsAWarningWithItsMessage) {
    Result<std::uint32_t> pid = game::launch_game({});
    ASSERT_FALSE(pid);
    // With nothing in place, launch_game reports both places it searched: the game tree and the
    // content tree.
    const std::string expected = "game executable not found. Looked in " + exe_.string() + " and " +
                                 (root_ / "content/Zorvane.app/Contents/MacOS/Zorvane").string();
    EXPECT_EQ(pid.error(), expected);
    EXPECT_EQ(lines(logging::kCore, spdlog::level::warn),
              std::vector<std::string>{"launch failed: " + expected});

    place_game(exe_);
    pid = game::launch_game({});
    ASSERT_TRUE(pid) << pid.error();
    report_of(*pid, exe_.parent_path());
    // A successful start adds no warning, so the count stays at the single one from the failed
    // start.
    EXPECT_EQ(lines(logging::kCore, spdlog::level::warn).size(), 1u);
}

TEST_F(Launch, GameOutlivesTheLauncherThatStartedIt) {
    place_game(exe_);
    // The launcher in a process group of its own, like a program started from a terminal.
    const fs::path out = dir_ / "cmd.out";
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::posix_spawnattr_init(&attributes);
    ::posix_spawnattr_setpgroup(&attributes, 0);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    std::string name = "launch_game";
    // The command runner takes the command name and its JSON arguments as two separate argv
    // entries.
    std::string args = R"({"args":["--from-cmd"]})";
    char* argv[] = {const_cast<char*>(kCommandRunner.c_str()), name.data(), args.data(), nullptr};
    pid_t launcher = -1;
    ASSERT_EQ(
        ::posix_spawn(&launcher, kCommandRunner.c_str(), &actions, &attributes, argv, environ), 0);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    int status = 0;
    // The launcher is reaped before the game is inspected, so the checks below hold after the
    // launcher has ended.
    ASSERT_EQ(::waitpid(launcher, &status, 0), launcher);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(out);

    // The launcher prints the started game's pid on its standard output, which was redirected to
    // cmd.out.
    const pid_t game = std::atoi(read_file(out).c_str());
    ASSERT_GT(game, 0) << read_file(out);
    const GameReport report = report_of(static_cast<std::uint32_t>(game), exe_.parent_path());
    EXPECT_EQ(report.args, std::vector<std::string>{"--from-cmd"});
    // The launcher blocks a signal in all its threads; the game does not inherit that.
    EXPECT_EQ(status_field(game, "SigBlk"), "0000000000000000");
    // It stays in the launcher's process group and keeps running after the launcher has ended.
    EXPECT_EQ(::getpgid(game), launcher);
    EXPECT_TRUE(running(game));
    ::kill(game, SIGKILL);
}

// --- The watch ---------------------------------------------------------------------------------

TEST_F(Launch, SurvivingFreshVersionBecomesLastGood) {
    // The version is installed but never marked last good, which makes it fresh. Its game stays up
    // for the whole watch.
    const manifest::Manifest release =
        place_release(live_, "1.1.0", "lifetime_ms=60000\n", "Zorvane.app");
    ASSERT_TRUE(config::write_installed(root_, release));
    ASSERT_EQ(config::last_good_version(root_), std::nullopt);

    const game::LaunchOutcome outcome = watch({"--first"});
    EXPECT_TRUE(outcome.watched);
    EXPECT_EQ(outcome.rolled_back_to, std::nullopt);
    EXPECT_EQ(outcome.detail, std::nullopt);
    // All 24 sleeps ran, because the game was alive at every probe.
    EXPECT_EQ(sleeps_, 24);
    // Surviving the full watch promotes the running version to last good.
    EXPECT_EQ(config::last_good_version(root_), "1.1.0");
    EXPECT_EQ(window_.calls(), kMinimizedOnly);
    EXPECT_TRUE(running(static_cast<pid_t>(outcome.pid)));
    EXPECT_EQ(report_of(outcome.pid, exe_.parent_path()).args, std::vector<std::string>{"--first"});
}

TEST_F(Launch, VersionThatIsNotFreshIsStartedWithoutAWatch) {
    struct Case {
        const char* name;
        bool installed = false;
    };
    // Both cases start a version that is not fresh: one is already last good, and the other has a
    // bare game with no installed record at all.
    for (const Case c : {Case{.name = "already last-good", .installed = true},
                         Case{.name = "nothing installed"}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root_);
        if (c.installed) {
            ASSERT_TRUE(config::write_installed(
                root_, place_release(live_, "1.1.0", "lifetime_ms=0\n", "Zorvane.app")));
            ASSERT_TRUE(config::set_last_good(root_, "1.1.0"));
        } else {
            place_game(exe_, "lifetime_ms=0\n");
        }
        // Captured so the check below can show that a start without a watch writes no installed
        // state.
        const std::string state_before = read_file(root_ / config::kInstalledFile);
        sleeps_ = 0;
        RecordingWindow window;
        Result<game::LaunchOutcome> outcome = game::launch_and_watch({}, window, timing());
        ASSERT_TRUE(outcome) << outcome.error();
        report_of(outcome->pid, exe_.parent_path());
        // The JSON outcome has exactly four keys. A start without a watch reports null for both
        // rolledBackTo and detail.
        EXPECT_EQ(game::to_json(*outcome).dump(),
                  R"({"pid":)" + std::to_string(outcome->pid) +
                      R"(,"watched":false,"rolledBackTo":null,"detail":null})");
        EXPECT_EQ(sleeps_, 0);
        EXPECT_EQ(window.calls(), kMinimizedOnly);
        EXPECT_EQ(read_file(root_ / config::kInstalledFile), state_before);
    }
}

TEST_F(Launch, UpdateThatClosesAtOnceIsRolledBack) {
    install_update();
    // The first sleep lasts until the 1.1.0 game has exited, so the probe right after it finds the
    // game gone.
    wait_for_exit_ = true;

    const game::LaunchOutcome outcome = watch();
    EXPECT_EQ(game::to_json(outcome).dump(),
              R"({"pid":)" + std::to_string(outcome.pid) +
                  R"(,"watched":true,"rolledBackTo":"1.0.0","detail":"Zorvane 1.1.0 did not )"
                  R"(start, so 1.0.0 was restored. Press PLAY to try again."})");
    // One sleep only: the watch ends at the first probe that finds the game gone.
    EXPECT_EQ(sleeps_, 1);
    EXPECT_EQ(window_.calls(), kBroughtBack);

    // The retained 1.0.0 tree is back in place. Neither the .prev copy nor a .broken tree is left
    // behind.
    EXPECT_EQ(read_file(live_ / "version.txt"), "1.0.0");
    EXPECT_FALSE(fs::exists(prev_));
    EXPECT_FALSE(fs::exists(game_root_ / "Zorvane.app.broken"));
    EXPECT_EQ(config::installed_version(root_), "1.0.0");
    EXPECT_EQ(config::last_good_version(root_), "1.0.0");
    EXPECT_EQ(config::installed_manifest(root_)->game_version, "1.0.0");
    // The previous manifest is used up by the rollback, so a second rollback has nothing to go
    // back to.
    EXPECT_FALSE(fs::exists(root_ / config::kPreviousManifestFile));
    // The release that failed is held back from the next checks.
    EXPECT_EQ(config::held_release(root_),
              (config::HeldRelease{
                  .release_counter = 2, .game_version = "1.1.0", .since = kRolledBackAt}));
    // The record on disk also holds a failures count of 1 for this first rollback. "since" is the
    // time the watch's clock gave.
    EXPECT_EQ(read_file(root_ / config::kHeldReleaseFile),
              R"({"releaseCounter":2,"gameVersion":"1.1.0","failures":1,"since":1900000000})");
    // Neither rollback file is left behind once the rollback has finished.
    EXPECT_FALSE(fs::exists(root_ / config::kRollbackFile));
    EXPECT_FALSE(fs::exists(root_ / config::kRollbackTemporary));
}

TEST_F(Launch, FirstInstallThatClosesAtOnceIsLeftAsItIs) {
    // A single write_installed, with no previous manifest and no .prev tree, so there is nothing
    // to roll back to.
    ASSERT_TRUE(config::write_installed(
        root_, place_release(live_, "1.1.0", "lifetime_ms=0\n", "Zorvane.app")));
    const std::string state_before = read_file(root_ / config::kInstalledFile);
    wait_for_exit_ = true;

    const game::LaunchOutcome outcome = watch();
    EXPECT_TRUE(outcome.watched);
    EXPECT_EQ(outcome.rolled_back_to, std::nullopt);
    EXPECT_EQ(outcome.detail, kClosed);
    EXPECT_EQ(window_.calls(), kBroughtBack);
    // Neither a hold nor a last-good mark is written, so the failed first install stays exactly as
    // it was.
    EXPECT_EQ(read_file(root_ / config::kInstalledFile), state_before);
    EXPECT_EQ(config::last_good_version(root_), std::nullopt);  // the next start is watched again
    EXPECT_EQ(read_file(live_ / "version.txt"), "1.1.0");
    EXPECT_FALSE(fs::exists(root_ / config::kHeldReleaseFile));
}

TEST_F(Launch, RetainedTreeThatCannotBeTrustedIsNotRolledBackTo) {
    struct Case {
        const char* name;
        std::function<void()> spoil;
    };
    // Only the first case creates this folder. The checks at the end of the loop look at it only
    // when it exists.
    const fs::path outside = root_ / "outside";
    const fs::path previous_manifest = root_ / config::kPreviousManifestFile;
    const std::vector<Case> cases = {
        {"installed manifest's tree root leads out of the game root",
         [&] {
             // A tree and a retained copy beside it that would pass every other check.
             manifest::Manifest tampered = *config::installed_manifest(root_);
             // Resolved against the game root, "../outside" names root_/outside. Both trees placed
             // below would pass the file checks, so only the location check refuses them.
             tampered.executable_tree.root = "../outside";
             place_release(outside, "1.1.0", "lifetime_ms=0\n", "../outside");
             place_release(root_ / "outside.prev", "1.0.0", "lifetime_ms=60000\n", "../outside");
             write_file(root_ / config::kInstalledManifestFile, manifest::serialize(tampered));
         }},
        {"retained tree differs from the previous manifest",
         [&] { write_file(prev_ / "version.txt", "something else"); }},
        {"previous manifest missing", [&] { fs::remove(root_ / config::kPreviousManifestFile); }},
        // Read without waiting and only as a regular file within its limit.
        {"previous manifest is a FIFO",
         [&] {
             fs::remove(previous_manifest);
             ASSERT_EQ(::mkfifo(previous_manifest.c_str(), 0600), 0);
         }},
        {"previous manifest is a link to /dev/zero",
         [&] {
             fs::remove(previous_manifest);
             fs::create_symlink("/dev/zero", previous_manifest);
         }},
        {"previous manifest is a folder",
         [&] {
             fs::remove(previous_manifest);
             fs::create_directory(previous_manifest);
         }},
        {"previous manifest is larger than its limit",
         [&] { fs::resize_file(previous_manifest, config::kManifestRecordLimit + 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root_);
        // A fresh root and update for each case, so only that case's single change differs from
        // the rollback that UpdateThatClosesAtOnceIsRolledBack accepts.
        install_update();
        ASSERT_NO_FATAL_FAILURE(c.spoil());
        const std::string state_before = read_file(root_ / config::kInstalledFile);
        const std::string manifest_before = read_file(root_ / config::kInstalledManifestFile);
        wait_for_exit_ = true;

        // Run on another thread, with the result taken through get_unblocking on the previous
        // manifest's path, so the FIFO case cannot hang the test.
        auto watched = std::async(std::launch::async, [&] { return watch(); });
        const game::LaunchOutcome outcome =
            test_support::get_unblocking(watched, previous_manifest);
        EXPECT_TRUE(outcome.watched);
        EXPECT_EQ(outcome.rolled_back_to, std::nullopt);
        EXPECT_EQ(outcome.detail, kClosed);
        EXPECT_EQ(read_file(live_ / "version.txt"), "1.1.0");
        EXPECT_TRUE(fs::exists(prev_));
        // No rollback took place, so the trees, the installed state and the manifest are the same
        // as before, and no hold was written.
        EXPECT_EQ(read_file(root_ / config::kInstalledFile), state_before);
        EXPECT_EQ(read_file(root_ / config::kInstalledManifestFile), manifest_before);
        EXPECT_FALSE(fs::exists(root_ / config::kHeldReleaseFile));
        if (fs::exists(outside)) {
            // The tampered case's trees outside the game root are left untouched, and no .broken
            // copy is made there.
            EXPECT_EQ(read_file(outside / "version.txt"), "1.1.0");
            EXPECT_EQ(read_file(root_ / "outside.prev/version.txt"), "1.0.0");
            EXPECT_FALSE(fs::exists(root_ / "outside.broken"));
        }
    }
}

TEST_F(Launch, RollbackWaitsForARunningInstall) {
    install_update();
    wait_for_exit_ = true;

    // Holds the in-process install lock, so the rollback that follows has to wait for it.
    std::unique_lock install(install::install_lock());
    auto outcome = std::async(std::launch::async,
                              [&] { return game::launch_and_watch({}, window_, timing()); });
    // The window comes back just before the rollback asks for the lock.
    ASSERT_TRUE(eventually([&] { return window_.calls() == kBroughtBack; }));
    // Still unfinished after 100 ms. Meanwhile the .prev tree and the live 1.1.0 tree are
    // untouched.
    EXPECT_EQ(outcome.wait_for(100ms), std::future_status::timeout);
    EXPECT_TRUE(fs::exists(prev_));
    EXPECT_EQ(read_file(live_ / "version.txt"), "1.1.0");

    // Releasing the lock lets the waiting rollback go ahead and restore 1.0.0.
    install.unlock();
    Result<game::LaunchOutcome> done = outcome.get();
    ASSERT_TRUE(done) << done.error();
    started_.push_back(static_cast<pid_t>(done->pid));
    EXPECT_EQ(done->rolled_back_to, "1.0.0");
    EXPECT_EQ(read_file(live_ / "version.txt"), "1.0.0");
}

TEST_F(Launch, RollbackWaitsForAnInstallOfAnotherProcess) {
    install_update();
    wait_for_exit_ = true;

    // The lock is held through a file, by another process, and not through the in-process lock.
    const fs::path lock_file = root_ / "install.lock";
    test_support::LockHolder holder(lock_file);
    ASSERT_TRUE(holder.locked());
    auto outcome = std::async(std::launch::async,
                              [&] { return game::launch_and_watch({}, window_, timing()); });
    // The watch is known to be blocked once a waiter on the lock file can be seen.
    ASSERT_TRUE(eventually([&] { return test_support::someone_waits_for_lock(lock_file); }));
    EXPECT_TRUE(fs::exists(prev_));
    EXPECT_EQ(read_file(live_ / "version.txt"), "1.1.0");

    holder.release();
    Result<game::LaunchOutcome> done = outcome.get();
    ASSERT_TRUE(done) << done.error();
    started_.push_back(static_cast<pid_t>(done->pid));
    EXPECT_EQ(done->rolled_back_to, "1.0.0");
    EXPECT_EQ(read_file(live_ / "version.txt"), "1.0.0");
}

// A hold dated ahead of the clock, or whose time is none, is written back to now by PLAY, so that
// after a clock set ahead and corrected the held release is not held for as long as it was
// ahead. Only when both locks are free at once (PLAY never waits for an install), and only by a
// clock that has been set; the game starts either way.
TEST_F(Launch, PlayWritesAHoldDatedAheadBackToNowWhenTheLockIsFreeAndTheClockIsSet) {
    ASSERT_TRUE(config::write_installed(
        root_, place_release(live_, "1.0.0", "lifetime_ms=60000\n", "Zorvane.app")));
    ASSERT_TRUE(config::set_last_good(root_, "1.0.0"));
    const fs::path lock_file = root_ / install::kLockFile;
    // Builds a hold record that differs only in its "since" value.
    const auto record = [](const std::string& since) {
        return R"({"releaseCounter":2,"gameVersion":"1.1.0","failures":2,"since":)" + since + "}";
    };
    // 500 seconds after the watch's clock reading. from_now is the same record with "since" equal
    // to that reading.
    const std::string ahead = record(std::to_string(kRolledBackAt + 500));
    const std::string from_now = record(std::to_string(kRolledBackAt));
    enum class Busy { None, File, InProcess };
    struct Case {
        const char* name;
        std::string recorded;
        Busy busy = Busy::None;
        std::int64_t now = kRolledBackAt;
        std::string after;
    };
    // One second before the build time, which the cases treat as a clock that has not been set.
    // Nothing is written back then.
    const std::int64_t unset = util::kBuildTime - 1;
    // Traced with now = 1900000000. An ahead value of 1900000500 becomes 1900000000, and so do
    // null and -7. 1899999000 is behind now and is kept. A busy lock, or an unset clock, leaves
    // the record as it was.
    const Case cases[] = {
        {"dated ahead", ahead, Busy::None, kRolledBackAt, from_now},
        {"a time that is null", record("null"), Busy::None, kRolledBackAt, from_now},
        {"a negative time", record("-7"), Busy::None, kRolledBackAt, from_now},
        {"the file lock taken by another process", ahead, Busy::File, kRolledBackAt, ahead},
        {"the lock taken in this process", ahead, Busy::InProcess, kRolledBackAt, ahead},
        {"a clock not set yet", record(std::to_string(util::kBuildTime + 500)), Busy::None, unset,
         record(std::to_string(util::kBuildTime + 500))},
        {"a time that is null, a clock not set yet", record("null"), Busy::None, unset,
         record("null")},
        {"dated behind", record("1899999000"), Busy::None, kRolledBackAt, record("1899999000")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the lock file first means that its existence afterwards shows whether this
        // PLAY, or the holder, created it.
        fs::remove(lock_file);
        write_file(root_ / config::kHeldReleaseFile, c.recorded);
        game::WatchTiming at = timing();
        at.clock = [now = c.now] { return now; };
        const auto play = [&] { return game::launch_and_watch({}, window_, at); };

        // A placeholder error. Every branch below replaces it.
        Result<game::LaunchOutcome> outcome = std::unexpected(std::string("not played"));
        if (c.busy == Busy::File) {
            test_support::LockHolder holder(lock_file);
            ASSERT_TRUE(holder.locked());
            outcome = play();
        } else if (c.busy == Busy::InProcess) {
            std::unique_lock install(install::install_lock());
            // PLAY runs on another thread, so the lock held by this thread is seen as taken, and
            // PLAY does not wait for it.
            outcome = std::async(std::launch::async, play).get();
        } else {
            outcome = play();
        }
        ASSERT_TRUE(outcome) << outcome.error();
        started_.push_back(static_cast<pid_t>(outcome->pid));
        EXPECT_FALSE(outcome->watched);
        EXPECT_EQ(read_file(root_ / config::kHeldReleaseFile), c.after);
        // Nothing to write takes no lock; a lock taken is let go again.
        EXPECT_EQ(fs::exists(lock_file), c.after != c.recorded || c.busy == Busy::File);
        // Whatever PLAY locked, it has released again: the in-process lock can be taken at once.
        std::unique_lock after(install::install_lock(), std::try_to_lock);
        EXPECT_TRUE(after.owns_lock());
    }
}

TEST_F(Launch, StartFailureEndsTheWatchBeforeTheWindowIsTouched) {
    ASSERT_TRUE(config::write_installed(
        root_, place_release(live_, "1.1.0", "lifetime_ms=0\n", "Zorvane.app")));
    // The version is fresh, but its executable is gone, so the start fails before any watch
    // begins.
    fs::remove(exe_);
    RecordingWindow window;
    Result<game::LaunchOutcome> outcome = game::launch_and_watch({}, window, timing());
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().rfind("game executable not found. Looked in ", 0), 0u);
    // No window calls and no sleeps, which shows the start failure ends the call before the window
    // is minimized.
    EXPECT_TRUE(window.calls().empty());
    EXPECT_EQ(sleeps_, 0);
}

// --- Through the dispatcher ----------------------------------------------------------------------

class RecordingHost final : public test_support::WindowlessHost {
public:
    // minimized is atomic because the dispatcher may call into the host from another thread.
    void minimize_main() override { minimized = true; }
    bool is_main_minimized() override { return minimized; }
    std::atomic<bool> minimized{false};
};

// The dispatcher answers through a callback. The promise turns that into a value, and get() blocks
// until the callback runs.
lib::Answer call(lib::AppState& state, std::string_view name, const lib::Json& args) {
    std::promise<lib::Answer> answered;
    auto answer = answered.get_future();
    EXPECT_TRUE(lib::dispatch_command(
        state, name, args, [&](lib::Answer result) { answered.set_value(std::move(result)); }));
    return answer.get();
}

TEST_F(Launch, CommandsStartTheGameAndAnswerThroughTheDispatcher) {
    place_game(exe_);
    RecordingHost host;
    lib::AppState state(host);

    const lib::Answer pid = call(state, "launch_game", {{"args", lib::Json::array({"-a"})}});
    ASSERT_TRUE(pid) << pid.error();
    ASSERT_TRUE(pid->is_number_unsigned());
    EXPECT_EQ(report_of(pid->get<std::uint32_t>(), exe_.parent_path()).args,
              std::vector<std::string>{"-a"});
    // launch_game only starts the game and does not minimize the main window.
    EXPECT_FALSE(host.minimized);

    // Nothing installed, so the version is not fresh and the answer comes without a watch.
    const lib::Answer outcome = call(state, "launch_and_watch", {{"args", lib::Json::array()}});
    ASSERT_TRUE(outcome) << outcome.error();
    report_of((*outcome)["pid"].get<std::uint32_t>(), exe_.parent_path());
    EXPECT_EQ((*outcome)["watched"], false);
    EXPECT_TRUE((*outcome)["rolledBackTo"].is_null());
    EXPECT_TRUE((*outcome)["detail"].is_null());
    // The dispatcher's answer has exactly the four keys that to_json gives.
    EXPECT_EQ(outcome->size(), 4u);
    // launch_and_watch minimizes the main window even when the version is not fresh.
    EXPECT_TRUE(host.minimized);

    fs::remove(exe_);
    // With the executable removed, the failure comes back as the answer's error, with the same
    // message prefix as a direct call.
    const lib::Answer failed = call(state, "launch_and_watch", {{"args", lib::Json::array()}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().rfind("game executable not found. Looked in ", 0), 0u);
}

}  // namespace
