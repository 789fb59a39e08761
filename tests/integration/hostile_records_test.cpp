// What stands at the names of the install root's records, through the real commands: a FIFO with
// no writer, a link to an endless device, a folder or a file past the record's limit is read as
// an unreadable record, at once; and the temporaries that killed writers of any record left go
// with the next command that writes one.

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "src/config.hpp"
#include "src/game/watch.hpp"
#include "src/manifest.hpp"
#include "src/update/check.hpp"
#include "support/blocked_fifo.hpp"
#include "update_harness.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;
using update_test::Answer;
using update_test::Json;
using update_test::noise;

const std::string kExe = "Contents/MacOS/Zorvane";

enum class Planted { Fifo, LinkToZero, Folder, OverLimit };

std::string_view to_string(Planted planted) {
    switch (planted) {
        case Planted::Fifo:
            return "a FIFO";
        case Planted::LinkToZero:
            return "a link to /dev/zero";
        case Planted::Folder:
            return "a folder";
        case Planted::OverLimit:
            return "a file past the limit";
    }
    return "?";
}

void plant(const fs::path& at, Planted planted, std::size_t limit) {
    fs::remove_all(at);
    switch (planted) {
        case Planted::Fifo:
            ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
            break;
        case Planted::LinkToZero:
            fs::create_symlink("/dev/zero", at);
            break;
        case Planted::Folder:
            fs::create_directory(at);
            break;
        case Planted::OverLimit:
            // Sparse: its size alone is past the limit.
            write_file(at, "");
            fs::resize_file(at, limit + 1);
            break;
    }
}

class HostileRecords : public update_test::UpdateTest {
protected:
    void SetUp() override {
        UpdateTest::SetUp();
        publish({.content = {{.path = "data/a.pak", .bytes = noise(3000, 1)}},
                 .tree = {{.path = kExe, .bytes = "#!/bin/sh\nexit 0\n", .executable = true}}});
        ASSERT_NO_FATAL_FAILURE(check_and_install());
    }

    // The command's answer; it must not block on a FIFO at `fifo`.
    Answer answer_of(std::string_view command, const fs::path& fifo) {
        auto answer = start(command);
        return test_support::get_unblocking(answer, fifo);
    }
};

// Each command treats the record as one it cannot read: nothing installed, no hold, no journal,
// no pending manifest; where the command then writes the record, a folder stays in the way.
TEST_F(HostileRecords, ARecordThatIsNoRegularFileOrTooLargeReadsAsUnreadable) {
    const std::string kAnswered = "answered";
    struct Case {
        std::string_view record;
        std::size_t limit;
        std::string_view command;
        std::string answer;  // the error, or what the answer holds
        std::optional<std::string> with_a_folder = std::nullopt;
    };
    const std::string kNotChecked = "no checked release to install: check for updates first";
    const std::string kUnsigned =
        "the checked release has no signature on disk: check for updates again";
    const std::vector<Case> cases = {
        {config::kInstalledFile, config::kRecordLimit, "check_for_update", "install"},
        {config::kInstalledManifestFile, config::kManifestRecordLimit, "repair_install", kAnswered,
         "Is a directory (os error 21)"},
        {update::kPendingManifestFile, config::kManifestRecordLimit, "install_update", kNotChecked},
        {update::kPendingManifestFile, config::kManifestRecordLimit, "repair_install", kNotChecked},
        {update::kPendingSignatureFile, config::kRecordLimit, "install_update", kUnsigned},
        {"journal.json", config::kManifestRecordLimit, "install_update", kAnswered},
        {"journal.json", config::kManifestRecordLimit, "repair_install", kAnswered},
        {config::kHeldReleaseFile, config::kRecordLimit, "check_for_update", "ready"},
        {config::kHeldReleaseFile, config::kRecordLimit, "install_update", kAnswered},
        // No rollback to finish: the locking commands remove what stands there, an empty folder
        // included, and go on.
        {config::kRollbackFile, config::kRecordLimit, "check_for_update", "ready"},
        {config::kRollbackFile, config::kRecordLimit, "install_update", kAnswered},
        {config::kRollbackFile, config::kRecordLimit, "repair_install", kAnswered},
    };
    for (const Case& c : cases) {
        const fs::path at = root_ / c.record;
        const std::optional<std::string> kept =
            fs::exists(at) ? std::optional(read_file(at)) : std::nullopt;
        for (const Planted planted :
             {Planted::Fifo, Planted::LinkToZero, Planted::Folder, Planted::OverLimit}) {
            SCOPED_TRACE(std::string(to_string(planted)) + " at " + std::string(c.record) + ", " +
                         std::string(c.command));
            ASSERT_NO_FATAL_FAILURE(plant(at, planted, c.limit));
            const Answer answer = answer_of(c.command, at);
            const std::string expected =
                planted == Planted::Folder ? c.with_a_folder.value_or(c.answer) : c.answer;
            if (answer) {
                if (c.command == "check_for_update") {
                    EXPECT_EQ(answer->at("state"), expected);
                } else {
                    EXPECT_EQ(kAnswered, expected) << answer->dump();
                    EXPECT_EQ(answer->at("cancelled"), false);
                }
            } else {
                EXPECT_EQ(answer.error(), expected);
            }
            fs::remove_all(at);
            if (kept) write_file(at, *kept);
        }
    }
}

