// The rollback after a failed first start, killed at each of its steps: whatever a kill leaves,
// the commands that read the install root see one whole install, the failed release as it was or
// the restored one with its hold, and the commands that hold the install lock make it whole on
// disk. The kill is real: a child process runs the rollback and ends by SIGKILL just before the
// step.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/os.hpp"
#include "src/config.hpp"
#include "src/game/rollback.hpp"
#include "src/game/watch.hpp"
#include "src/install/lock.hpp"
#include "src/manifest.hpp"
#include "support/poll.hpp"
#include "support/proc_state.hpp"
#include "update_harness.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::read_file;
using update_test::Answer;
using update_test::Json;

const std::string kExe = "Contents/MacOS/Zorvane";

// The steps the hook has seen in this process, and the one a kill stops at (-1: none).
std::vector<std::pair<os::DiskStep, std::string>> g_steps;
long g_kill_at = -1;

int on_step(os::DiskStep step, const fs::path& path) {
    if (static_cast<long>(g_steps.size()) == g_kill_at) ::raise(SIGKILL);
    g_steps.emplace_back(step, path.string());
    return 0;
}

// The one rename that fail_once fails, by the end of its target, and the error it gives.
std::string g_fail_rename_of;
int g_fail_with = 0;

int fail_once(os::DiskStep step, const fs::path& path) {
    if (step != os::DiskStep::Rename || g_fail_rename_of.empty() ||
        !path.string().ends_with(g_fail_rename_of)) {
        return 0;
    }
    g_fail_rename_of.clear();
    return g_fail_with;
}

std::string step_name(os::DiskStep step) {
    switch (step) {
        case os::DiskStep::Rename:
            return "rename";
        case os::DiskStep::Unlink:
            return "unlink";
        case os::DiskStep::FileFlush:
            return "file flush";
        case os::DiskStep::FolderFlush:
            return "folder flush";
    }
    return "?";
}

// Every file below the folder with its bytes, by path relative to it.
std::map<std::string, std::string> files_below(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            out[entry.path().lexically_relative(folder).string()] = read_file(entry.path());
        }
    }
    return out;
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        out.insert(entry.path().filename().string());
    }
    return out;
}

class WindowAway final : public game::MainWindow {
public:
    void minimize() override {}
    void unminimize() override {}
    void show() override {}
    void focus() override {}
};

enum class Whole { Failed, Restored };

// 1.1.0 installed and proved, 1.2.0 installed over it and failed once already (its hold, of one
// failure, is in force). Its first start fails again: the rollback to restore 1.1.0 is the one
// killed.
class InterruptedRollback : public update_test::UpdateTest {
protected:
    void SetUp() override {
        UpdateTest::SetUp();
        const std::string game = read_file(ZORVANE_FAKE_GAME);
        ASSERT_FALSE(game.empty());
        const auto tree = [&](const char* version) {
            return std::vector<test_support::SourceFile>{
                {.path = kExe, .bytes = game, .executable = true, .zst = false},
                {.path = "Contents/MacOS/fake-game.cfg", .bytes = "lifetime_ms=0\n"},
                {.path = "version.txt", .bytes = version}};
        };
        publish({.info = {.release_counter = 1, .game_version = "1.1.0"},
                 .content = {{"data/a.pak", "pack of 1.1.0"}},
                 .tree = tree("1.1.0")});
        check_and_install();
        ASSERT_TRUE(config::set_last_good(root_, "1.1.0"));
        publish({.info = {.release_counter = 2, .game_version = "1.2.0"},
                 .content = {{"data/a.pak", "pack of 1.2.0"}},
                 .tree = tree("1.2.0")});
        check_and_install();
        ASSERT_TRUE(config::hold_release(root_, {.release_counter = 2,
                                                 .game_version = "1.2.0",
                                                 .since = static_cast<std::uint64_t>(now_ - 60)}));
        fs::copy(root_, failed_, fs::copy_options::recursive);

        // The rollback run whole, once, to see its steps and what it leaves.
        fs::copy(root_, restored_, fs::copy_options::recursive);
        use(restored_);
        os::set_disk_step_hook(on_step);
        const Result<std::optional<std::string>> rolled = roll_back(restored_);
        os::set_disk_step_hook(nullptr);
        ASSERT_TRUE(rolled) << rolled.error();
        ASSERT_EQ(*rolled, "1.1.0");
        steps_ = std::exchange(g_steps, {});
        ASSERT_EQ(config::held_release(restored_),
                  (config::HeldRelease{.release_counter = 2,
                                       .game_version = "1.2.0",
                                       .failures = 2,
                                       .since = static_cast<std::uint64_t>(now_)}));

        answers_[Whole::Failed] = reader_answers(failed_);
        answers_[Whole::Restored] = reader_answers(restored_);
        ASSERT_NE(answers_[Whole::Failed], answers_[Whole::Restored]);
    }

