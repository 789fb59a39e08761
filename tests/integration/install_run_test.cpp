// Install, update and repair runs end to end: the real dispatcher, a real release server on
// 127.0.0.1 and real install roots. Assertions look at the files, the requests the server saw,
// the events the page received and the log lines.

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/crypto/crypto.hpp"
#include "platform/os/os.hpp"
#include "platform/util/chrono_lite.hpp"
#include "platform/util/clock.hpp"
#include "src/config.hpp"
#include "src/game/watch.hpp"
#include "src/install/content.hpp"
#include "src/install/running.hpp"
#include "src/update/run.hpp"
#include "support/folder_flush.hpp"
#include "support/lock_holder.hpp"
#include "support/poll.hpp"
#include "support/proc_state.hpp"
#include "support/scripted_server.hpp"
#include "update_harness.hpp"

// This is POSIX's process environment. It is passed to posix_spawn so that the started game
// inherits this process's environment.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using test_support::blob_path;
using test_support::eventually;
using test_support::Fault;
namespace fs = std::filesystem;
using test_support::read_file;
using test_support::release_path;
using test_support::with_range;
using test_support::write_file;
using update_test::Answer;
using update_test::Json;
using update_test::noise;
using update_test::progress;
using update_test::UpdateTest;

// The game executable's path inside the app tree. It is used both as a tree file of the releases
// and below game_dir().
const std::string kExe = "Contents/MacOS/Zorvane";

// Gives what fetching a file costs in bytes: the compressed size when the release publishes a
// ".zst" form, otherwise the raw size. A record with zsize 1200 and size 3000 costs 1200. The
// expected doneBytes and totalBytes below are sums of these costs.
std::uint64_t cost(const publish::FileRecord& record) {
    return record.zsize.value_or(record.size);
}

// Looks the path up first in the manifest's content list and then in its tree files, and returns
// the first match. A path that is in neither fails the test without stopping it. The caller then
// gets a static empty record, so it still holds a valid reference.
const publish::FileRecord& record(const publish::Published& release, std::string_view path) {
    for (const auto* list : {&release.manifest.content, &release.manifest.tree_files}) {
        for (const auto& r : *list) {
            if (r.path == path) return r;
        }
    }
    ADD_FAILURE() << "no file " << path << " in the release";
    static const publish::FileRecord none;
    return none;
}

// Returns the inode number from stat(2); two paths with the same number are hard links to one
// file. A failed stat fails the expectation and returns 0.
ino_t inode(const fs::path& path) {
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}

// How a run ended, as its answer tells.
enum class Ended { Completed, Cancelled };

// The hold an answer names: the held release and the end of its hold.
struct Held {
    std::string version;
    std::int64_t until = 0;
};

// Builds the JSON a run answers with, keyed in the order InstallOutcome serializes. Without a
// hold, both hold fields are null. With one, heldUntil is the hold's end in Unix seconds, written
// as RFC 3339 UTC.
Json outcome(Ended ended, std::string version, std::uint64_t done, std::uint64_t total,
             const std::optional<Held>& held = std::nullopt) {
    return Json{
        {"cancelled", ended == Ended::Cancelled},
        {"version", std::move(version)},
        {"doneBytes", done},
        {"totalBytes", total},
        {"heldVersion", held ? Json(held->version) : Json(nullptr)},
        {"heldUntil", held ? Json(chrono_lite::format_rfc3339_utc(held->until)) : Json(nullptr)}};
}

TEST(InstallOutcomeJson, KeepsDeclarationOrderAndWritesNulls) {
    update::InstallOutcome outcome{
        .cancelled = true, .version = "1.2.0", .done_bytes = 5, .total_bytes = 9};
    // ordered_json keeps insertion order, so comparing the dump checks the field order as well as
    // the values.
    EXPECT_EQ(nlohmann::ordered_json(outcome).dump(),
              R"({"cancelled":true,"version":"1.2.0","doneBytes":5,"totalBytes":9,)"
              R"("heldVersion":null,"heldUntil":null})");
    outcome.held_version = "1.3.0";
    outcome.held_until = "2026-12-18T08:37:52Z";
    // Only the tail is compared, to check that the held fields follow totalBytes.
    EXPECT_TRUE(nlohmann::ordered_json(outcome).dump().ends_with(
        R"("totalBytes":9,"heldVersion":"1.3.0","heldUntil":"2026-12-18T08:37:52Z"})"));
}

TEST(VerificationDiagnosis, SaysWhetherTheStagedBlobIsMissingWrongOrRight) {
    test_support::TempDir staging("zorvane-staging");
    const std::string right = "the expected bytes";
    const std::string hash = crypto::sha256_hex(right);
    const auto mismatch = install::InstallError::hash_mismatch("Contents/MacOS/Zorvane", hash,
                                                               crypto::sha256_hex("other"));
    // The staged blob is named by the manifest's hash inside the staging folder, and the diagnosis
    // depends on it. If it is absent, the mismatched file came from the installed copy. If it
    // holds other bytes, the download itself is wrong. If it is correct, the copy onto disk
    // differs. Errors that are not hash mismatches get no diagnosis.
    const fs::path staged = staging.path() / hash;

    EXPECT_EQ(update::verification_diagnosis(mismatch, staging.path()),
              " (Contents/MacOS/Zorvane was reused from the copy already installed: it hashed "
              "correctly during assembly and differs now, so something on this machine is "
              "rewriting it; try REPAIR, which re-downloads it instead)");

    write_file(staged, "rotten bytes");
    EXPECT_EQ(update::verification_diagnosis(mismatch, staging.path()),
              " (the STAGED DOWNLOAD is itself wrong: " + staged.string() + " hashes to " +
                  crypto::sha256_hex("rotten bytes") +
                  "; delete the install folder and reinstall)");

    write_file(staged, right);
    EXPECT_EQ(update::verification_diagnosis(mismatch, staging.path()),
              " (the staged download is CORRECT, so the copy onto disk came out different; "
              "suspect the filesystem, disk, or security software rewriting files)");

    EXPECT_EQ(
        update::verification_diagnosis(install::InstallError::io("disk on fire"), staging.path()),
        "");
}

// These run tests are built on the update harness. They read the events the host received, the
// answers of the commands they call, and what the release server saw.
class InstallRun : public UpdateTest {
protected:
    // Downloading events split into blob starts (the first event naming a blob) and byte events.
    struct Downloading {
        std::vector<Json> starts;
        std::vector<update_test::RecordedEvent> bytes;
    };
    // Walks the host's events in order and keeps only the downloading ones. An event whose
    // "current" differs from the previous downloading event's is a blob start, and every other one
    // is a byte event. Events a, a, b, b, b give the starts [a, b] and three byte events. If a
    // path came back after another blob, it would count as a new start.
    Downloading downloading() const {
        Downloading out;
        std::string current;
        for (const auto& e : host_.events()) {
            if (e.payload.at("phase") != "downloading") continue;
            if (e.payload.at("current") != current) {
                current = e.payload.at("current").get<std::string>();
                out.starts.push_back(e.payload);
            } else {
                out.bytes.push_back(e);
            }
        }
        return out;
    }
    // Whether an event of the download of `path` counted more than `bytes` done.
    bool progressed_past(const std::string& path, std::uint64_t bytes) const {
        // doneBytes is the run's count so far, read as an unsigned number, and only events naming
        // `path` count.
        return std::ranges::any_of(progress_events(), [&](const Json& e) {
            return e.at("current") == path && e.at("doneBytes").get<std::uint64_t>() > bytes;
        });
    }
    // Installs the checked release with `slow` dripping in and pauses it once more than `past`
    // bytes have counted; the paused answer. The drip stays until the caller clears it.
    Answer install_paused_within(const publish::FileRecord& slow, std::uint64_t past) {
        // 4096 bytes every 20 ms keeps the slow blob going long enough for the pause to land
        // inside it.
        server_->add_fault(blob_path(slow.sha256), Fault::drip(4096, 20ms));
        auto answer = start("install_update");
        EXPECT_TRUE(eventually([&] { return progressed_past(slow.path, past); }));
        // The pause is the shared cancel flag, and the run answers with an outcome instead of
        // failing.
        state_.cancel->value.store(true);
        return wait(answer);
    }
    // Returns the progress events of the installing phase, in the order received.
    std::vector<Json> installing() const {
        std::vector<Json> out;
        for (const auto& e : progress_events()) {
            if (e.at("phase") == "installing") out.push_back(e);
        }
        return out;
    }
};

// A first install that meets each way a blob arrives: a missing ".zst" (fetched raw), a blob
// published raw only, one blob shared by two files and a slow blob that spreads the byte events
// over about half a second.
class FirstInstall : public InstallRun {
protected:
    // Publishes the release, checks, plants the faults and runs the install.
    void install() {
        // ASSERT_NO_FATAL_FAILURE ends the test when a helper's fatal assertion fails, which a
        // plain call would not do.
        ASSERT_NO_FATAL_FAILURE(prepare());
        ASSERT_NO_FATAL_FAILURE(run_install());
    }

    // Publishes the release, checks and plants the faults.
    void prepare() {
        // data/shared-1.pak and data/shared-2.pak have the same bytes, and so the same hash.
        // data/plain.txt and data/slow.pak are published raw only. data/nozst.pak has a ".zst"
        // form, which is made to answer 404 below.
        release_ =
            publish({.content = {{.path = "data/nozst.pak", .bytes = noise(3000, 3)},
                                 {.path = "data/plain.txt", .bytes = "plain text\n", .zst = false},
                                 {.path = "data/shared-1.pak", .bytes = shared_},
                                 {.path = "data/shared-2.pak", .bytes = shared_},
                                 {.path = "data/slow.pak", .bytes = slow_, .zst = false}},
                     .tree = {{.path = kExe, .bytes = "#!/bin/sh\nexit 0\n", .executable = true},
                              {.path = "Contents/Resources/icon.dat", .bytes = noise(2000, 4)}}});
        // The check leaves a checked release to install. Its requests are then forgotten, so the
        // expectations and request counts cover the install only.
        ASSERT_TRUE(call("check_for_update"));
        server_->clear_requests();
        // The ".zst" form of the nozst blob answers 404, which sends the install on to its raw
        // form.
        server_->add_fault(blob_path(file("data/nozst.pak").sha256, true), Fault::status_code(404));
        // About half a second of steady trickle, so that byte events are limited by time.
        server_->add_fault(blob_path(file("data/slow.pak").sha256), Fault::drip(2048, 10ms));
    }

    void run_install() {
        // The run's wall time is kept because the number of byte events is bounded by it.
        const auto started = std::chrono::steady_clock::now();
        answer_ = call("install_update");
        run_time_ = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(answer_) << answer_.error();
    }

    const publish::FileRecord& file(std::string_view path) const { return record(release_, path); }
    // The files in the order they are fetched.
    std::vector<const publish::FileRecord*> in_fetch_order() const {
        std::vector<const publish::FileRecord*> out;
        // shared-2.pak is absent from the list because its blob is fetched once, for shared-1.pak.
        // The content comes before the tree.
        for (const auto* path : {"data/nozst.pak", "data/plain.txt", "data/shared-1.pak",
                                 "data/slow.pak", kExe.c_str(), "Contents/Resources/icon.dat"}) {
            out.push_back(&file(path));
        }
        return out;
    }
    // The run's total: every blob once, each at its cost.
    std::uint64_t total_bytes() const {
        std::uint64_t sum = 0;
        for (const auto* r : in_fetch_order()) sum += cost(*r);
        return sum;
    }

    const std::string shared_ = noise(5000, 1);
    // slow_ is 96 KiB, or 98,304 bytes. At 2048 bytes every 10 ms that is 48 pieces, about half a
    // second.
    const std::string slow_ = noise(96 * 1024, 2);
    publish::Published release_;
    Answer answer_;
    std::chrono::steady_clock::duration run_time_{};
};

TEST_F(FirstInstall, AnswersWithTheVersionAndEveryByteDone) {
    ASSERT_NO_FATAL_FAILURE(install());
    // A completed first install answers with version 1.0.0 and doneBytes equal to totalBytes.
    EXPECT_EQ(*answer_, outcome(Ended::Completed, "1.0.0", total_bytes(), total_bytes()));
}

TEST_F(FirstInstall, FetchesTheSharedBlobOnceAndTheRawBlobAfterAMissingZst) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    const auto& nozst = file("data/nozst.pak");
    const auto& plain = file("data/plain.txt");
    const auto& shared1 = file("data/shared-1.pak");
    const auto& slow_record = file("data/slow.pak");
    const auto& exe = file(kExe);
    const auto& icon = file("Contents/Resources/icon.dat");
    // The shared blob once; the missing ".zst" followed by the raw blob.
    const auto expected = server_->expect(
        {{blob_path(nozst.sha256, true), blob_path(nozst.sha256), blob_path(plain.sha256),
          blob_path(shared1.sha256, true), blob_path(slow_record.sha256),
          blob_path(exe.sha256, true), blob_path(icon.sha256, true)}});
    // The expectation lists seven requests. The nozst ".zst" form comes first and then its raw
    // form. plain.txt and slow.pak are asked for raw, and the rest by their ".zst" forms.
    // data/shared-2.pak adds none.
    ASSERT_NO_FATAL_FAILURE(run_install());
    // The warning names the ".zst" URL of the blob, written as its raw URL with ".zst" added.
    EXPECT_TRUE(log_->contains(
        "[zorvane::install][WARN] install: " + server_->url(blob_path(nozst.sha256)) +
        ".zst is missing; downloading the raw blob"));
}