// A kill between a record's temporary and its rename leaves the temporary; whichever record it
// was of, the next command that writes a record removes it once it is a minute old.
TEST_F(HostileRecords, EveryWritingCommandRemovesTheStaleTemporariesOfEveryRecord) {
    const std::vector<std::string> stale = {
        "held-release.json.0123456789abcdef.tmp",
        "installed.json.fedcba9876543210.tmp",
        "installed-manifest.json.00000000000000aa.tmp",
        "installed-manifest.prev.json.1111111111111111.tmp",
        "pending-manifest.json.4242-7.tmp",
    };
    const std::vector<std::string> fresh = {
        "held-release.json.aaaaaaaaaaaaaaaa.tmp",  // a writer at work
        "pending-manifest.json.sig.5-6.tmp",
    };
    for (const std::string_view command :
         {"check_for_update", "install_update", "repair_install"}) {
        SCOPED_TRACE(command);
        const auto aged = [&](const std::string& name, std::chrono::seconds age) {
            write_file(root_ / name, "partial");
            const struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - age.count(), 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / name).c_str(), times, 0), 0);
        };
        for (const std::string& name : stale) ASSERT_NO_FATAL_FAILURE(aged(name, 2h));
        for (const std::string& name : fresh) ASSERT_NO_FATAL_FAILURE(aged(name, 10s));

        const Answer answer = call(command);
        ASSERT_TRUE(answer) << answer.error();
        for (const std::string& name : stale) EXPECT_FALSE(fs::exists(root_ / name)) << name;
        for (const std::string& name : fresh) EXPECT_TRUE(fs::exists(root_ / name)) << name;
    }
}