    void TearDown() override {
        os::set_disk_step_hook(nullptr);
        UpdateTest::TearDown();
    }

    static void use(const fs::path& root) { ::setenv("VASK_INSTALL_ROOT", root.c_str(), 1); }

    Result<std::optional<std::string>> roll_back(const fs::path& root) {
        const Result<install::RootLock> lock = install::lock_install_root(root);
        if (!lock) return std::unexpected(lock.error());
        return game::roll_back_release(root, "1.2.0", now_);
    }

    // Runs the rollback on the root in a child process that is killed just before step `at`.
    void run_killed_at(std::size_t at, const fs::path& root) {
        use(root);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            g_steps.clear();
            g_kill_at = static_cast<long>(at);
            os::set_disk_step_hook(on_step);
            (void)roll_back(root);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the rollback ended before the step";
    }

    // What get_status and check_for_update answer for the root.
    std::vector<Json> reader_answers(const fs::path& root) {
        use(root);
        std::vector<Json> out;
        for (const char* command : {"get_status", "check_for_update"}) {
            const Answer answer = call(command);
            EXPECT_TRUE(answer) << command << ": " << answer.error();
            out.push_back(answer.value_or(Json()));
        }
        return out;
    }

    Result<game::LaunchOutcome> launch(const fs::path& root) {
        use(root);
        const fs::path report = root / "game/Zorvane.app/Contents/MacOS/fake-game.out";
        const game::WatchTiming timing{
            10ms, 240ms,
            [&](std::chrono::nanoseconds) {
                // Until the started game has come and gone.
                EXPECT_TRUE(test_support::eventually([&] {
                    const std::string out = read_file(report);
                    const auto at = out.find("pid=");
                    if (at == std::string::npos) return false;
                    const char state = test_support::process_state(std::atoi(out.c_str() + at + 4));
                    return state == '?' || state == 'Z';
                }));
            },
            [this] { return now_; }};
        WindowAway window;
        return game::launch_and_watch({}, window, timing);
    }

    // The tree, the three state files and the hold are all the one install's, with no leftover
    // beside them.
    void expect_whole(const fs::path& root, Whole whole) {
        const fs::path& model = whole == Whole::Failed ? failed_ : restored_;
        EXPECT_EQ(names_in(root / "game"), names_in(model / "game"));
        EXPECT_EQ(read_file(root / "game/Zorvane.app/version.txt"),
                  whole == Whole::Failed ? "1.2.0" : "1.1.0");
        for (const std::string_view file :
             {config::kInstalledFile, config::kInstalledManifestFile, config::kPreviousManifestFile,
              config::kHeldReleaseFile}) {
            EXPECT_EQ(fs::exists(root / file), fs::exists(model / file)) << file;
            EXPECT_EQ(read_file(root / file), read_file(model / file)) << file;
        }
        for (const std::string& name : names_in(root)) {
            EXPECT_FALSE(name.ends_with(".tmp") || name == config::kRollbackFile) << name;
        }
    }