TEST_F(FirstInstall, BlobStartsCarryTheCountSoFarAndInstallingEventsFollowAtTheTotal) {
    ASSERT_NO_FATAL_FAILURE(install());
    const std::uint64_t total = total_bytes();
    // The missing ".zst" was counted through its raw size.
    std::uint64_t done = 0;
    // Each blob start carries the count done before that blob, with its percent of the total.
    // nozst.pak advances the count by its raw size, since it was fetched raw.
    std::vector<Json> expected_starts;
    for (const auto* r : in_fetch_order()) {
        const auto p = update::percent(done, total);
        expected_starts.push_back(progress(done, total, p, r->path, "downloading"));
        done += r == &file("data/nozst.pak") ? r->size : cost(*r);
    }
    EXPECT_EQ(downloading().starts, expected_starts);
    // After the last byte, the three installing steps report the total as done at 100 percent.
    EXPECT_EQ(installing(), (std::vector<Json>{
                                progress(total, total, 100, "applying the update", "installing"),
                                progress(total, total, 100, "assembling Zorvane.app", "installing"),
                                progress(total, total, 100, "replacing the game", "installing"),
                            }));
}

TEST_F(FirstInstall, ByteEventsComeAtMostOncePerHundredMilliseconds) {
    ASSERT_NO_FATAL_FAILURE(install());
    // Counted against the run's whole time, as the instants of receipt lag the run's own clock
    // readings by however long the machine takes (the spacing itself is held with an injected
    // clock in the unit test).
    const Downloading events = downloading();
    // At least two byte events show that the slow blob produced events spread over time.
    ASSERT_GE(events.bytes.size(), 2u);
    // The bound is one event per whole 100 ms of run time, plus one: a 640 ms run allows at most
    // 7.
    EXPECT_LE(events.bytes.size(), static_cast<std::size_t>(run_time_ / 100ms) + 1)
        << "in " << std::chrono::duration_cast<std::chrono::milliseconds>(run_time_).count()
        << " ms";
    for (const auto& e : events.bytes) {
        EXPECT_LE(e.payload.at("percent").get<int>(), 100);
        // Each byte event carries the run's total.
        EXPECT_EQ(e.payload.at("totalBytes"), total_bytes());
    }
}

TEST_F(FirstInstall, LeavesTheFilesTheTreeAndTheInstalledStateOfTheRelease) {
    ASSERT_NO_FATAL_FAILURE(install());
    const auto content = root_ / "content";
    EXPECT_EQ(read_file(content / "data/shared-1.pak"), shared_);
    EXPECT_EQ(read_file(content / "data/shared-2.pak"), shared_);
    EXPECT_EQ(read_file(content / "data/slow.pak"), slow_);
    EXPECT_EQ(read_file(content / "data/plain.txt"), "plain text\n");
    EXPECT_EQ(read_file(game_dir() / kExe), "#!/bin/sh\nexit 0\n");
    // The executable tree file lands with mode 0755.
    EXPECT_EQ(fs::status(game_dir() / kExe).permissions() & fs::perms::all, fs::perms(0755));
    // A first install retains no previous tree, and it leaves no half-made ".new" tree, no staging
    // folder and no journal behind.
    EXPECT_FALSE(fs::exists(root_ / "game" / "Zorvane.app.prev"));
    EXPECT_FALSE(fs::exists(root_ / "game" / "Zorvane.app.new"));
    EXPECT_FALSE(fs::exists(root_ / "staging"));
    EXPECT_FALSE(fs::exists(root_ / "journal.json"));
    EXPECT_EQ(config::installed_version(root_), "1.0.0");
    // The installed state names the release's version and the hash of its tree.
    EXPECT_EQ(config::installed_tree_sha(root_), release_.manifest.tree_sha256);
    EXPECT_TRUE(log_->contains("[zorvane::update][INFO] install: complete, now at 1.0.0 (" +
                               std::to_string(total_bytes()) + " bytes fetched)"));
}

TEST_F(InstallRun, PauseKeepsThePartialBlobAndTheNextRunResumesIt) {
    // a and c are 8000 bytes and b is 256 KiB, all published raw, so the pause lands inside b
    // after a has been staged whole.
    const std::string a = noise(8000, 5);
    const std::string b = noise(256 * 1024, 6);
    const std::string c = noise(8000, 7);
    const auto release = publish({.content = {{.path = "a.bin", .bytes = a, .zst = false},
                                              {.path = "b.bin", .bytes = b, .zst = false},
                                              {.path = "c.bin", .bytes = c, .zst = false}}});
    const auto& rb = record(release, "b.bin");
    ASSERT_TRUE(call("check_for_update"));
    // Pause once part of b has arrived.
    const Answer paused = install_paused_within(rb, a.size());
    ASSERT_TRUE(paused) << paused.error();

    // A partial download is kept under the blob's hash with ".part" appended.
    const fs::path part = root_ / "staging" / (rb.sha256 + ".part");
    ASSERT_TRUE(fs::exists(part));
    const std::uint64_t kept = fs::file_size(part);
    ASSERT_GT(kept, 0u);
    ASSERT_LT(kept, b.size());
    const std::uint64_t total = a.size() + b.size() + c.size();
    // A paused run answers cancelled, with doneBytes as a's size plus the kept part of b, out of
    // the total of all three files.
    EXPECT_EQ(*paused, outcome(Ended::Cancelled, "1.0.0", a.size() + kept, total));
    // The journal records the staging phase, the release's counter and version, and a's hash as
    // its only finished blob.
    EXPECT_EQ(read_file(root_ / "journal.json"),
              "{\n"
              "  \"phase\": \"staging\",\n"
              "  \"release_counter\": 1,\n"
              "  \"game_version\": \"1.0.0\",\n"
              "  \"done\": [\n"
              "    \"" +
                  record(release, "a.bin").sha256 +
                  "\"\n"
                  "  ]\n"
                  "}");
    // Nothing is installed while staging is under way: there is no content folder and no installed
    // version.
    EXPECT_FALSE(fs::exists(root_ / "content"));
    EXPECT_EQ(config::installed_version(root_), std::nullopt);

    // Resume: the flag is cleared by the new run, b continues where it stopped.
    server_->clear_faults();
    // a was staged and verified already: reused without a request.
    const auto expected =
        server_->expect({{with_range(blob_path(rb.sha256), "bytes=" + std::to_string(kept) + "-"),
                          blob_path(record(release, "c.bin").sha256)}});
    const Answer resumed = call("install_update");
    ASSERT_TRUE(resumed) << resumed.error();
    EXPECT_EQ(*resumed, outcome(Ended::Completed, "1.0.0", total, total));
    EXPECT_EQ(read_file(root_ / "content" / "b.bin"), b);
    EXPECT_FALSE(fs::exists(root_ / "journal.json"));
}

// A paused update that a newer release replaced is named by nothing once that release is in: its
// staged blobs go with the completed run, not only the run's own.
TEST_F(InstallRun, CompletedRunClearsAPausedDownloadOfAReleaseNoLongerChecked) {
    const std::string small = noise(8000, 50);
    const std::string big = noise(256 * 1024, 51);
    // The paused release, 1.1.0, leaves its small blob staged whole and its big blob as a ".part".
    const auto paused_release =
        publish({.info = {.game_version = "1.1.0"},
                 .content = {{.path = "data/1-small.bin", .bytes = small, .zst = false},
                             {.path = "data/2-big.bin", .bytes = big, .zst = false}}});
    const auto& rbig = record(paused_release, "data/2-big.bin");
    ASSERT_TRUE(call("check_for_update"));
    const Answer paused = install_paused_within(rbig, small.size());
    ASSERT_TRUE(paused) << paused.error();
    ASSERT_TRUE(paused->at("cancelled").get<bool>());
    server_->clear_faults();
    ASSERT_TRUE(fs::exists(root_ / "staging" / record(paused_release, "data/1-small.bin").sha256));
    ASSERT_TRUE(fs::exists(root_ / "staging" / (rbig.sha256 + ".part")));

    // A newer release, counter 2 at 1.2.0, replaces the paused one in the check. Its completed
    // install removes the whole staging folder and the journal, 1.1.0's blobs included.
    publish({.info = {.release_counter = 2, .game_version = "1.2.0"},
             .content = {{"data/a.pak", "pack of 1.2.0"}}});
    check_and_install();
    EXPECT_EQ(config::installed_version(root_), "1.2.0");
    EXPECT_FALSE(fs::exists(root_ / "staging"));
    EXPECT_FALSE(fs::exists(root_ / "journal.json"));
}

TEST_F(InstallRun, UpdateFetchesOnlyTheChangedTreeFileAndLinksTheRest) {
    publish({.content = {{"data/a.pak", "content"}},
             .tree = {{.path = kExe, .bytes = "#!/bin/sh\n", .executable = true},
                      {.path = "Contents/Resources/one.dat", .bytes = noise(4000, 8)},
                      {.path = "Contents/Resources/two.dat", .bytes = noise(4000, 9)}}});
    check_and_install();
    // The second release changes only two.dat. The executable and one.dat keep the same bytes as
    // before.
    const auto second =
        publish({.info = {.release_counter = 2, .game_version = "2.0.0"},
                 .content = {{"data/a.pak", "content"}},
                 .tree = {{.path = kExe, .bytes = "#!/bin/sh\n", .executable = true},
                          {.path = "Contents/Resources/one.dat", .bytes = noise(4000, 8)},
                          {.path = "Contents/Resources/two.dat", .bytes = noise(4000, 10)}}});
    const auto& two = record(second, "Contents/Resources/two.dat");
    ASSERT_TRUE(call("check_for_update"));
    // Only two.dat's ".zst" form is fetched, so the answer's done and total are its cost alone.
    const auto expected = server_->expect({{blob_path(two.sha256, true)}});

    const Answer answer = call("install_update");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, outcome(Ended::Completed, "2.0.0", cost(two), cost(two)));

    // The swap keeps the former tree as Zorvane.app.prev.
    const fs::path prev = root_ / "game" / "Zorvane.app.prev";
    EXPECT_EQ(read_file(game_dir() / two.path), noise(4000, 10));
    EXPECT_EQ(read_file(prev / two.path), noise(4000, 9));
    // Unchanged tree files are hard links to the retained tree's files, not copies.
    for (const std::string& path : {kExe, std::string("Contents/Resources/one.dat")}) {
        EXPECT_EQ(inode(game_dir() / path), inode(prev / path)) << path;
    }
    EXPECT_EQ(config::installed_version(root_), "2.0.0");
    EXPECT_EQ(config::installed_tree_sha(root_), second.manifest.tree_sha256);
}

TEST_F(InstallRun, RunningGameIsRefusedBeforeAnythingIsWritten) {
    // ZORVANE_FAKE_GAME is the helper game binary. Its bytes are published as the executable, so
    // that starting the installed copy runs a real process.
    const std::string game = read_file(ZORVANE_FAKE_GAME);
    ASSERT_FALSE(game.empty());
    publish({.content = {{"data/a.pak", "one"}},
             .tree = {{.path = kExe, .bytes = game, .executable = true, .zst = false}}});
    check_and_install();
    publish({.info = {.release_counter = 2, .game_version = "2.0.0"},
             .content = {{"data/a.pak", "two"}},
             .tree = {{.path = kExe, .bytes = game, .executable = true, .zst = false}}});
    ASSERT_TRUE(call("check_for_update"));

    // Starts the installed executable itself, so the check for a running game sees a process at
    // the game's own path.
    const std::string exe = (game_dir() / kExe).string();
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ), 0);
    // Kills and reaps the game when the test's scope ends, and that includes the early returns of
    // failed ASSERTs.
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } reaper{pid};
    // The refusal below only means something once the running game is detected.
    ASSERT_TRUE(eventually([] { return install::game_is_running(); }));

    const std::string installed = read_file(root_ / "installed.json");
    // An empty expectation: the refused install must send no request.
    const auto nothing = server_->expect({});
    const Answer answer = call("install_update");
    ASSERT_FALSE(answer);
    const std::string message = "Zorvane is running. Close it before installing an update.";
    EXPECT_EQ(answer.error(), message);
    EXPECT_TRUE(log_->contains("[zorvane::update][WARN] install refused: the game is running"));
    EXPECT_TRUE(log_->contains("[zorvane][WARN] install failed: " + message));
    // The installed state, the content, the journal and the staging folder are all as they were
    // before the call.
    EXPECT_EQ(read_file(root_ / "installed.json"), installed);
    EXPECT_EQ(read_file(root_ / "content" / "data/a.pak"), "one");
    EXPECT_FALSE(fs::exists(root_ / "journal.json"));
    EXPECT_FALSE(fs::exists(root_ / "staging"));
}