// Every file below the folder with its bytes, and every link with its target, by path relative to
// it; nothing is followed.
std::map<std::string, std::string> entries_below(const fs::path& folder) {
    std::map<std::string, std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(folder).string();
        if (entry.is_symlink()) {
            out[name] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_regular_file()) {
            out[name] = read_file(entry.path());
        } else if (entry.is_directory()) {
            out[name + "/"] = "";
        }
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

// 1.1.0 installed, 1.2.0 installed over it and proved: "game/Zorvane.app.prev" and
// "installed-manifest.prev.json" are 1.1.0's, as a rollback from 1.2.0 would find them. A player's
// folder with a save lies outside the install root.
class HostileRollbackRecord : public update_test::UpdateTest {
protected:
    void SetUp() override {
        UpdateTest::SetUp();
        for (const auto& [counter, version] : {std::pair{1, "1.1.0"}, std::pair{2, "1.2.0"}}) {
            publish({.info = {.release_counter = static_cast<std::uint64_t>(counter),
                              .game_version = version},
                     .content = {{"data/a.pak", std::string("pack of ") + version}},
                     .tree = {{.path = kExe, .bytes = "#!/bin/sh\nexit 0\n", .executable = true},
                              {.path = "version.txt", .bytes = version}}});
            ASSERT_NO_FATAL_FAILURE(check_and_install());
            ASSERT_TRUE(config::set_last_good(root_, version));
        }
        fs::create_directories(player_ / "Saves");
        write_file(player_ / "Saves" / "save.dat", "progress");
        fs::create_directories(player_ / "Saves.prev");
        write_file(player_ / "Saves.prev" / "old.dat", "older progress");
        readers_ = reader_answers(root_);
    }

    static void use(const fs::path& root) { ::setenv("VASK_INSTALL_ROOT", root.c_str(), 1); }

    // A record as a rollback from 1.2.0 to 1.1.0 writes it, with the fields given.
    std::string record(std::string_view tree, std::string_view installed) const {
        return Json{{"tree", tree},
                    {"installed", installed},
                    {"hold", {{"releaseCounter", 2}, {"gameVersion", "1.2.0"}, {"since", 100}}}}
            .dump();
    }

    std::string restored_text() const {
        const Result<manifest::Manifest> previous =
            manifest::parse(read_file(root_ / config::kPreviousManifestFile));
        EXPECT_TRUE(previous);
        return previous ? config::installed_text(*previous, previous->game_version) : "";
    }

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

    fs::path player_ = install_dir_ / "player";
    std::vector<Json> readers_;
};

// A record that does not fit the install (a tree through a link, a retained tree that is a link,
// an installed text that is no record or names another release, a folder in its place) is no
// rollback: the readers answer as without it and write nothing; PLAY, INSTALL and REPAIR each
// remove it with one Warn line naming it and move, write or delete nothing that it names.
TEST_F(HostileRollbackRecord, ARecordThatDoesNotFitIsNoneAndOnlyItIsRemoved) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& root)> plant;
        bool stays = false;  // what stands at the record's name is left as it is
    };
    const auto put_record = [](const fs::path& root, const std::string& bytes) {
        write_file(root / config::kRollbackFile, bytes);
    };
    const std::vector<Case> cases = {
        {"a tree through a link to the player's folder",
         [&](const fs::path& root) {
             fs::create_directory_symlink(player_, root / "game" / "lnk");
             put_record(root, record("lnk/Saves", restored_text()));
         }},
        {"the retained tree replaced by a link to the player's folder",
         [&](const fs::path& root) {
             fs::remove_all(root / "game" / "Zorvane.app.prev");
             fs::create_directory_symlink(player_ / "Saves", root / "game" / "Zorvane.app.prev");
             put_record(root, record("Zorvane.app", restored_text()));
         }},
        {"an installed text that is no JSON",
         [&](const fs::path& root) { put_record(root, record("Zorvane.app", "not json")); }},
        {"an installed text of the release that failed",
         [&](const fs::path& root) {
             put_record(root, record("Zorvane.app", read_file(root / config::kInstalledFile)));
         }},
        {"a hold that is no hold",
         [&](const fs::path& root) {
             put_record(root, Json{{"tree", "Zorvane.app"},
                                   {"installed", restored_text()},
                                   {"hold", {{"gameVersion", 5}}}}
                                  .dump());
         }},
        {"an empty folder",
         [&](const fs::path& root) { fs::create_directory(root / config::kRollbackFile); }},
        // Never emptied: what is in it is no launcher's.
        {"a folder holding a file",
         [&](const fs::path& root) {
             write_file(root / config::kRollbackFile / "note.txt", "mine");
         },
         true},
    };
    const std::map<std::string, std::string> player = entries_below(player_);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path planted = install_dir_ / ("planted-" + std::to_string(++n));
        fs::copy(root_, planted, fs::copy_options::recursive);
        c.plant(planted);
        const std::map<std::string, std::string> before = entries_below(planted);

        EXPECT_EQ(reader_answers(planted), readers_);
        EXPECT_EQ(entries_below(planted), before);

        std::map<std::string, std::string> expected = before;
        if (!c.stays) {
            expected.erase(std::string(config::kRollbackFile));
            expected.erase(std::string(config::kRollbackFile) + "/");
        }
        const std::vector<std::pair<std::string, std::function<void()>>> commands = {
            {"install_update", [&] { EXPECT_TRUE(call("install_update")); }},
            {"repair_install", [&] { EXPECT_TRUE(call("repair_install")); }},
            {"launch_and_watch",
             [&] {
                 WindowAway window;
                 const Result<game::LaunchOutcome> played = game::launch_and_watch({}, window);
                 ASSERT_TRUE(played) << played.error();
                 EXPECT_FALSE(played->watched);
             }},
        };
        for (const auto& [name, command] : commands) {
            SCOPED_TRACE(name);
            const fs::path root = install_dir_ / ("planted-" + std::to_string(n) + "-" + name);
            fs::copy(planted, root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
            use(root);
            log_->clear();
            command();
            std::vector<std::string> warned;
            for (const auto& line : log_->records()) {
                if (line.level == spdlog::level::warn) warned.push_back(line.message);
            }
            ASSERT_EQ(warned.size(), 1u) << testing::PrintToString(warned);
            EXPECT_TRUE(
                warned[0].starts_with("rollback: " + (root / config::kRollbackFile).string()))
                << warned[0];
            std::map<std::string, std::string> left = entries_below(root);
            // The launch's game wrote nothing; the runs rewrite the pending pair as it was.
            EXPECT_EQ(left, expected);
            EXPECT_EQ(entries_below(player_), player);
        }
    }
}

}  // namespace