    const std::int64_t now_ = config::unix_now();
    fs::path failed_ = install_dir_ / "failed";
    fs::path restored_ = install_dir_ / "restored";
    std::vector<std::pair<os::DiskStep, std::string>> steps_;
    std::map<Whole, std::vector<Json>> answers_;
};

TEST_F(InterruptedRollback, EveryKillLeavesOneWholeInstallThatTheLockingCommandsFinish) {
    std::set<os::DiskStep> kinds;
    for (const auto& step : steps_) kinds.insert(step.first);
    EXPECT_EQ(kinds.size(), 4u) << "renames, unlinks, file and folder flushes";

    std::optional<Whole> seen;
    for (std::size_t at = 0; at < steps_.size(); ++at) {
        SCOPED_TRACE("killed before step " + std::to_string(at) + ": " +
                     step_name(steps_[at].first) + " " + steps_[at].second);
        const fs::path killed = install_dir_ / ("killed-" + std::to_string(at));
        fs::copy(failed_, killed, fs::copy_options::recursive);
        ASSERT_NO_FATAL_FAILURE(run_killed_at(at, killed));

        // The readers answer for one whole install and write nothing for the rollback.
        const std::map<std::string, std::string> left = files_below(killed);
        const std::vector<Json> answers = reader_answers(killed);
        const Whole whole = answers == answers_[Whole::Restored] ? Whole::Restored : Whole::Failed;
        EXPECT_EQ(answers, answers_[whole]);
        EXPECT_EQ(files_below(killed), left);
        // Once the restored release is what the readers see, a later kill never takes it back.
        if (seen == Whole::Restored || at + 1 == steps_.size()) {
            EXPECT_EQ(whole, Whole::Restored);
        }
        if (at == 0) {
            EXPECT_EQ(whole, Whole::Failed);
        }
        seen = whole;

        // Each command that takes the install lock leaves that install whole.
        const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> commands = {
            {"install_update", [&](const fs::path&) { EXPECT_TRUE(call("install_update")); }},
            {"repair_install", [&](const fs::path&) { EXPECT_TRUE(call("repair_install")); }},
            {"launch_and_watch",
             [&](const fs::path& root) {
                 const Result<game::LaunchOutcome> launched = launch(root);
                 ASSERT_TRUE(launched) << launched.error();
                 // The failed release is fresh, fails again and is rolled back now.
                 EXPECT_EQ(launched->watched, whole == Whole::Failed);
             }},
        };
        for (const auto& [name, command] : commands) {
            SCOPED_TRACE(name);
            const fs::path root = install_dir_ / ("killed-" + std::to_string(at) + "-" + name);
            fs::copy(killed, root, fs::copy_options::recursive);
            use(root);
            command(root);
            expect_whole(root, name == "launch_and_watch" ? Whole::Restored : whole);
        }
    }
}

// A rollback that fails part-way: before its tree has moved it is given up and the failed release
// stays; after, the next command that takes the install lock finishes it.
TEST_F(InterruptedRollback, AFailureBeforeTheTreeMovedGivesUpAndOneAfterIsFinishedLater) {
    struct Case {
        const char* name;
        std::string rename_of;
        int error;
        std::string message;
        Whole whole;
    };
    const std::vector<Case> cases = {
        {.name = "the retained tree cannot go live",
         .rename_of = "/game/Zorvane.app",
         .error = EIO,
         .message = "rollback failed: io: " + os::error_text(EIO),
         .whole = Whole::Failed},
        {.name = "installed.json cannot be written",
         .rename_of = "/installed.json",
         .error = ENOSPC,
         .message = os::error_text(ENOSPC),
         .whole = Whole::Restored},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = install_dir_ / ("failing-" + std::to_string(++n));
        fs::copy(failed_, root, fs::copy_options::recursive);
        use(root);
        g_fail_rename_of = c.rename_of;
        g_fail_with = c.error;
        os::set_disk_step_hook(fail_once);
        const Result<std::optional<std::string>> rolled = roll_back(root);
        os::set_disk_step_hook(nullptr);
        ASSERT_FALSE(rolled);
        EXPECT_EQ(rolled.error(), c.message);
        EXPECT_EQ(reader_answers(root), answers_[c.whole]);

        use(root);
        EXPECT_TRUE(call("install_update"));
        expect_whole(root, c.whole);
    }
}