TEST_F(InstallRun, HashMismatchLeavesContentAndInstalledStateUnchanged) {
    publish({.content = {{.path = "data/a.pak", .bytes = "first version", .zst = false}}});
    check_and_install();
    const auto second =
        publish({.info = {.release_counter = 2, .game_version = "2.0.0"},
                 .content = {{.path = "data/a.pak", .bytes = "second version", .zst = false}}});
    const auto& changed = record(second, "data/a.pak");
    ASSERT_TRUE(call("check_for_update"));
    // wrong_bytes replaces the new blob with "tampered", whose hash differs from the manifest's.
    server_->add_fault(blob_path(changed.sha256), Fault::wrong_bytes("tampered"));

    const Answer answer = call("install_update");
    ASSERT_FALSE(answer);
    // The error names the file, the manifest's hash and the hash of the bytes received. The log
    // line adds the blob's hash and says the fetch failed.
    const std::string message = "hash mismatch for data/a.pak: manifest says " + changed.sha256 +
                                ", downloaded bytes are " + crypto::sha256_hex("tampered");
    EXPECT_EQ(answer.error(), message);
    EXPECT_TRUE(log_->contains("[zorvane::update][ERROR] install: fetching data/a.pak (" +
                               changed.sha256 + ") failed: " + message));
    EXPECT_TRUE(log_->contains("[zorvane][WARN] install failed: " + message));
    EXPECT_EQ(read_file(root_ / "content" / "data/a.pak"), "first version");
    EXPECT_EQ(config::installed_version(root_), "1.0.0");
    // The journal is kept with no finished blob, and the rejected blob is not left staged.
    EXPECT_NE(read_file(root_ / "journal.json").find("\"done\": []"), std::string::npos);
    EXPECT_FALSE(fs::exists(root_ / "staging" / changed.sha256));
}

TEST_F(InstallRun, DiskCheckNeedsTwiceTheUncompressedSize) {
    // 3 << 20 is 3 MiB, or 3,145,728 bytes. With the 100,000-byte file the sum is 3,245,728, and
    // the need is twice that, 6,491,456 bytes, which >> 20 shows as 6 MB.
    const std::string big(3 << 20, 'z');
    const auto release =
        publish({.content = {{"big.bin", big}, {"small.bin", noise(100'000, 11)}}});
    const std::uint64_t sum = big.size() + 100'000;
    const std::uint64_t need = 2 * sum;

    struct Case {
        const char* name;
        std::optional<std::uint64_t> free;
        bool installs = false;
    };
    // One and a half times the sum (4,868,592 bytes) and one byte short both fail. Exactly the
    // need and an unknown free space (nullopt) both install.
    const Case cases[] = {
        {.name = "one and a half times", .free = sum + sum / 2},
        {.name = "one byte short", .free = need - 1},
        {.name = "exactly enough", .free = need, .installs = true},
        {.name = "volume unknown", .free = std::nullopt, .installs = true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh install root through the environment, so one case's checked
        // release and install do not reach the next.
        const fs::path root = install_dir_ / ("case-" + std::to_string(++n));
        ::setenv("VASK_INSTALL_ROOT", root.c_str(), 1);
        ASSERT_TRUE(call("check_for_update"));
        std::atomic<bool> cancel{false};
        update::RunOptions options;
        // The injected free-space query must be asked about the install root, and it answers with
        // the case's value.
        options.free_space = [&](const fs::path& path) {
            EXPECT_EQ(path, root);
            return c.free;
        };
        const auto result = update::run([](const update::ProgressEvent&) {}, cancel,
                                        update::Verify::IfStale, options);
        if (c.installs) {
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(read_file(root / "content" / "big.bin"), big);
        } else {
            ASSERT_FALSE(result);
            // Both figures are truncated to whole MiB by >> 20, so one byte short reads "6 MB
            // required, 6 MB free".
            EXPECT_EQ(result.error(), "not enough disk space: " + std::to_string(need >> 20) +
                                          " MB required, " + std::to_string(*c.free >> 20) +
                                          " MB free");
            // A refused run writes neither a journal nor a staging folder.
            EXPECT_FALSE(fs::exists(root / "journal.json"));
            EXPECT_FALSE(fs::exists(root / "staging"));
        }
    }
    (void)release;
}

TEST_F(InstallRun, DiskNeedSaturatesInsteadOfWrapping) {
    // Two entries of 2^63 bytes each: a wrapping sum would be 0 and pass any check.
    const auto release = publish({.content = {{.path = "a.bin", .bytes = "a", .zst = false},
                                              {.path = "b.bin", .bytes = "b", .zst = false}}});
    Json body = Json::parse(release.body);
    // Every content entry's size becomes 2^63 in the served manifest, so the two entries together
    // reach 2^64.
    for (auto& entry : body.at("content")) entry["size"] = std::uint64_t{1} << 63;
    ASSERT_TRUE(fixture_.write_manifest(body.dump(2)));
    ASSERT_TRUE(call("check_for_update"));

    std::atomic<bool> cancel{false};
    update::RunOptions options;
    options.free_space = [](const fs::path&) { return std::uint64_t{1} << 40; };
    const auto result =
        update::run([](const update::ProgressEvent&) {}, cancel, update::Verify::IfStale, options);
    ASSERT_FALSE(result);
    // The need saturates at the largest uint64, which is shown as 2^44 - 1 = 17,592,186,044,415
    // MB. The 2^40 bytes free show as 1,048,576 MB.
    EXPECT_EQ(result.error(), "not enough disk space: " +
                                  std::to_string(std::numeric_limits<std::uint64_t>::max() >> 20) +
                                  " MB required, 1048576 MB free");
}

TEST_F(InstallRun, RepairOfAnIntactInstallFetchesNothing) {
    publish({.content = {{"data/a.pak", "content"}},
             .tree = {{.path = kExe, .bytes = "#!/bin/sh\n", .executable = true},
                      {.path = "Contents/Resources/r.dat", .bytes = "resource"}}});
    check_and_install();
    // The recorded installed manifest is read and then removed, so the repair must work without it
    // and must write it again byte for byte.
    const std::string recorded = read_file(root_ / "installed-manifest.json");
    fs::remove(root_ / "installed-manifest.json");
    // An empty expectation: nothing may be fetched for an intact install.
    const auto nothing = server_->expect({});
    // Earlier events are cleared so that only the repair's own events are compared.
    host_.clear();

    const Answer answer = call("repair_install");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, outcome(Ended::Completed, "1.0.0", 0, 0));
    // With nothing to fetch, the repair sends a single event: verifying the tree at 0 of 0 bytes
    // and 100 percent.
    EXPECT_EQ(progress_events(),
              (std::vector<Json>{progress(0, 0, 100, "verifying Zorvane.app", "installing")}));
    EXPECT_TRUE(log_->contains("[zorvane::update][INFO] install: nothing to do, already at 1.0.0"));
    // The installed state is recorded again.
    EXPECT_EQ(read_file(root_ / "installed-manifest.json"), recorded);
}

TEST_F(InstallRun, RepairRefetchesOnlyTheChangedTreeFile) {
    const auto release =
        publish({.content = {{"data/a.pak", "content"}},
                 .tree = {{.path = kExe, .bytes = "#!/bin/sh\n", .executable = true},
                          {.path = "Contents/Resources/r.dat", .bytes = "resource"}}});
    const auto& r = record(release, "Contents/Resources/r.dat");
    check_and_install();
    // The damaged copy keeps its size, so only hashing it can find the change.
    write_file(game_dir() / r.path, "resourcE");  // same size, one byte changed
    const auto expected = server_->expect({{blob_path(r.sha256, true)}});
    host_.clear();

    const Answer answer = call("repair_install");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, outcome(Ended::Completed, "1.0.0", cost(r), cost(r)));
    EXPECT_EQ(read_file(game_dir() / r.path), "resource");
    const auto events = progress_events();
    ASSERT_FALSE(events.empty());
    // The repair first verifies at 0 of 0, then counts the refetched blob, and ends with the swap
    // at its cost.
    EXPECT_EQ(events.front(), progress(0, 0, 100, "verifying Zorvane.app", "installing"));
    EXPECT_EQ(events.back(), progress(cost(r), cost(r), 100, "replacing the game", "installing"));
}

TEST_F(InstallRun, LostExecutableBitIsSetInPlaceWithoutFetching) {
    // The two releases differ only in r.dat, so after both installs the retained tree holds
    // release 1's r.dat. tool.sh is an executable content file.
    const auto tree_v1 = std::vector<test_support::SourceFile>{
        {.path = kExe, .bytes = "#!/bin/sh\nexit 0\n", .executable = true},
        {.path = "Contents/Resources/r.dat", .bytes = "resource 1"}};
    publish({.content = {{.path = "bin/tool.sh", .bytes = "#!/bin/sh\n", .executable = true}},
             .tree = tree_v1});
    check_and_install();
    publish({.info = {.release_counter = 2, .game_version = "2.0.0"},
             .content = {{.path = "bin/tool.sh", .bytes = "#!/bin/sh\n", .executable = true}},
             .tree = {{.path = kExe, .bytes = "#!/bin/sh\nexit 0\n", .executable = true},
                      {.path = "Contents/Resources/r.dat", .bytes = "resource 2"}}});
    check_and_install();
    const fs::path prev = root_ / "game" / "Zorvane.app.prev";
    ASSERT_EQ(read_file(prev / "Contents/Resources/r.dat"), "resource 1");
    const fs::path tool = root_ / "content" / "bin/tool.sh";
    const auto mode_of = [](const fs::path& path) {
        return fs::status(path).permissions() & fs::perms::all;
    };

    // For each command, both executables lose their execute bits. No request may be sent, and the
    // answer counts no bytes. The content tool gets 0755 back, and the retained tree still holds
    // release 1's r.dat, which shows no new tree was swapped in.
    for (const char* command : {"repair_install", "install_update"}) {
        SCOPED_TRACE(command);
        fs::permissions(game_dir() / kExe, fs::perms(0644));
        fs::permissions(tool, fs::perms(0644));
        const auto nothing = server_->expect({});
        const Answer answer = call(command);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, outcome(Ended::Completed, "2.0.0", 0, 0));
        EXPECT_EQ(mode_of(tool), fs::perms(0755));
        // The tree was not made stale: the retained previous version is still the first one.
        EXPECT_EQ(read_file(prev / "Contents/Resources/r.dat"), "resource 1");
    }
    // Only a repair examines an unchanged tree; install_update trusts its recorded identity.
    fs::permissions(game_dir() / kExe, fs::perms(0644));
    ASSERT_TRUE(call("repair_install"));
    EXPECT_EQ(mode_of(game_dir() / kExe), fs::perms(0755));
}

TEST_F(InstallRun, UpdateNeverTakesInAnOutsideFileLinkedIntoTheTree) {
    const std::string data = noise(3000, 21);
    publish({.tree = {{.path = kExe, .bytes = "#!/bin/sh\n", .executable = true},
                      {.path = "Contents/Resources/data.dat", .bytes = data}}});
    check_and_install();
    // A file outside the install with the tree file's bytes. It is linked in place of the live
    // data.dat.
    const fs::path outside = install_dir_ / "outside.dat";
    write_file(outside, data);
    fs::permissions(outside, fs::perms(0644));
    const fs::path live_data = game_dir() / "Contents/Resources/data.dat";
    fs::remove(live_data);
    fs::create_symlink(outside, live_data);

    // The same bytes, now executable.
    const auto second = publish(
        {.info = {.release_counter = 2, .game_version = "2.0.0"},
         .tree = {{.path = kExe, .bytes = "#!/bin/sh\nexit 0\n", .executable = true},
                  {.path = "Contents/Resources/data.dat", .bytes = data, .executable = true}}});
    // The second release changes the executable and makes data.dat executable with the same bytes.
    // Both are fetched by their ".zst" forms, so the linked outside file is not used as a source
    // for data.dat.
    ASSERT_TRUE(call("check_for_update"));
    const auto expected =
        server_->expect({{blob_path(record(second, kExe).sha256, true),
                          blob_path(record(second, "Contents/Resources/data.dat").sha256, true)}});
    const Answer answer = call("install_update");
    ASSERT_TRUE(answer) << answer.error();
    // The outside file gains no hard link and keeps mode 0644. The live data.dat is now a regular
    // file of its own with the new mode.
    EXPECT_EQ(fs::hard_link_count(outside), 1u);
    EXPECT_EQ(fs::status(outside).permissions() & fs::perms::all, fs::perms(0644));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(live_data)));
    EXPECT_EQ(read_file(live_data), data);
    EXPECT_EQ(fs::status(live_data).permissions() & fs::perms::all, fs::perms(0755));
}

TEST_F(InstallRun, RepairReplacesAFolderStandingWhereAContentFileBelongs) {
    const auto release = publish({.content = {{"data/a.pak", "the pack"}}});
    check_and_install();
    const fs::path pack = root_ / "content" / "data/a.pak";
    // A folder, with a file inside it, now stands where the content file was.
    fs::remove(pack);
    write_file(pack / "stray/file", "stray");

    const Answer answer = call("repair_install");
    ASSERT_TRUE(answer) << answer.error();
    const auto& a = record(release, "data/a.pak");
    // The repair fetches the file again, counting its cost, and the path is a regular file once
    // more.
    EXPECT_EQ(*answer, outcome(Ended::Completed, "1.0.0", cost(a), cost(a)));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(pack)));
    EXPECT_EQ(read_file(pack), "the pack");
}

