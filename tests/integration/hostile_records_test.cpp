// What stands at the names of the install root's records, through the real commands: a FIFO with
// no writer, a link to an endless device, a folder or a file past the record's limit is read as
// an unreadable record, at once; and the temporaries that killed writers of any record left go
// with the next command that writes one.

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/config.hpp"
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

}  // namespace