// An install of 1.2.0 cut inside its swap, before or after the new tree went live: the next
// install finishes it and keeps 1.1.0's tree as the retained one, so 1.2.0's crashing first start
// still rolls back to 1.1.0.
TEST_F(InterruptedRollback, ASwapCutAtEitherPointStillRetainsTheTreeToRollBackTo) {
    struct Case {
        const char* name;
        bool new_tree_live;
    };
    for (const Case& c : {Case{"the live tree moved aside", false},
                          Case{"the new tree live, the old one aside", true}}) {
        SCOPED_TRACE(c.name);
        const fs::path root = install_dir_ / (c.new_tree_live ? "cut-after" : "cut-before");
        fs::copy(failed_, root, fs::copy_options::recursive);
        // The state files as the cut run found them: 1.1.0 installed and proved, no hold.
        const std::string previous = read_file(root / config::kPreviousManifestFile);
        const Result<manifest::Manifest> installed = manifest::parse(previous);
        ASSERT_TRUE(installed) << installed.error();
        test_support::write_file(root / config::kInstalledManifestFile, previous);
        test_support::write_file(root / config::kInstalledFile,
                                 config::installed_text(*installed, "1.1.0"));
        fs::remove(root / config::kPreviousManifestFile);
        fs::remove(root / config::kHeldReleaseFile);
        const fs::path game = root / "game";
        if (!c.new_tree_live) fs::rename(game / "Zorvane.app", game / "Zorvane.app.new");
        fs::rename(game / "Zorvane.app.prev", game / "Zorvane.app.old");

        use(root);
        const Answer done = call("install_update");
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(names_in(game), (std::set<std::string>{"Zorvane.app", "Zorvane.app.prev"}));
        EXPECT_EQ(read_file(game / "Zorvane.app/version.txt"), "1.2.0");
        EXPECT_EQ(read_file(game / "Zorvane.app.prev/version.txt"), "1.1.0");

        const Result<game::LaunchOutcome> launched = launch(root);
        ASSERT_TRUE(launched) << launched.error();
        EXPECT_EQ(launched->rolled_back_to, "1.1.0");
        EXPECT_EQ(read_file(game / "Zorvane.app/version.txt"), "1.1.0");
        EXPECT_EQ(config::installed_version(root), "1.1.0");
    }
}

// A folder holding something at the record's name is left as it is; the rollback that cannot write
// its record there moves nothing and says which file it could not write.
TEST_F(InterruptedRollback, ARollbackThatCannotWriteItsRecordFailsNamingItAndMovesNothing) {
    const fs::path root = install_dir_ / "record-in-the-way";
    fs::copy(failed_, root, fs::copy_options::recursive);
    test_support::write_file(root / config::kRollbackFile / "note.txt", "mine");

    const Result<game::LaunchOutcome> launched = launch(root);
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error(),
              (root / config::kRollbackFile).string() + ": " + os::error_text(EISDIR));
    EXPECT_EQ(read_file(root / config::kRollbackFile / "note.txt"), "mine");
    EXPECT_EQ(names_in(root / "game"), names_in(failed_ / "game"));
    EXPECT_EQ(read_file(root / "game/Zorvane.app/version.txt"), "1.2.0");
    EXPECT_EQ(read_file(root / "game/Zorvane.app.prev/version.txt"), "1.1.0");
    EXPECT_EQ(config::installed_version(root), "1.2.0");
}

}  // namespace