TEST_F(InstallRun, PendingManifestProblemsAreReported) {
    const auto release = publish({.content = {{"data/a.pak", "content"}}});
    std::string tampered = release.body;
    // Changes the first '1' of "1.0.0", so the body reads "7.0.0" while the signature is still the
    // old one.
    tampered[tampered.find("1.0.0")] = '7';

    struct Case {
        const char* name;
        std::optional<std::string> body;
        std::optional<std::string> signature;
        std::string expected;
    };
    // Each case is a state of the pending files: none at all, a body without a signature, a
    // signature that is not UTF-8 (the bytes 0xFF 0xFE), or a body changed after signing.
    const std::vector<Case> cases = {
        {"nothing checked", {}, {}, "no checked release to install: check for updates first"},
        {"no signature file",
         release.body,
         {},
         "the checked release has no signature on disk: check for updates again"},
        {"signature not UTF-8", release.body, "\xff\xfe",
         "the checked release has no signature on disk: check for updates again"},
        {"manifest changed after the check", tampered, release.signature,
         "manifest signature is not valid for this launcher's public key"},
    };
    const auto nothing = server_->expect({});
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own empty install root, holding only the pending files the case
        // names.
        const fs::path root = install_dir_ / ("case-" + std::to_string(++n));
        fs::create_directories(root);
        ::setenv("VASK_INSTALL_ROOT", root.c_str(), 1);
        if (c.body) write_file(root / "pending-manifest.json", *c.body);
        if (c.signature) write_file(root / "pending-manifest.json.sig", *c.signature);
        // Both commands fail with the same message, each logged under its own name, and neither
        // writes a journal.
        for (const char* command : {"install_update", "repair_install"}) {
            const Answer answer = call(command);
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error(), c.expected);
        }
        EXPECT_TRUE(log_->contains("[zorvane][WARN] install failed: " + c.expected));
        EXPECT_TRUE(log_->contains("[zorvane][WARN] repair failed: " + c.expected));
        EXPECT_FALSE(fs::exists(root / "journal.json"));
    }
}

TEST_F(InstallRun, ReadTimeOutEndsAStalledDownloadButNotASlowOne) {
    const auto release =
        publish({.content = {{.path = "stalled.bin", .bytes = noise(4000, 12), .zst = false},
                             {.path = "steady.bin", .bytes = noise(4000, 13), .zst = false}}});
    const auto& stalled = record(release, "stalled.bin");
    const auto& steady = record(release, "steady.bin");
    ASSERT_TRUE(call("check_for_update"));

    std::atomic<bool> cancel{false};
    update::RunOptions options;
    // The downloads get a 1 s read time-out.
    options.download.read_timeout = 1s;
    const auto ignore = [](const update::ProgressEvent&) {};

    // The stalled blob sends nothing, so the run fails with a download error that names its URL.
    server_->add_fault(blob_path(stalled.sha256), Fault::stall());
    const auto failed = update::run(ignore, cancel, update::Verify::IfStale, options);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("download failed for " +
                                           server_->url(blob_path(stalled.sha256)) + ": "))
        << failed.error();

    // Gaps of 50 ms, two seconds a blob: never idle for the time-out's second (a margin that a
    // loaded machine does not eat up), so it completes.
    server_->clear_faults();
    // Both blobs now come at 100 bytes every 50 ms. 4000 bytes is 40 pieces, about two seconds a
    // blob.
    server_->add_fault(blob_path(stalled.sha256), Fault::drip(100, 50ms));
    server_->add_fault(blob_path(steady.sha256), Fault::drip(100, 50ms));
    const auto done = update::run(ignore, cancel, update::Verify::IfStale, options);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read_file(root_ / "content" / "steady.bin"), noise(4000, 13));
}

// The blob URLs carry the base's password to the server, but the Warn line of the missing ".zst"
// and the download error show it masked.
TEST_F(InstallRun, UserInfoOfTheReleaseBaseIsSentButNeverShown) {
    const auto release = publish({.content = {{"data/a.pak", noise(3000, 21)}}});
    const std::string sha = record(release, "data/a.pak").sha256;
    const std::string authority = server_->base_url().substr(std::string("http://").size());
    test_support::ScopedEnv env;
    // The release base now carries user info. The environment change is scoped, so the old value
    // comes back when the test ends.
    env.set("VASK_RELEASE_BASE", "http://player:pw@" + authority + "/");
    ASSERT_TRUE(call("check_for_update"));
    // Both forms of the blob answer 404, so the install fails after the ".zst" warning.
    server_->add_fault(blob_path(sha, true), Fault::status_code(404));
    server_->add_fault(blob_path(sha), Fault::status_code(404));

    const Answer answer = call("install_update");
    ASSERT_FALSE(answer);
    // The shown URL has "***" in place of the user info.
    const std::string shown = "http://***@" + authority + blob_path(sha);
    EXPECT_EQ(answer.error(),
              "download failed for " + shown + ": HTTP status 404 Not Found for " + shown);
    EXPECT_TRUE(log_->contains("[zorvane::install][WARN] install: " + shown +
                               ".zst is missing; downloading the raw blob"));
    // No log line contains the password.
    for (const std::string& line : log_->lines()) EXPECT_EQ(line.find("pw@"), std::string::npos);
    const auto requests = server_->requests_for(blob_path(sha));
    ASSERT_FALSE(requests.empty());
    // The credentials still reach the server, as a Basic Authorization header on the blob request.
    EXPECT_EQ(requests.front().header("Authorization"), "Basic cGxheWVyOnB3");  // player:pw
}

TEST_F(InstallRun, TwoInstallsAtOnceMakeOneCorrectInstall) {
    // 64 KiB at 4096 bytes every 10 ms is 16 pieces, about 160 ms.
    const std::string slow = noise(64 * 1024, 14);
    const auto release =
        publish({.content = {{.path = "a.bin", .bytes = noise(5000, 15)},
                             {.path = "slow.bin", .bytes = slow, .zst = false}},
                 .tree = {{.path = kExe, .bytes = "#!/bin/sh\n", .executable = true}}});
    const auto& slow_record = record(release, "slow.bin");
    ASSERT_TRUE(call("check_for_update"));
    // Each blob once, by the run that did the work.
    const auto expected = server_->expect(
        {{blob_path(record(release, "a.bin").sha256, true), blob_path(slow_record.sha256),
          blob_path(record(release, kExe).sha256, true)}});
    server_->add_fault(blob_path(slow_record.sha256), Fault::drip(4096, 10ms));

    // Both runs start before either answers, and the expectation has each blob asked for once.
    auto first = start("install_update");
    auto second = start("install_update");
    const Answer a = wait(first);
    const Answer b = wait(second);
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    // One run did the work; the other waited for it and found nothing left to do.
    std::vector<Json> answers{*a, *b};
    // Sorted by doneBytes, the run that found nothing to do comes first.
    std::ranges::sort(answers, {},
                      [](const Json& j) { return j.at("doneBytes").get<std::uint64_t>(); });
    EXPECT_EQ(answers[0], outcome(Ended::Completed, "1.0.0", 0, 0));
    EXPECT_FALSE(answers[1].at("cancelled").get<bool>());
    EXPECT_GT(answers[1].at("doneBytes").get<std::uint64_t>(), 0u);
    EXPECT_EQ(read_file(root_ / "content" / "slow.bin"), slow);
    EXPECT_EQ(read_file(game_dir() / kExe), "#!/bin/sh\n");
    EXPECT_FALSE(fs::exists(root_ / "staging"));
}

TEST_F(InstallRun, SecondInstallDoesNotWipeAPauseMeantForTheFirst) {
    // 256 KiB at 4096 bytes every 20 ms is 64 pieces, about 1.3 s, long enough for the pause to
    // land inside it.
    const std::string slow = noise(256 * 1024, 16);
    const auto release = publish({.content = {{.path = "slow.bin", .bytes = slow, .zst = false}}});
    const std::string slow_path = blob_path(record(release, "slow.bin").sha256);
    ASSERT_TRUE(call("check_for_update"));
    server_->add_fault(slow_path, Fault::drip(4096, 20ms));

    // Pause while the first run is inside the download, and start the second right after.
    auto first = start("install_update");
    // Waits until the first run's request for the slow blob has reached the server.
    ASSERT_TRUE(eventually([&] { return !server_->requests_for(slow_path).empty(); }));
    // The pause is asked for before the second run starts, and the first run must still end
    // cancelled.
    state_.cancel->value.store(true);
    auto second = start("install_update");
    const Answer a = wait(first);
    ASSERT_TRUE(a) << a.error();
    EXPECT_TRUE(a->at("cancelled").get<bool>());
    // The second then takes over and finishes the job from the kept partial file.
    server_->clear_faults();
    const Answer b = wait(second);
    ASSERT_TRUE(b) << b.error();
    EXPECT_FALSE(b->at("cancelled").get<bool>());
    EXPECT_EQ(read_file(root_ / "content" / "slow.bin"), slow);
}

TEST_F(InstallRun, AnotherProcessHoldingTheInstallLockMakesTheRunWaitButNotTheCheck) {
    publish({.content = {{"a.bin", "one"}}});
    ASSERT_TRUE(call("check_for_update"));
    // The runs take this lock file in the install root.
    const fs::path lock_file = root_ / "install.lock";
    // The holder keeps the lock until release().
    test_support::LockHolder holder(lock_file);
    ASSERT_TRUE(holder.locked());

    // The check writes its files whole by rename and does not wait for the lock.
    const Answer checked = call("check_for_update");
    ASSERT_TRUE(checked) << checked.error();
    auto answer = start("install_update");
    // The install now waits on the lock, and it has written no journal and no content.
    ASSERT_TRUE(eventually([&] { return test_support::someone_waits_for_lock(lock_file); }));
    EXPECT_FALSE(fs::exists(root_ / "journal.json"));
    EXPECT_FALSE(fs::exists(root_ / "content"));

    holder.release();
    const Answer done = wait(answer);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->at("version"), "1.0.0");
    EXPECT_EQ(read_file(root_ / "content" / "a.bin"), "one");
}

TEST_F(InstallRun, RunKilledBetweenSwapAndStateWriteIsRecordedWithoutASecondSwap) {
    publish({.content = {{"data/a.pak", "content"}},
             .tree = {{.path = kExe, .bytes = "#!/bin/sh\n", .executable = true},
                      {.path = "Contents/Resources/one.dat", .bytes = "first"}}});
    check_and_install();
    // Release 1's installed state and manifest, kept to be written back after release 2 is
    // installed.
    const std::string state_v1 = read_file(root_ / config::kInstalledFile);
    const std::string manifest_v1 = read_file(root_ / config::kInstalledManifestFile);
    const auto second =
        publish({.info = {.release_counter = 2, .game_version = "2.0.0"},
                 .content = {{"data/a.pak", "content"}},
                 .tree = {{.path = kExe, .bytes = "#!/bin/sh\n", .executable = true},
                          {.path = "Contents/Resources/one.dat", .bytes = "second"}}});
    check_and_install();
    // What a kill right after the swap leaves: the new tree live, the old one retained, and the
    // installed state still naming the old release.
    const auto kill_before_state_write = [&] {
        write_file(root_ / config::kInstalledFile, state_v1);
        write_file(root_ / config::kInstalledManifestFile, manifest_v1);
        fs::remove(root_ / config::kPreviousManifestFile);
    };
    kill_before_state_write();
    const fs::path prev = root_ / "game" / "Zorvane.app.prev";
    // Requests are forgotten so that the empty list below covers this run only.
    server_->clear_requests();

    const Answer answer = call("install_update");
    ASSERT_TRUE(answer) << answer.error();
    // The run counts no bytes and fetches nothing. It records release 2 without swapping again, so
    // the retained tree is still release 1's.
    EXPECT_EQ(*answer, outcome(Ended::Completed, "2.0.0", 0, 0));
    EXPECT_TRUE(server_->requested_paths().empty());
    EXPECT_TRUE(
        log_->contains("[zorvane::update][INFO] install: Zorvane.app already is the "
                       "target tree; recording it without a swap"));
    EXPECT_EQ(read_file(game_dir() / "Contents/Resources/one.dat"), "second");
    EXPECT_EQ(read_file(prev / "Contents/Resources/one.dat"), "first");
    EXPECT_EQ(config::installed_version(root_), "2.0.0");
    EXPECT_EQ(config::installed_tree_sha(root_), second.manifest.tree_sha256);
    // So a failed first start can still go back to the first release.
    EXPECT_EQ(read_file(root_ / config::kPreviousManifestFile), manifest_v1);

    // A live tree with a file the release does not list is not the target: it is reassembled.
    kill_before_state_write();
    // A stray file in the live tree makes it differ from release 2's tree, so the next run
    // rebuilds it and the stray file goes.
    write_file(game_dir() / "Contents/Resources/extra.dat", "stray");
    const Answer again = call("install_update");
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(fs::exists(game_dir() / "Contents/Resources/extra.dat"));
    EXPECT_EQ(config::installed_tree_sha(root_), second.manifest.tree_sha256);
}

TEST_F(InstallRun, TemporariesOfAKilledCommitAreRemovedBeforeThePlan) {
    // kept.vgtmp7 is named by the release, so it is content, not a leftover.
    publish({.content = {{"data/a.pak", "a"}, {"kept.vgtmp7", "named by the release"}}});
    check_and_install();
    const fs::path content = root_ / "content";
    // Leftovers end in ".vgtmp" plus digits after a non-empty name. They are removed at any depth,
    // hidden or not.
    const std::vector<std::string> leftovers = {"data/a.vgtmp4242", "README.vgtmp1",
                                                "deep/er/.hidden.vgtmp99"};
    // These are not leftovers: a name the release lists, ".vgtmp" with no digits, digits followed
    // by other letters, another suffix, and a name that is the suffix alone.
    const std::vector<std::string> others = {"kept.vgtmp7", "data/a.vgtmp", "data/a.vgtmp12x",
                                             "data/a.tmp123", "data/.vgtmp5"};
    for (const auto& name : leftovers) write_file(content / name, "partial");
    for (const auto& name : others) {
        if (name != "kept.vgtmp7") write_file(content / name, "not ours");
    }
    // A folder and a symlink with leftover names are kept as well; only regular files go.
    fs::create_directories(content / "folder.vgtmp3");
    fs::create_symlink(content / "data/a.pak", content / "link.vgtmp8");

    const Answer answer = call("install_update");
    ASSERT_TRUE(answer) << answer.error();
    // There is nothing to fetch or install, so only the leftovers are cleared.
    EXPECT_EQ(*answer, outcome(Ended::Completed, "1.0.0", 0, 0));
    for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(content / name)) << name;
    for (const auto& name : others) EXPECT_TRUE(fs::exists(content / name)) << name;
    EXPECT_EQ(read_file(content / "kept.vgtmp7"), "named by the release");
    EXPECT_TRUE(fs::is_directory(content / "folder.vgtmp3"));
    EXPECT_TRUE(fs::is_symlink(content / "link.vgtmp8"));
    EXPECT_EQ(read_file(content / "data/a.pak"), "a");
}

using test_support::failing_folder_flush;
using test_support::InjectedFolderFlush;
using test_support::unsupported_folder_flush;

TEST_F(InstallRun, FolderFlushThatTheFileSystemDoesNotSupportIsSkippedButAnIoErrorFails) {
    publish({.content = {{"data/a.pak", "a"}},
             .tree = {{.path = kExe, .bytes = "#!/bin/sh\n", .executable = true}}});
    ASSERT_TRUE(call("check_for_update"));
    {
        // Each folder flush now fails with EIO, so the install fails with it and installs nothing.
        InjectedFolderFlush io_error(failing_folder_flush);
        const Answer failed = call("install_update");
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), "io: Input/output error (os error 5)");
        EXPECT_EQ(config::installed_version(root_), std::nullopt);
    }
    // Now flushes report that the file system does not support them, and the install goes on
    // without them.
    InjectedFolderFlush unsupported(unsupported_folder_flush);
    const Answer answer = call("install_update");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_FALSE(answer->at("cancelled").get<bool>());
    EXPECT_EQ(read_file(root_ / "content" / "data/a.pak"), "a");
    EXPECT_EQ(read_file(game_dir() / kExe), "#!/bin/sh\n");
    EXPECT_EQ(config::installed_version(root_), "1.0.0");
    // Once for the process, although the journal, the content and the state all flushed folders.
    const std::string line = "[zorvane][WARN] folders on this file system cannot be flushed (" +
                             root_.string() +
                             ": Invalid argument (os error 22)); going on without folder flushes";
    // The warning is logged once for the process, though several folders were flushed.
    EXPECT_EQ(log_->count(line), 1u) << testing::PrintToString(log_->lines());
}

TEST_F(InstallRun, SlowHeadersFailAtTheHeaderDeadlineAndAPauseDuringThemCancels) {
    namespace scripts = test_support::scripts;
    const auto release =
        publish({.content = {{.path = "data/a.pak", .bytes = noise(4000, 17), .zst = false}}});
    const std::string blob = blob_path(record(release, "data/a.pak").sha256);
    ASSERT_TRUE(call("check_for_update"));
    const auto ignore = [](const update::ProgressEvent&) {};
    std::atomic<bool> cancel{false};

    // Nothing, or something every 100 ms for 10 s, never the final headers: only the read
    // time-out counted from the connection ends it.
    update::RunOptions hurried;
    // A 200 ms connect time-out and a 300 ms read time-out.
    hurried.download.connect_timeout = 200ms;
    hurried.download.read_timeout = 300ms;
    for (auto script : {scripts::send_then_wait("", 10s), scripts::trickled_headers(100ms, 100),
                        scripts::interim_answers(100ms, 100)}) {
        test_support::ScriptedServer slow(script);
        server_->clear_faults();
        // The release server redirects the blob to the scripted server. The error still names the
        // release server's URL, the one the run asked for.
        server_->add_fault(blob, Fault::redirect(slow.url("/blob")));
        const auto failed = update::run(ignore, cancel, update::Verify::IfStale, hurried);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(),
                  "download failed for " + server_->url(blob) +
                      ": Operation timed out: the server's answer did not arrive within 300 ms "
                      "of the connection");
    }

    // With the usual time-outs, a pause while the headers trickle ends the run as paused, with
    // nothing of the blob written.
    test_support::ScriptedServer slow(scripts::trickled_headers(100ms, 600));
    server_->clear_faults();
    server_->add_fault(blob, Fault::redirect(slow.url("/blob")));
    // Sets the run's cancel flag once the scripted server has a connection. 600 header lines at
    // 100 ms would take a minute. The jthread joins when the scope ends.
    std::jthread pauser([&] {
        if (eventually([&] { return slow.connections() > 0; })) cancel = true;
    });
    const auto paused = update::run(ignore, cancel, update::Verify::IfStale);
    ASSERT_TRUE(paused) << paused.error();
    // A paused run with nothing done: done 0 of 4000 bytes.
    EXPECT_EQ(
        nlohmann::ordered_json(*paused).dump(),
        nlohmann::ordered_json(
            update::InstallOutcome{.cancelled = true, .version = "1.0.0", .total_bytes = 4000})
            .dump());
    // The staging folder is there but empty, so nothing of the blob was kept.
    EXPECT_TRUE(fs::is_empty(root_ / "staging"));
    EXPECT_FALSE(fs::exists(root_ / "content" / "data" / "a.pak"));
}

// --- The staging store ---------------------------------------------------------------------------

// A player may point "staging" at a folder of theirs; an install empties it of the store's own
// files only.
TEST_F(InstallRun, LinkedStagingFolderKeepsThePlayersFiles) {
    publish({.content = {{.path = "data/a.pak", .bytes = noise(3000, 40)},
                         {.path = "data/raw.pak", .bytes = noise(2000, 41), .zst = false}},
             .tree = {{.path = kExe, .bytes = "#!/bin/sh\n", .executable = true}}});
    // The player's own folder, with nested, plain and hidden files and a link to a file elsewhere.
    const fs::path folder = install_dir_ / "player-folder";
    const std::map<std::string, std::string> players = {
        {"photos/beach.jpg", "a beach"}, {"todo.txt", "buy milk"}, {".hidden/k", "key"}};
    for (const auto& [path, bytes] : players) write_file(folder / path, bytes);
    write_file(install_dir_ / "elsewhere.txt", "linked to");
    fs::create_symlink(install_dir_ / "elsewhere.txt", folder / "shortcut");
    // Left by an earlier install that was cut short.
    const std::string stale = crypto::sha256_hex("an old blob");
    // A ".part" of a hash that no release names.
    write_file(folder / (stale + ".part"), "an old bl");
    fs::create_directories(root_);
    // staging in the install root is a link to the player's folder.
    fs::create_symlink(folder, root_ / "staging");

    check_and_install();
    EXPECT_EQ(read_file(root_ / "content" / "data/raw.pak"), noise(2000, 41));
    EXPECT_TRUE(fs::is_symlink(root_ / "staging"));
    // The link stays, and the player's files and their link are untouched. Only the store's files
    // are gone: the stale ".part" and the install's own blobs.
    for (const auto& [path, bytes] : players) EXPECT_EQ(read_file(folder / path), bytes) << path;
    EXPECT_TRUE(fs::is_symlink(folder / "shortcut"));
    EXPECT_EQ(read_file(install_dir_ / "elsewhere.txt"), "linked to");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) {
        left.push_back(entry.path().filename().string());
    }
    std::ranges::sort(left);
    EXPECT_EQ(left, (std::vector<std::string>{".hidden", "photos", "shortcut", "todo.txt"}));
}

// What a run killed after recording the installed state leaves (its journal and store) goes with
// the next run that finds nothing to do; a paused update's journal and blobs of another release
// stay.
TEST_F(InstallRun, NothingToDoClearsOnlyWhatARunOfItsOwnReleaseLeft) {
    publish({.content = {{"data/a.pak", "content"}}});
    check_and_install();
    struct Case {
        const char* name;
        install::Journal journal;
        bool cleared = false;
    };
    const std::string blob = crypto::sha256_hex("some blob");
    // Each journal gives a phase, a release counter, a game version and the finished blobs. Only
    // the one of release 1 (counter 1, 1.0.0) is cleared along with the store. Another counter or
    // another version keeps both the journal and the store.
    const std::vector<Case> cases = {
        {.name = "this release",
         .journal = {install::Phase::Committing, 1, "1.0.0", {blob}},
         .cleared = true},
        {.name = "another counter", .journal = {install::Phase::Staging, 2, "1.0.0", {blob}}},
        {.name = "another version", .journal = {install::Phase::Staging, 1, "2.0.0", {blob}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.journal.save(root_));
        const std::string journal = read_file(root_ / "journal.json");
        // Each case puts a finished blob and a partial ".zst" in the store.
        write_file(root_ / "staging" / blob, "some blob");
        write_file(root_ / "staging" / (blob + ".zst.part"), "some");

        const Answer answer = call("install_update");
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, outcome(Ended::Completed, "1.0.0", 0, 0));
        EXPECT_EQ(fs::exists(root_ / "staging"), !c.cleared);
        EXPECT_EQ(fs::exists(root_ / "journal.json"), !c.cleared);
        if (!c.cleared) {
            EXPECT_EQ(read_file(root_ / "journal.json"), journal);
            EXPECT_EQ(read_file(root_ / "staging" / (blob + ".zst.part")), "some");
        }
        // Each case ends with no staging folder and no journal, so the next case starts from the
        // same state.
        fs::remove_all(root_ / "staging");
        install::Journal::clear(root_);
    }
}

// --- Repair and rollback -------------------------------------------------------------------------

class RecordingWindow final : public game::MainWindow {
public:
    void minimize() override {}
    void unminimize() override {}
    void show() override {}
    void focus() override {}
};

// 1.1.0 installed and proved; 1.2.0 installed over it changes a content file and the game's
// settings, and its game closes as soon as it starts: PLAY rolls the tree and the installed state
// back to 1.1.0, leaving 1.2.0's content file and pending manifest.
class AfterRollback : public InstallRun {
protected:
    void SetUp() override {
        InstallRun::SetUp();
        // The helper game's bytes. Its settings file decides how long it runs.
        const std::string game = read_file(ZORVANE_FAKE_GAME);
        ASSERT_FALSE(game.empty());
        // Builds a tree of the helper game and its settings file.
        const auto tree = [&](const char* settings) {
            return std::vector<test_support::SourceFile>{
                {.path = kExe, .bytes = game, .executable = true, .zst = false},
                {.path = "Contents/MacOS/fake-game.cfg", .bytes = settings}};
        };
        first_ = publish({.info = {.game_version = "1.1.0"},
                          .content = {{"data/a.pak", "pack of 1.1.0"}, {"data/same.pak", "same"}},
                          .tree = tree("lifetime_ms=60000\n")});
        check_and_install();
        // Marks 1.1.0 as the last release that started well.
        ASSERT_TRUE(config::set_last_good(root_, "1.1.0"));
        second_ = publish({.info = {.release_counter = 2, .game_version = "1.2.0"},
                           .content = {{"data/a.pak", "pack of 1.2.0"}, {"data/same.pak", "same"}},
                           .tree = tree("lifetime_ms=0\n")});
        check_and_install();

        RecordingWindow window;
        const fs::path report = game_dir() / "Contents/MacOS/fake-game.out";
        // The third member, given a duration, returns only once the started game's process is
        // gone. The game writes "pid=" and its pid to its report, and a process state of 'Z' (a
        // zombie) or '?' ends the wait. The last member reads the clock as rolled_back_at_, the
        // time the hold then records.
        const game::WatchTiming timing{
            10ms, 240ms,
            [&](std::chrono::nanoseconds) {
                // Until the started game has come and gone.
                EXPECT_TRUE(eventually([&] {
                    const std::string out = read_file(report);
                    const auto at = out.find("pid=");
                    if (at == std::string::npos) return false;
                    // atoi reads the number that follows the four characters of "pid=".
                    const char state = test_support::process_state(std::atoi(out.c_str() + at + 4));
                    return state == '?' || state == 'Z';
                }));
            },
            [this] { return rolled_back_at_; }};
        const Result<game::LaunchOutcome> played = game::launch_and_watch({}, window, timing);
        ASSERT_TRUE(played) << played.error();
        // The rollback went to 1.1.0 and left behind 1.2.0's content file and pending manifest.
        ASSERT_EQ(played->rolled_back_to, "1.1.0");
        ASSERT_EQ(config::installed_version(root_), "1.1.0");
        ASSERT_EQ(read_file(root_ / "content" / "data/a.pak"), "pack of 1.2.0");
        ASSERT_EQ(read_file(root_ / "pending-manifest.json"), second_.body);
        // Tests see only their own requests and log lines.
        server_->clear_requests();
        log_->clear();
    }

    // Builds run options whose clock always reads `when`, in Unix seconds.
    update::RunOptions at(std::int64_t when) const {
        update::RunOptions options;
        options.clock = [when] { return when; };
        return options;
    }
    // Runs with a fresh cancel flag and discards the progress events.
    Result<update::InstallOutcome> run(update::Verify verify, std::int64_t when) {
        std::atomic<bool> cancel{false};
        return update::run([](const update::ProgressEvent&) {}, cancel, verify, at(when));
    }
    // Checks with no wait before retrying the signature, and with the clock fixed at `when`.
    Result<update::CheckResult> check(std::int64_t when) {
        return update::check({.signature_retry_delay = 0ms, .clock = [when] { return when; }});
    }
    // The hold on 1.2.0 as the answers name it while it is in force.
    Held held() const { return {"1.2.0", rolled_back_at_ + config::kHoldSeconds}; }

    // Set when the fixture is constructed, before SetUp. It is declared ahead of held_line_ and
    // held_, which are initialised in declaration order and so can use it.
    const std::int64_t rolled_back_at_ = config::unix_now();
    // The check's answer for `target` while the hold on 1.2.0 ends at `until`; without it, while
    // no hold is in force.
    // With `not_served`, the ready answer while that file of the installed release is marked as
    // not served.
    static Json answer(const std::string& state, const std::string& target, std::uint64_t bytes,
                       std::uint64_t files, std::optional<std::int64_t> until,
                       std::optional<std::string> not_served = std::nullopt) {
        // A ready answer's detail says the target is up to date. Otherwise it is the target, the
        // file count and the size, joined by middle dots. not_served replaces either.
        std::string detail = state == "ready" ? "Zorvane " + target + " is up to date."
                                              : target + " \u00b7 " + std::to_string(files) +
                                                    " files \u00b7 " + update::human_bytes(bytes);
        if (not_served) {
            detail = "Some files of Zorvane " + target +
                     " could not be restored: the release service no longer serves them (" +
                     *not_served + " among them).";
        }
        return Json{
            {"state", state},
            {"installedVersion", "1.1.0"},
            {"targetVersion", target},
            {"downloadBytes", bytes},
            {"fileCount", files},
            {"detail", detail},
            {"heldVersion", until ? Json("1.2.0") : Json(nullptr)},
            {"heldUntil", until ? Json(chrono_lite::format_rfc3339_utc(*until)) : Json(nullptr)},
            {"notServedFile", not_served ? Json(*not_served) : Json(nullptr)}};
    }
    // The same JSON form for a check's own result, so both kinds of answer compare alike.
    static Json answer(const update::CheckResult& result) { return Json(result); }

    // Every file below the root with its bytes (a link as the path it names).
    static std::map<std::string, std::string> snapshot(const fs::path& root) {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            const std::string name = entry.path().lexically_relative(root).string();
            if (entry.is_symlink()) {
                files[name] = "-> " + fs::read_symlink(entry.path()).string();
            } else if (entry.is_regular_file()) {
                files[name] = read_file(entry.path());
            }
        }
        return files;
    }

    const std::string held_line_ =
        "1.2.0 (release 2) is held back until " +
        chrono_lite::format_rfc3339_utc(rolled_back_at_ + config::kHoldSeconds) +
        ": its first start failed and it was rolled back";
    // The hold a first failure leaves: release 2, 1.2.0, counted from the rollback's time.
    const config::HeldRelease held_{.release_counter = 2,
                                    .game_version = "1.2.0",
                                    .since = static_cast<std::uint64_t>(rolled_back_at_)};
    publish::Published first_;
    publish::Published second_;
};

TEST_F(AfterRollback, RepairKeepsTheInstalledVersionAndFetchesWhatTheRolledBackReleaseChanged) {
    const auto& pack = record(first_, "data/a.pak");
    // A blob of the installed release that the server has in neither form is named as such.
    const fs::path raw = fixture_.blob_file(pack.sha256);
    const fs::path zst = fixture_.blob_file(pack.sha256, true);
    fs::rename(raw, raw.string() + ".away");
    fs::rename(zst, zst.string() + ".away");
    const Answer failed = call("repair_install");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(),
              "Zorvane 1.1.0 is no longer served: the release service has no copy of data/a.pak. "
              "Check for updates again.");
    // The failed repair leaves the hold record as it was.
    EXPECT_EQ(config::held_release(root_), held_);
    fs::rename(raw.string() + ".away", raw);
    fs::rename(zst.string() + ".away", zst);
    // A repair that completes drops a mark that the installed release is not served.
    config::HeldRelease marked = held_;
    marked.no_longer_served = "1.1.0";
    marked.not_served = config::BlobRef{"data/a.pak", pack.sha256};
    ASSERT_TRUE(config::hold_release(root_, marked));
    // One request is expected: the restored a.pak, by its ".zst" form.
    const auto expected = server_->expect({{blob_path(pack.sha256, true)}});

    const Answer answer = call("repair_install");
    ASSERT_TRUE(answer) << answer.error();
    // The answer names the hold that is still in force.
    EXPECT_EQ(*answer, outcome(Ended::Completed, "1.1.0", cost(pack), cost(pack), held()));
    EXPECT_TRUE(log_->contains(
        "[zorvane::update][INFO] repair: the checked release is 1.2.0, so the installed 1.1.0 is "
        "repaired from installed-manifest.json"));
    EXPECT_EQ(read_file(root_ / "content" / "data/a.pak"), "pack of 1.1.0");
    EXPECT_EQ(read_file(game_dir() / "Contents/MacOS/fake-game.cfg"), "lifetime_ms=60000\n");
    EXPECT_EQ(config::installed_version(root_), "1.1.0");
    EXPECT_EQ(config::installed_manifest(root_)->game_version, "1.1.0");
    // The release that failed stays held back.
    EXPECT_EQ(config::held_release(root_), held_);
}

TEST_F(AfterRollback, UnderAHoldTheInstalledReleaseIsOfferedAndInstalledAsTheCheckedOneWouldBe) {
    const auto& pack = record(first_, "data/a.pak");
    // The cost of 1.1.0's two tree files, which are fetched as well when the game folder is gone.
    const std::uint64_t tree =
        cost(record(first_, kExe)) + cost(record(first_, "Contents/MacOS/fake-game.cfg"));
    const std::int64_t until = rolled_back_at_ + config::kHoldSeconds;
    struct Case {
        const char* name;
        bool game_deleted = false;
        std::uint64_t fetched = 0;  // the install's total
    };
    const Case cases[] = {
        {.name = "after a rollback that changed content", .fetched = cost(pack)},
        {.name = "with the game folder deleted",
         .game_deleted = true,
         .fetched = cost(pack) + tree},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = install_dir_ / ("case-" + std::to_string(++n));
        // Each case works on a copy of the install root, so the cases do not reach each other.
        fs::copy(root_, root, fs::copy_options::recursive);
        if (c.game_deleted) fs::remove_all(root / "game");
        ::setenv("VASK_INSTALL_ROOT", root.c_str(), 1);
        log_->clear();

        // The tree's files are all known to the installed release, so only content is counted.
        const Answer checked = call("check_for_update");
        ASSERT_TRUE(checked) << checked.error();
        // The check answers updateReady for 1.1.0 with a.pak's cost and one file, while the hold
        // ends at `until`. The pending manifest stays 1.2.0's.
        EXPECT_EQ(*checked, answer("updateReady", "1.1.0", cost(pack), 1, until));
        EXPECT_TRUE(log_->contains("[zorvane::update][INFO] check: " + held_line_ +
                                   ", so the installed 1.1.0 is checked in its place"));
        EXPECT_EQ(read_file(root / "pending-manifest.json"), second_.body);

        const Answer installed = call("install_update");
        ASSERT_TRUE(installed) << installed.error();
        // The restore fetches the case's bytes, and the hold stays in force.
        EXPECT_EQ(*installed, outcome(Ended::Completed, "1.1.0", c.fetched, c.fetched, held()));
        // The run's first line names the release it works on, not the held one.
        const auto lines = log_->messages(logging::kUpdate, spdlog::level::info);
        const auto first = std::ranges::find_if(
            lines, [](const std::string& line) { return line.starts_with("install: "); });
        ASSERT_NE(first, lines.end());
        EXPECT_TRUE(first->starts_with("install: target 1.1.0 (")) << *first;
        EXPECT_EQ(read_file(root / "content" / "data/a.pak"), "pack of 1.1.0");
        EXPECT_EQ(read_file(root / "game/Zorvane.app/Contents/MacOS/fake-game.cfg"),
                  "lifetime_ms=60000\n");
        EXPECT_EQ(config::installed_version(root), "1.1.0");
        EXPECT_EQ(config::held_release(root), held_);
        EXPECT_EQ(read_file(root / "pending-manifest.json"), second_.body);

        // Whole again it is up to date, and the held release is still not installed.
        const Answer again = call("check_for_update");
        ASSERT_TRUE(again) << again.error();
        // Once whole again, the check answers ready, with the hold still named.
        EXPECT_EQ(*again, answer("ready", "1.1.0", 0, 0, until));
        const Answer nothing = call("install_update");
        ASSERT_TRUE(nothing) << nothing.error();
        EXPECT_EQ(*nothing, outcome(Ended::Completed, "1.1.0", 0, 0, held()));
    }
}

TEST_F(AfterRollback, AHoldLastsADayAfterOneFailureAWeekAfterTwoAndItsRecordOutlivesIt) {
    const std::int64_t since = rolled_back_at_;
    const std::int64_t day = config::kHoldSeconds;
    const std::int64_t week = config::kLongHoldSeconds;
    const std::uint64_t restore = cost(record(first_, "data/a.pak"));
    // 1.2.0's content is on disk already; of its tree only the settings are new.
    const std::uint64_t update = cost(record(second_, "Contents/MacOS/fake-game.cfg"));
    struct Case {
        const char* name;
        std::uint64_t failures;
        std::int64_t now;
        std::optional<std::int64_t> until;  // nothing: no hold in force
    };
    // With one failure the hold lasts a day. A second short of that, the hold ends at since + day;
    // at a day it is over, and 1.2.0 is offered with only its settings to fetch. Two failures make
    // it a week. With the clock at since - 100, before the rollback, the hold counts from the
    // clock and ends at since - 100 + day.
    const Case cases[] = {
        {"a second short of a day", 1, since + day - 1, since + day},
        {"a day after one failure", 1, since + day, std::nullopt},
        {"a day after two", 2, since + day, since + week},
        {"a week after two", 2, since + week, std::nullopt},
        {"with the clock set back", 1, since - 100, since - 100 + day},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config::HeldRelease held = held_;
        held.failures = c.failures;
        ASSERT_TRUE(config::hold_release(root_, held));
        const Result<update::CheckResult> checked = check(c.now);
        ASSERT_TRUE(checked) << checked.error();
        // The whole answers are compared, hold fields included.
        EXPECT_EQ(answer(*checked), c.until ? answer("updateReady", "1.1.0", restore, 1, c.until)
                                            : answer("updateReady", "1.2.0", update, 1, {}));
        // The check takes no lock: it writes nothing of the hold, and a record outlives its hold.
        EXPECT_EQ(config::held_release(root_), held);
    }

    // The install holds the lock: it writes the clock's time back.
    ASSERT_TRUE(config::hold_release(root_, held_));
    // The install at since - 100 restores 1.1.0 and writes that time back as the hold's start.
    const Result<update::InstallOutcome> restored = run(update::Verify::IfStale, since - 100);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(*restored,
              (update::InstallOutcome{false, "1.1.0", restore, restore, "1.2.0",
                                      chrono_lite::format_rfc3339_utc(since - 100 + day)}));
    config::HeldRelease from_now = held_;
    from_now.since = static_cast<std::uint64_t>(since - 100);
    EXPECT_EQ(config::held_release(root_), from_now);

    // Once the hold is over the held release is installed, and its record stays for its count;
    // a hold on the release the player has is not in force.
    const Result<update::InstallOutcome> installed =
        run(update::Verify::IfStale, since - 100 + day);
    // At the end of that hold, since - 100 + day, the install takes 1.2.0.
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(installed->version, "1.2.0");
    EXPECT_EQ(config::installed_version(root_), "1.2.0");
    EXPECT_EQ(config::held_release(root_), from_now);
    // With 1.2.0 installed, a check reports no hold, although its record is still on disk.
    const Result<update::CheckResult> current = check(since);
    ASSERT_TRUE(current) << current.error();
    EXPECT_EQ(current->target_version, "1.2.0");
    EXPECT_EQ(current->held_version, std::nullopt);
    EXPECT_EQ(current->held_until, std::nullopt);
}

// A hold whose time is none counts from now, and the install, which holds the lock, writes now
// back; a clock that reads earlier than the launcher's build has not been set yet, so the hold
// counts from it but nothing is written. Either way the held release is not installed.
TEST_F(AfterRollback, AnInstallWritesAHoldTimeBackOnlyByAClockThatIsSet) {
    // The record as an install writes it back: rolled_back_at_ as its time, and a count of 1 even
    // where the recorded one had none.
    const std::string written =
        R"({"releaseCounter":2,"gameVersion":"1.2.0","failures":1,"since":)" +
        std::to_string(rolled_back_at_) + "}";
    // One second before the build time; a clock that reads this far back counts as not set.
    const std::int64_t unset = util::kBuildTime - 1;
    const struct {
        const char* name;
        std::string recorded;
        std::int64_t now;
        std::string after;
    } cases[] = {
        {"a time that is null", R"({"releaseCounter":2,"gameVersion":"1.2.0","since":null})",
         rolled_back_at_, written},
        {"dated ahead of a clock not set yet", written, unset, written},
        {"a time that is not a number, a clock not set yet",
         R"({"releaseCounter":2,"gameVersion":"1.2.0","since":"soon"})", unset,
         R"({"releaseCounter":2,"gameVersion":"1.2.0","since":"soon"})"},
    };
    // A null time is written back as now. A recorded time ahead of an unset clock stays. A time
    // that is not a number stays as written while the clock is unset. 1.1.0 stays installed in
    // every case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(root_ / config::kHeldReleaseFile, c.recorded);
        const Result<update::InstallOutcome> ran = run(update::Verify::IfStale, c.now);
        ASSERT_TRUE(ran) << ran.error();
        EXPECT_EQ(ran->version, "1.1.0");
        EXPECT_EQ(config::installed_version(root_), "1.1.0");
        EXPECT_EQ(read_file(root_ / config::kHeldReleaseFile), c.after);
    }
}

TEST_F(AfterRollback, AnUnusableInstalledManifestKeepsTheGameAsItIsOrGivesWayWithoutIt) {
    const std::int64_t until = rolled_back_at_ + config::kHoldSeconds;
    const std::string file = read_file(root_ / config::kInstalledManifestFile);
    // The first half of the installed manifest, which does not parse.
    const std::string half = file.substr(0, file.size() / 2);
    // Parses as JSON but gives game_version a number.
    const std::string wrong_types = R"({"game_version":5})";
    struct Case {
        const char* name;
        std::function<void(const fs::path& manifest)> spoil;
        std::string why;
    };
    // The expected reasons: an unreadable file, the parse errors manifest::parse reports for the
    // same text, and a link that reads as the pending 1.2.0 manifest.
    const std::vector<Case> cases = {
        {"missing", [](const fs::path& manifest) { fs::remove(manifest); },
         "installed-manifest.json cannot be read ({manifest}: No such file or directory (os error "
         "2))"},
        {"truncated", [&](const fs::path& manifest) { write_file(manifest, half); },
         "installed-manifest.json does not parse (" + manifest::parse(half).error() + ")"},
        {"of the wrong types", [&](const fs::path& manifest) { write_file(manifest, wrong_types); },
         "installed-manifest.json does not parse (" + manifest::parse(wrong_types).error() + ")"},
        {"a link to the pending manifest",
         [](const fs::path& manifest) {
             fs::remove(manifest);
             fs::create_symlink("pending-manifest.json", manifest);
         },
         "installed-manifest.json is 1.2.0, not the installed 1.1.0"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = install_dir_ / ("case-" + std::to_string(++n));
        // copy_symlinks copies links as links, not as the files they name.
        fs::copy(root_, root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        const fs::path manifest = root / config::kInstalledManifestFile;
        c.spoil(manifest);
        ::setenv("VASK_INSTALL_ROOT", root.c_str(), 1);
        log_->clear();
        // The read's own error names the file it could not read.
        std::string why = c.why;
        // "{manifest}" is replaced by this case's manifest path.
        if (const auto at = why.find("{manifest}"); at != std::string::npos) {
            why.replace(at, std::string_view("{manifest}").size(), manifest.string());
        }

        // The game can start: it stays as it is, and REPAIR refuses to install the held release.
        const auto before = snapshot(root);
        const Answer checked = call("check_for_update");
        ASSERT_TRUE(checked) << checked.error();
        // The check answers ready for 1.1.0, with nothing to fetch.
        EXPECT_EQ(*checked, answer("ready", "1.1.0", 0, 0, until));
        EXPECT_TRUE(log_->contains("[zorvane::update][INFO] check: " + held_line_ +
                                   ", so 1.1.0 stays installed (" + why + ")"));
        const Answer installed = call("install_update");
        ASSERT_TRUE(installed) << installed.error();
        EXPECT_EQ(*installed, outcome(Ended::Completed, "1.1.0", 0, 0, held()));
        const Answer repaired = call("repair_install");
        ASSERT_FALSE(repaired);
        EXPECT_EQ(repaired.error(),
                  "Zorvane 1.1.0 cannot be repaired: its manifest cannot be read (" + why +
                      "). Zorvane 1.2.0 did not start and is held back until " +
                      chrono_lite::format_rfc3339_utc(until) + ".");
        // The check, the install and the refused repair together changed no file and no link.
        EXPECT_EQ(snapshot(root), before);
        // Without a usable manifest a day is the most, whatever the count.
        config::HeldRelease twice = held_;
        twice.failures = 2;
        // Two failures are recorded, but with no usable manifest the hold ends after a day, so the
        // check at its end targets 1.2.0.
        ASSERT_TRUE(config::hold_release(root, twice));
        const Result<update::CheckResult> later = check(until);
        ASSERT_TRUE(later) << later.error();
        EXPECT_EQ(later->target_version, "1.2.0");
        EXPECT_EQ(later->held_version, std::nullopt);
        // Back to one failure for the rest of the case.
        ASSERT_TRUE(config::hold_release(root, held_));

        // Without its game the held release is the only whole one the server can give.
        fs::remove_all(root / "game");
        log_->clear();
        // The reason that check and repair both give once the game folder is gone.
        const std::string gives_way =
            ": the hold on 1.2.0 gives way: the game's executable is missing and the installed "
            "release cannot be restored (" +
            why + "), so 1.2.0 is the release to install";
        const Answer offered = call("check_for_update");
        ASSERT_TRUE(offered) << offered.error();
        EXPECT_EQ(offered->at("state"), "updateReady");
        EXPECT_EQ(offered->at("targetVersion"), "1.2.0");
        EXPECT_EQ(offered->at("heldVersion"), nullptr);
        EXPECT_EQ(offered->at("heldUntil"), nullptr);
        // Check and repair each log the warning once, under their own names.
        EXPECT_EQ(log_->count("[zorvane::update][WARN] check" + gives_way), 1u);
        const Answer repair = call("repair_install");
        ASSERT_TRUE(repair) << repair.error();
        EXPECT_EQ(repair->at("version"), "1.2.0");
        EXPECT_EQ(log_->count("[zorvane::update][WARN] repair" + gives_way), 1u);
        EXPECT_EQ(config::installed_version(root), "1.2.0");
        EXPECT_EQ(read_file(root / "game/Zorvane.app/Contents/MacOS/fake-game.cfg"),
                  "lifetime_ms=0\n");
    }
}

TEST_F(AfterRollback, ABlobNotServedIsMarkedAskedForAgainByTheCheckAndTheMarkGoesWhenRestored) {
    const std::int64_t until = rolled_back_at_ + config::kHoldSeconds;
    const auto& pack = record(first_, "data/a.pak");
    // 1.1.0's a.pak has a ".zst" form.
    ASSERT_TRUE(pack.zsize);
    const fs::path raw = fixture_.blob_file(pack.sha256);
    const fs::path zst = fixture_.blob_file(pack.sha256, true);
    // away and back rename a blob aside and back again, taking it off the server and then
    // returning it.
    const auto away = [](const fs::path& blob) { fs::rename(blob, blob.string() + ".away"); };
    const auto back = [](const fs::path& blob) { fs::rename(blob.string() + ".away", blob); };
    const std::string no_longer_served =
        "Zorvane 1.1.0 is no longer served: the release service has no copy of data/a.pak. Check "
        "for updates again.";
    away(raw);
    away(zst);

    // A 404 in both forms fails the install and marks the blob beside the version.
    const Answer failed = call("install_update");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), no_longer_served);
    config::HeldRelease marked = held_;
    marked.no_longer_served = "1.1.0";
    marked.not_served = config::BlobRef{"data/a.pak", pack.sha256};
    // The hold record gains the version that is not served and the blob's path and hash.
    EXPECT_EQ(config::held_release(root_), marked);
    EXPECT_EQ(config::installed_version(root_), "1.1.0");

    const std::string manifest = release_path("alpha", "manifest.json");
    const std::string signature = release_path("alpha", "manifest.json.sig");
    const std::string zst_path = blob_path(pack.sha256, true);
    const std::string raw_path = blob_path(pack.sha256);
    // If the blob is restorable, the check offers 1.1.0 at a.pak's cost. If it is still missing,
    // the check answers ready and names the file.
    const Json up_to_date_if_restored = answer("updateReady", "1.1.0", cost(pack), 1, until);
    const Json marked_ready = answer("ready", "1.1.0", 0, 0, until, "data/a.pak");
    struct Case {
        const char* name;
        bool raw_served = false;
        bool zst_served = false;
        std::optional<Fault> zst_fault{};
        std::vector<test_support::ExpectedStep> asked;  // after the manifest pair
        Json answer;
        std::optional<config::HeldRelease> record{};  // the hold record, if not `marked`
        // The check's own limit: short only where no answer comes, so that a loaded machine
        // cannot make an answer late.
        std::chrono::milliseconds limit = update::CheckOptions{}.recheck_limit;
    };
    // The check asks for the marked blob's ".zst" form and, unless that is served, its raw form.
    // Only a blob that comes back lifts the mark. A 503 or a silent ".zst" keeps it, and the
    // silent one ends at the 300 ms limit. A mark naming a hash that is not of the installed
    // release, or naming no blob at all, makes the check ask for nothing and plan the restore.
    const std::vector<Case> cases = {
        {.name = "in neither form still",
         .asked = {{zst_path}, {raw_path}},
         .answer = marked_ready},
        {.name = "served again",
         .raw_served = true,
         .zst_served = true,
         .asked = {{zst_path}},
         .answer = up_to_date_if_restored},
        {.name = "served again in its raw form only",
         .raw_served = true,
         .asked = {{zst_path}, {raw_path}},
         .answer = up_to_date_if_restored},
        {.name = "a server error",
         .raw_served = true,
         .zst_served = true,
         .zst_fault = Fault::status_code(503),
         .asked = {{zst_path}},
         .answer = marked_ready},
        {.name = "no answer",
         .raw_served = true,
         .zst_served = true,
         .zst_fault = Fault::silent(),
         .asked = {{zst_path}},
         .answer = marked_ready,
         .limit = 300ms},
        {.name = "a mark that names a blob not of the installed release",
         .raw_served = true,
         .zst_served = true,
         .asked = {},
         .answer = up_to_date_if_restored,
         .record =
             [&] {
                 config::HeldRelease planted = marked;
                 // A hash that is a relative path, not a blob of the installed release.
                 planted.not_served = config::BlobRef{"data/a.pak", "../../../private"};
                 return planted;
             }()},
        {.name = "a mark that names no blob, as earlier launchers write it",
         .raw_served = true,
         .zst_served = true,
         .asked = {},
         .answer = up_to_date_if_restored,
         .record =
             [&] {
                 config::HeldRelease earlier = held_;
                 earlier.no_longer_served = "1.1.0";
                 return earlier;
             }()},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = install_dir_ / ("case-" + std::to_string(++n));
        fs::copy(root_, root, fs::copy_options::recursive);
        ::setenv("VASK_INSTALL_ROOT", root.c_str(), 1);
        const config::HeldRelease before = c.record.value_or(marked);
        // The case's hold record, the mark included or not, is written to the copied root.
        ASSERT_TRUE(config::hold_release(root, before));
        if (c.raw_served) back(raw);
        if (c.zst_served) back(zst);
        server_->clear_faults();
        if (c.zst_fault) server_->add_fault(zst_path, *c.zst_fault);
        log_->clear();

        {
            // The check's requests: first the manifest and its signature, then the case's own.
            std::vector<test_support::ExpectedStep> steps = {{manifest, signature}};
            steps.insert(steps.end(), c.asked.begin(), c.asked.end());
            const auto expected = server_->expect(steps);
            const Result<update::CheckResult> checked =
                update::check({.signature_retry_delay = 0ms,
                               .clock = [this] { return rolled_back_at_; },
                               .recheck_limit = c.limit});
            ASSERT_TRUE(checked) << checked.error();
            EXPECT_EQ(answer(*checked), c.answer);
        }
        // The check writes nothing of the hold.
        EXPECT_EQ(config::held_release(root), before);
        if (c.answer == marked_ready) {
            EXPECT_TRUE(log_->contains("[zorvane::update][INFO] check: " + held_line_ +
                                       ", so 1.1.0 stays installed (the release service no longer "
                                       "serves data/a.pak of 1.1.0)"));
        } else {
            // The install that restores the files drops the mark and keeps the hold.
            server_->clear_faults();
            // The restoring install drops the mark but keeps the hold, after which a check answers
            // ready.
            const Answer installed = call("install_update");
            ASSERT_TRUE(installed) << installed.error();
            EXPECT_EQ(installed->at("version"), "1.1.0");
            EXPECT_EQ(installed->at("heldVersion"), "1.2.0");
            EXPECT_EQ(read_file(root / "content" / "data/a.pak"), "pack of 1.1.0");
            EXPECT_EQ(config::held_release(root), held_);
            const Result<update::CheckResult> again = check(rolled_back_at_);
            ASSERT_TRUE(again) << again.error();
            EXPECT_EQ(answer(*again), answer("ready", "1.1.0", 0, 0, until));
        }
        // The blobs are moved aside again, so the next case starts with both forms missing.
        if (c.raw_served) away(raw);
        if (c.zst_served) away(zst);
    }
    ::setenv("VASK_INSTALL_ROOT", root_.c_str(), 1);
    // Back on the main root, with no faults.
    server_->clear_faults();

    // The mark is a finding: an install asks again by fetching, and fails again the same way.
    const Answer again = call("install_update");
    // An install fetches again and fails the same way, leaving the same mark.
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), no_longer_served);
    EXPECT_EQ(config::held_release(root_), marked);

    // Without its game the hold gives way to the release the server has.
    fs::remove_all(root_ / "game");
    log_->clear();
    // Without the game, the check offers 1.2.0 with neither a hold nor a file that is not served.
    const Answer offered = call("check_for_update");
    ASSERT_TRUE(offered) << offered.error();
    EXPECT_EQ(offered->at("targetVersion"), "1.2.0");
    EXPECT_EQ(offered->at("heldVersion"), nullptr);
    EXPECT_EQ(offered->at("notServedFile"), nullptr);
    EXPECT_TRUE(log_->contains(
        "[zorvane::update][WARN] check: the hold on 1.2.0 gives way: the game's executable is "
        "missing and the installed release cannot be restored (the release service no longer "
        "serves data/a.pak of 1.1.0), so 1.2.0 is the release to install"));
    const Answer installed = call("install_update");
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(installed->at("version"), "1.2.0");
    EXPECT_EQ(installed->at("heldVersion"), nullptr);
    EXPECT_EQ(config::installed_version(root_), "1.2.0");
    EXPECT_EQ(read_file(game_dir() / "Contents/MacOS/fake-game.cfg"), "lifetime_ms=0\n");
}

TEST_F(AfterRollback, HoldEndsWhenAnotherReleaseIsOfferedOrInstalled) {
    // Another release on offer is offered as usual and ends the hold.
    publish({.info = {.release_counter = 3, .game_version = "1.3.0"},
             .content = {{"data/a.pak", "pack of 1.3.0"}},
             .tree = {{.path = kExe, .bytes = "#!/bin/sh\n", .executable = true}}});
    // A minute after the rollback; the offer of 1.3.0 removes the hold record.
    const Result<update::CheckResult> checked = check(rolled_back_at_ + 60);
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_EQ(checked->state, update::InstallState::UpdateReady);
    EXPECT_EQ(checked->target_version, "1.3.0");
    EXPECT_EQ(config::held_release(root_), std::nullopt);

    // A completed repair of the restored release keeps a hold; a completed install of another
    // release ends it.
    ASSERT_TRUE(config::hold_release(root_, held_));
    // Damages a content file of 1.1.0, so the every-file repair has something to fetch.
    write_file(root_ / "content" / "data/same.pak", "damaged");
    const Result<update::InstallOutcome> repaired =
        run(update::Verify::EveryFile, rolled_back_at_ + 60);
    // The repair restores 1.1.0 and keeps the hold on 1.2.0.
    ASSERT_TRUE(repaired) << repaired.error();
    EXPECT_EQ(repaired->version, "1.1.0");
    EXPECT_GT(repaired->total_bytes, 0u);
    EXPECT_EQ(config::held_release(root_), held_);
    const Result<update::InstallOutcome> installed =
        run(update::Verify::IfStale, rolled_back_at_ + 60);
    // An IfStale run installs the pending 1.3.0 and removes the hold record.
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(installed->version, "1.3.0");
    EXPECT_EQ(config::held_release(root_), std::nullopt);
}

// The state a rollback leaves without one: 1.1.0 installed, the last check accepted 1.2.0.
class RepairWithAnotherReleaseChecked : public InstallRun {
protected:
    void SetUp() override {
        InstallRun::SetUp();
        first_ = publish({.info = {.game_version = "1.1.0"},
                          .content = {{"data/a.pak", "pack of 1.1.0"}},
                          .tree = {{.path = kExe, .bytes = "#!/bin/sh\n", .executable = true}}});
        check_and_install();
        second_ =
            publish({.info = {.release_counter = 2, .game_version = "1.2.0"},
                     .content = {{"data/a.pak", "pack of 1.2.0"}},
                     .tree = {{.path = kExe, .bytes = "#!/bin/sh\nexit 0\n", .executable = true}}});
        // The check accepts 1.2.0 as the pending release while 1.1.0 stays installed.
        ASSERT_TRUE(call("check_for_update"));
    }
    publish::Published first_;
    publish::Published second_;
};

TEST_F(RepairWithAnotherReleaseChecked, InstalledCopyThatCannotTellLeavesThePendingManifest) {
    // An installed manifest naming another version, and one whose first content path leads out of
    // the content folder.
    manifest::Manifest other = *config::installed_manifest(root_);
    other.game_version = "1.0.9";
    manifest::Manifest unsafe = *config::installed_manifest(root_);
    unsafe.content.front().path = "../escape.pak";
    struct Case {
        const char* name;
        std::function<void(const fs::path& root)> spoil;
        std::string expected;  // the Info line, or the error
        bool fails = false;
    };
    const std::string on_pending = "repair: working on the checked release 1.2.0: ";
    // Each unusable installed copy sends the repair to the pending 1.2.0, with an Info line giving
    // the reason. An unsafe path fails the repair outright and leaves 1.1.0's content in place.
    const std::vector<Case> cases = {
        {.name = "nothing installed",
         .spoil = [](const fs::path& root) { fs::remove(root / config::kInstalledFile); },
         .expected = on_pending + "nothing is installed"},
        {.name = "installed copy missing",
         .spoil = [](const fs::path& root) { fs::remove(root / config::kInstalledManifestFile); },
         .expected = on_pending +
                     "installed-manifest.json cannot be read ({root}/installed-manifest.json: "
                     "No such file or directory (os error 2))"},
        {.name = "installed copy does not parse",
         .spoil =
             [](const fs::path& root) {
                 write_file(root / config::kInstalledManifestFile, "{\"a\":");
             },
         .expected = on_pending + "installed-manifest.json does not parse (" +
                     manifest::parse("{\"a\":").error() + ")"},
        {.name = "installed copy of another version",
         .spoil =
             [&](const fs::path& root) {
                 write_file(root / config::kInstalledManifestFile, manifest::serialize(other));
             },
         .expected = on_pending + "installed-manifest.json is 1.0.9, not the installed 1.1.0"},
        {.name = "installed copy with an unsafe path",
         .spoil =
             [&](const fs::path& root) {
                 write_file(root / config::kInstalledManifestFile, manifest::serialize(unsafe));
             },
         .expected = "unsafe path in manifest: ../escape.pak",
         .fails = true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = install_dir_ / ("case-" + std::to_string(++n));
        fs::copy(root_, root, fs::copy_options::recursive);
        c.spoil(root);
        ::setenv("VASK_INSTALL_ROOT", root.c_str(), 1);
        log_->clear();

        const Answer answer = call("repair_install");
        if (c.fails) {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error(), c.expected);
            EXPECT_EQ(read_file(root / "content" / "data/a.pak"), "pack of 1.1.0");
            continue;
        }
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(answer->at("version"), "1.2.0");
        // The reader's error names the file by the case's own path.
        std::string expected = c.expected;
        if (const auto at = expected.find("{root}"); at != std::string::npos) {
            // 6 is the length of "{root}".
            expected.replace(at, 6, root.string());
        }
        // Logged exactly once.
        EXPECT_EQ(log_->count("[zorvane::update][INFO] " + expected), 1u)
            << testing::PrintToString(log_->lines());
        EXPECT_EQ(read_file(root / "content" / "data/a.pak"), "pack of 1.2.0");
        EXPECT_EQ(config::installed_version(root), "1.2.0");
    }
}

// A repair between a pause and its resume leaves the paused update's download as it was.
TEST_F(RepairWithAnotherReleaseChecked, RepairKeepsAPausedUpdatesDownload) {
    const std::string small = noise(8000, 42);
    const std::string big = noise(256 * 1024, 43);
    // 1.3.0 keeps a.pak as 1.1.0 has it and adds raw small and big files. A pause inside big
    // leaves small staged whole and big as a ".part".
    const auto third =
        publish({.info = {.release_counter = 3, .game_version = "1.3.0"},
                 .content = {{.path = "data/a.pak", .bytes = "pack of 1.1.0"},
                             {.path = "data/1-small.bin", .bytes = small, .zst = false},
                             {.path = "data/2-big.bin", .bytes = big, .zst = false}},
                 .tree = {{.path = kExe, .bytes = "#!/bin/sh\n", .executable = true}}});
    const auto& rbig = record(third, "data/2-big.bin");
    const auto& rsmall = record(third, "data/1-small.bin");
    ASSERT_TRUE(call("check_for_update"));
    const Answer paused = install_paused_within(rbig, small.size());
    ASSERT_TRUE(paused) << paused.error();
    ASSERT_TRUE(paused->at("cancelled").get<bool>());
    server_->clear_faults();
    const fs::path staging = root_ / "staging";
    const std::string journal = read_file(root_ / "journal.json");
    const std::string kept_part = read_file(staging / (rbig.sha256 + ".part"));
    ASSERT_TRUE(read_file(staging / rsmall.sha256) == small);

    // Twice: with a file to fetch, and with nothing to do.
    const auto& pack = record(first_, "data/a.pak");
    // Damages the installed a.pak, so the first repair below has a file to fetch.
    write_file(root_ / "content" / "data/a.pak", "damaged");
    // The first repair refetches a.pak at its cost, and the second finds nothing to do.
    for (const std::uint64_t fetched : {cost(pack), std::uint64_t{0}}) {
        SCOPED_TRACE(fetched);
        const Answer repaired = call("repair_install");
        ASSERT_TRUE(repaired) << repaired.error();
        EXPECT_EQ(*repaired, outcome(Ended::Completed, "1.1.0", fetched, fetched));
        EXPECT_EQ(read_file(root_ / "content" / "data/a.pak"), "pack of 1.1.0");
        EXPECT_TRUE(read_file(staging / rsmall.sha256) == small);
        EXPECT_TRUE(read_file(staging / (rbig.sha256 + ".part")) == kept_part);
        // The repair's own blob of a.pak does not stay in the store. The paused update's blobs and
        // its journal are untouched.
        EXPECT_FALSE(fs::exists(staging / pack.sha256));
        EXPECT_EQ(read_file(root_ / "journal.json"), journal);
    }

    // The update resumes where it stopped.
    const auto expected = server_->expect(
        {{with_range(blob_path(rbig.sha256), "bytes=" + std::to_string(kept_part.size()) + "-")}});
    // The resume asks only for the rest of big, from the kept length.
    const Answer resumed = call("install_update");
    ASSERT_TRUE(resumed) << resumed.error();
    EXPECT_EQ(resumed->at("version"), "1.3.0");
    EXPECT_EQ(read_file(root_ / "content" / "data/2-big.bin"), big);
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(fs::exists(root_ / "journal.json"));
}

}  // namespace
