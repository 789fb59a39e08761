/*
 * Tests for installing a file tree. They cover choosing which manifest entries must be fetched,
 * assembling a fresh tree from hard links to the live copy plus copies of staged blobs, verifying
 * it, swapping it into place while keeping the old tree as ".prev", recovering an interrupted
 * swap, and rolling back. The Tree fixture lays out a temporary game folder with live, staging and
 * ".new" paths, and records install log lines at trace level. TreeStates models the live tree and
 * its siblings as marker files, written as a compact "label=id" string. A fork-based harness kills
 * a child process before each disk step to check every crash point. The tests call the functions
 * in the order a real install does: tree_blobs_needed, stage, materialize_tree, verify_tree, then
 * swap_tree.
 */
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/crypto/crypto.hpp"
#include "platform/log/log.hpp"
#include "platform/os/os.hpp"
#include "src/install/tree.hpp"
#include "src/manifest.hpp"
#include "support/files.hpp"
#include "support/log_sink.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using manifest::FileEntry;
using manifest::TreeRef;
using test_support::read_file;

// Sets the permissions explicitly after writing so the mode does not depend on the umask; later
// checks rely on untouched files reading exactly 0644.
void put(const fs::path& path, const std::string& bytes, fs::perms perms = fs::perms(0644)) {
    test_support::write_file(path, bytes);
    fs::permissions(path, perms);
}

// Size and sha256 are derived from the bytes, so the entry matches a file holding them. Mode 0 is
// used where modes are not under test; in the cross-file-system test such a copy keeps the live
// file's 0751.
FileEntry entry(std::string path, const std::string& bytes, std::uint32_t mode = 0) {
    FileEntry e;
    e.path = std::move(path);
    e.size = bytes.size();
    e.sha256 = crypto::sha256_hex(bytes);
    e.mode = mode;
    return e;
}

// The device and inode pair tells whether two paths are one hard-linked file, and its first half
// tells whether they share a file system. stat follows symlinks, and a failed stat gives {0, 0},
// so two missing paths compare equal.
std::pair<dev_t, ino_t> inode(const fs::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return {0, 0};
    return {st.st_dev, st.st_ino};
}

// Masks with 07777 to keep setuid, setgid and sticky as well as rwx, so the tests can see those
// high bits being dropped, for example 04750 read back as 0750.
unsigned permission_bits(const fs::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Folds success and failure into one string, so each expectation compares a single message either
// way.
std::string message_of(const install::InstallResult<void>& result) {
    return result ? std::string("ok") : result.error().message();
}

class Tree : public ::testing::Test {
protected:
    // Trace level lets debug lines reach the recording sink; TearDown removes the sink and
    // restores the default levels so later tests start clean.
    void SetUp() override {
        logging::set_levels(logging::LevelTable(logging::Level::Trace));
        logging::add_sink(sink_);
    }
    void TearDown() override {
        logging::clear_sinks();
        logging::set_levels(logging::LevelTable());
    }

    // The tests compare this with whole expected lists, so any extra install line at that level
    // makes them fail.
    std::vector<std::string> lines(spdlog::level::level_enum level) {
        return sink_->messages(logging::kInstall, level);
    }

    // Blobs are stored under the hex SHA-256 of their content, which is the name the install code
    // looks up from each entry's sha256.
    void stage(const std::string& bytes) { put(staging_ / crypto::sha256_hex(bytes), bytes); }

    // A tree whose entries carry the given contents, and the same files in the live directory.
    TreeRef live_tree(const std::vector<std::pair<std::string, std::string>>& files) {
        // The root matches the name of live_, and files keep their given order, so index i of
        // `files` is index i of tree.files.
        TreeRef tree;
        tree.root = "Zorvane.app";
        for (const auto& [path, bytes] : files) {
            tree.files.push_back(entry(path, bytes));
            put(live_ / path, bytes);
        }
        return tree;
    }

    // Each test gets its own temporary folder. live_ and new_ are siblings under game_, and new_
    // carries the ".new" suffix that with_suffix would give.
    test_support::TempDir dir_{"tree-test"};
    fs::path game_ = dir_ / "game";
    fs::path staging_ = dir_ / "staging";
    fs::path live_ = game_ / "Zorvane.app";
    fs::path new_ = game_ / "Zorvane.app.new";
    std::shared_ptr<test_support::RecordingSink> sink_ =
        std::make_shared<test_support::RecordingSink>();
};

// Trailing slashes and "." components are dropped before the suffix is added to the last
// component. ".." stays a component, so "a/.." becomes "a/../.new" rather than "a.new", and ""
// becomes ".new".
TEST(TreeNames, SuffixGoesOnTheLastComponent) {
    struct Case {
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {"game/Zorvane.app", "game/Zorvane.app.new"},
        {"game/Zorvane.app/", "game/Zorvane.app.new"},
        {"game/Zorvane.app/.", "game/Zorvane.app.new"},
        {"game/Zorvane.app//./", "game/Zorvane.app.new"},
        {"/abs/tree", "/abs/tree.new"},
        {"tree", "tree.new"},
        {"", ".new"},
        {"/", "/.new"},
        {"a/..", "a/../.new"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(install::with_suffix(c.path, ".new"), fs::path(c.expected)) << c.path;
    }
}

// The root is cleaned and joined under the game folder. A root that climbs out with "..", an
// absolute root, or a bare "." gives nullopt. Note that "" is accepted while "." is refused.
TEST(TreeNames, LiveDirectoryUsesTheCleanedRoot) {
    const fs::path game = "/data/zorvane/game";
    struct Case {
        const char* root;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {"Zorvane.app", game / "Zorvane.app"},
        {"Zorvane.app/", game / "Zorvane.app"},
        {"Zorvane.app/.", game / "Zorvane.app"},
        {"./a//b/", game / "a/b"},
        {"", game},  // an empty root means the game root itself
        {"../Zorvane.app", std::nullopt},
        {"/Zorvane.app", std::nullopt},
        {".", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(install::live_tree_dir(game, c.root), c.expected) << c.root;
    }
}

// An entry is left out only if a staged blob with the right bytes exists or the live file matches
// it. The result follows the order of the entries.
TEST_F(Tree, NeededFilesAreThoseNeitherStagedNorUnchangedOnDisk) {
    std::vector<FileEntry> entries;
    // Unchanged on disk, nothing staged.
    entries.push_back(entry("same", "same bytes"));
    put(live_ / "same", "same bytes");
    // Missing on disk.
    entries.push_back(entry("absent", "absent bytes"));
    // Other length on disk.
    entries.push_back(entry("shorter", "the full content"));
    put(live_ / "shorter", "the full");
    // Same length, other bytes.
    entries.push_back(entry("same-length", "AAAA"));
    put(live_ / "same-length", "BBBB");
    // Missing on disk but staged correctly.
    entries.push_back(entry("staged-ok", "staged bytes"));
    stage("staged bytes");
    // Right on disk, but the staged blob under its hash holds other bytes: the blob decides.
    entries.push_back(entry("staged-bad", "good bytes"));
    put(live_ / "staged-bad", "good bytes");
    put(staging_ / crypto::sha256_hex("good bytes"), "corrupt bytes");
    // Unreadable (a folder) with a matching length.
    fs::create_directories(live_ / "unreadable");
    FileEntry unreadable = entry("unreadable", "x");
    struct stat st{};
    ASSERT_EQ(::stat((live_ / "unreadable").c_str(), &st), 0);
    // The folder's own st_size is copied into the entry, so the length check passes and only the
    // failed read can mark it as needed.
    unreadable.size = static_cast<std::uint64_t>(st.st_size);
    entries.push_back(unreadable);
    // Found under its cleaned path.
    entries.push_back(entry("sub//nested/./f", "nested bytes"));
    put(live_ / "sub/nested/f", "nested bytes");

    std::vector<std::string> needed;
    // The live file is looked up under the cleaned path, so "sub//nested/./f" finds sub/nested/f
    // and is not listed.
    for (const auto& e : install::tree_blobs_needed(entries, staging_, live_)) {
        needed.push_back(e.path);
    }
    EXPECT_EQ(needed, (std::vector<std::string>{"absent", "shorter", "same-length", "staged-bad",
                                                "unreadable"}));
}

// 120 files: i % 4 == 0 goes to Resources (0, 4, …, 116, that is 30 files) and the other 90 go to
// MacOS. Changed file 60 is in Resources; files 5 and 119 are in MacOS. The new contents are
// longer, so their size differs too.
TEST_F(Tree, AssemblyLinksUnchangedFilesAndCopiesChangedOnesFromStaging) {
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 120; ++i) {
        files.emplace_back(fmt::format("Contents/{}/file{:03}", i % 4 ? "MacOS" : "Resources", i),
                           fmt::format("version 1 of file {}", i));
    }
    TreeRef tree = live_tree(files);
    const std::vector<int> changed = {5, 60, 119};
    for (int i : changed) {
        const std::string bytes = fmt::format("version 2 of file {}, longer", i);
        tree.files[i] = entry(files[i].first, bytes);
        files[i].second = bytes;
    }
    // Entry 7 has the right bytes but a new mode. It is still not needed, and the mode is applied
    // during assembly.
    tree.files[7].mode = 0755;   // linked: the live file is the same file
    tree.files[60].mode = 0750;  // copied

    std::vector<std::string> needed;
    for (const auto& e : install::tree_blobs_needed(tree.files, staging_, live_)) {
        needed.push_back(e.path);
    }
    EXPECT_EQ(needed,
              (std::vector<std::string>{files[5].first, files[60].first, files[119].first}));
    // Staging happens after the needed list is taken, in the same order a download would follow.
    for (int i : changed) stage(files[i].second);

    ASSERT_EQ(message_of(install::materialize_tree(tree, live_, staging_, new_)), "ok");

    // 117 = 120 files minus the 3 changed ones copied from staging.
    EXPECT_EQ(lines(spdlog::level::info),
              (std::vector<std::string>{
                  "tree: assembled 120 files: 117 linked from the live copy, 3 from staging"}));
    // One debug line per copied file, in entry order, giving the path, the digest and the size.
    std::vector<std::string> expected_debug;
    for (int i : changed) {
        expected_debug.push_back(fmt::format("tree: {} <- staged blob {} ({} bytes)",
                                             tree.files[i].path, tree.files[i].sha256,
                                             tree.files[i].size));
    }
    EXPECT_EQ(lines(spdlog::level::debug), expected_debug);

    // Every assembled file holds the expected bytes, and it shares the live file's inode exactly
    // when it was unchanged.
    for (int i = 0; i < 120; ++i) {
        const fs::path assembled = new_ / files[i].first;
        EXPECT_EQ(read_file(assembled), files[i].second) << files[i].first;
        const bool is_changed = std::find(changed.begin(), changed.end(), i) != changed.end();
        EXPECT_EQ(inode(assembled) == inode(live_ / files[i].first), !is_changed) << files[i].first;
    }
    // A changed file is a copy, not a hard link to the staged blob.
    EXPECT_NE(inode(new_ / files[5].first), inode(staging_ / tree.files[5].sha256));
    // The live file reads 0755 because the assembled file is the same inode, so the mode set
    // during assembly shows through to the live tree.
    EXPECT_EQ(permission_bits(live_ / files[7].first), 0755u);
    // A file copied from staging also gets its entry's mode.
    EXPECT_EQ(permission_bits(new_ / files[60].first), 0750u);
    EXPECT_EQ(message_of(install::verify_tree(tree, new_)), "ok");
}

// A symlinked file and a symlinked folder inside the live tree count as needed even with
// FixMode::Set. The mode fix is never applied through them, and assembly copies regular files from
// staging instead of linking to the targets.
TEST_F(Tree, LinksBelowTheLiveTreeAreNeverTakenInOrChanged) {
    const fs::path outside = dir_ / "outside";
    put(outside / "game", "game binary");
    put(outside / "libs/lib.dat", "library");
    TreeRef tree;
    tree.files = {entry("bin/game", "game binary", 0755), entry("libs/lib.dat", "library", 0755)};
    fs::create_directories(live_ / "bin");
    fs::create_symlink(outside / "game", live_ / "bin/game");  // a linked file
    fs::create_symlink(outside / "libs", live_ / "libs");      // a linked folder

    std::vector<std::string> needed;
    for (const auto& e :
         install::tree_blobs_needed(tree.files, staging_, live_, install::FixMode::Set)) {
        needed.push_back(e.path);
    }
    EXPECT_EQ(needed, (std::vector<std::string>{"bin/game", "libs/lib.dat"}));
    stage("game binary");
    stage("library");

    ASSERT_EQ(message_of(install::materialize_tree(tree, live_, staging_, new_)), "ok");
    EXPECT_EQ(lines(spdlog::level::info),
              (std::vector<std::string>{
                  "tree: assembled 2 files: 0 linked from the live copy, 2 from staging"}));
    for (const char* path : {"bin/game", "libs/lib.dat"}) {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(new_ / path))) << path;
        EXPECT_EQ(permission_bits(new_ / path), 0755u) << path;
    }
    for (const fs::path& file : {outside / "game", outside / "libs/lib.dat"}) {
        // A link count of 1 shows that no hard link to the outside files was made; 0644 shows that
        // their modes were not changed.
        EXPECT_EQ(fs::hard_link_count(file), 1u) << file;
        EXPECT_EQ(permission_bits(file), 0644u) << file;
    }
    EXPECT_EQ(message_of(install::verify_tree(tree, new_)), "ok");

    // A link inside the assembled tree does not verify either.
    fs::remove(new_ / "bin/game");
    // verify_tree does not follow a symlink: the entry is reported with "missing" as the found
    // value.
    fs::create_symlink(outside / "game", new_ / "bin/game");
    EXPECT_EQ(message_of(install::verify_tree(tree, new_)),
              fmt::format("hash mismatch for bin/game: manifest says {}, downloaded bytes are "
                          "missing",
                          tree.files[0].sha256));
}

// By default, tree_blobs_needed leaves live modes alone. FixMode::Set chmods matching live files
// in place, so no download is needed for them.
TEST_F(Tree, RightBytesWithOtherPermissionBitsGetTheModeInPlace) {
    TreeRef tree = live_tree({{"bin/game", "game binary"}, {"bin/helper", "helper"}});
    tree.files[0].mode = 0755;
    tree.files[1].mode = 04750;  // only the permission bits are applied
    EXPECT_TRUE(install::tree_blobs_needed(tree.files, staging_, live_).empty());
    EXPECT_EQ(permission_bits(live_ / "bin/game"), 0644u);  // left alone unless asked

    EXPECT_TRUE(
        install::tree_blobs_needed(tree.files, staging_, live_, install::FixMode::Set).empty());
    EXPECT_EQ(permission_bits(live_ / "bin/game"), 0755u);
    EXPECT_EQ(permission_bits(live_ / "bin/helper"), 0750u);

    // Assembly applies only the permission bits as well, to linked and copied files alike.
    // Nor group or other write: no other local user may rewrite the game's executable.
    tree.files[0].mode = 06777;
    tree.files.push_back(entry("bin/new", "new file", 01777));
    stage("new file");
    ASSERT_EQ(message_of(install::materialize_tree(tree, live_, staging_, new_)), "ok");
    EXPECT_EQ(permission_bits(new_ / "bin/game"), 0755u);
    EXPECT_EQ(permission_bits(new_ / "bin/new"), 0755u);
}

TEST_F(Tree, FileThatCannotBeLinkedIsCopiedAndStillCountsAsLinked) {
    // A hard link cannot cross file systems; /dev/shm is usually another one than the temp dir.
    std::string pattern = "/dev/shm/tree-test-XXXXXX";
    // mkdtemp fills in the XXXXXX in place; if that fails, the test is skipped.
    if (::mkdtemp(pattern.data()) == nullptr) GTEST_SKIP() << "no /dev/shm";
    const fs::path other = pattern;
    // Removes the /dev/shm folder when the test ends, including after a skip or a failed
    // assertion.
    struct Cleanup {
        fs::path path;
        ~Cleanup() { fs::remove_all(path); }
    } cleanup{other};
    // game_ must exist before it is compared, or inode() would return {0, 0} for it.
    fs::create_directories(game_);
    // On the same device the hard link would succeed, and the test would not reach the copy
    // fallback.
    if (inode(other).first == inode(game_).first) GTEST_SKIP() << "/dev/shm is not another fs";

    const fs::path live = other / "Zorvane.app";
    put(live / "bin/game", "game binary", fs::perms(0751));
    TreeRef tree;
    tree.files.push_back(entry("bin/game", "game binary"));

    // The entry's mode is 0, so the copy keeps the live file's 0751, and the summary counts it as
    // linked.
    ASSERT_EQ(message_of(install::materialize_tree(tree, live, staging_, new_)), "ok");
    EXPECT_EQ(lines(spdlog::level::info),
              (std::vector<std::string>{
                  "tree: assembled 1 files: 1 linked from the live copy, 0 from staging"}));
    EXPECT_EQ(read_file(new_ / "bin/game"), "game binary");
    EXPECT_EQ(permission_bits(new_ / "bin/game"), 0751u);  // the copy keeps the permission bits
}

// The error names the entry and the digest it lacks. new_ is left on disk, and the next assembly
// empties it first, which removes "stray".
TEST_F(Tree, MissingStagedBlobFailsAndTheNextAssemblyStartsAfresh) {
    TreeRef tree = live_tree({{"a", "old a"}, {"b", "b"}});
    tree.files[0] = entry("a", "new a");

    EXPECT_EQ(message_of(install::materialize_tree(tree, live_, staging_, new_)),
              fmt::format("io: tree file a has no staged blob {}", tree.files[0].sha256));
    EXPECT_TRUE(fs::exists(new_));  // left for the next run

    put(new_ / "stray", "left behind");
    stage("new a");
    ASSERT_EQ(message_of(install::materialize_tree(tree, live_, staging_, new_)), "ok");
    EXPECT_FALSE(fs::exists(new_ / "stray"));
    EXPECT_EQ(read_file(new_ / "a"), "new a");
}

// "bin/./game" cleans to the same path as the first entry. That path is first hard-linked to the
// live file, and the second entry replaces the link with a new file instead of writing into the
// shared inode.
TEST_F(Tree, SecondEntryForTheSamePathNeverWritesThroughTheLiveFile) {
    TreeRef tree = live_tree({{"bin/game", "live game"}});
    tree.files.push_back(entry("bin/./game", "other game"));
    stage("other game");

    ASSERT_EQ(message_of(install::materialize_tree(tree, live_, staging_, new_)), "ok");
    EXPECT_EQ(read_file(live_ / "bin/game"), "live game");
    EXPECT_EQ(read_file(new_ / "bin/game"), "other game");
    EXPECT_NE(inode(new_ / "bin/game"), inode(live_ / "bin/game"));
    // The contradictory tree then fails verification instead of corrupting the live copy.
    EXPECT_EQ(message_of(install::verify_tree(tree, new_)),
              fmt::format("hash mismatch for bin/game: manifest says {}, downloaded bytes are {}",
                          tree.files[0].sha256, crypto::sha256_hex("other game")));
}

// The staged blob is a folder, so the copy fails with EISDIR (os error 21). Parent folders exist
// by then, but no partial file is left behind.
TEST_F(Tree, FailedCopyLeavesNoDestinationBehind) {
    TreeRef tree;
    tree.files.push_back(entry("bin/game", "new game"));
    fs::create_directories(staging_ / tree.files[0].sha256);  // present but unreadable as a file

    EXPECT_EQ(message_of(install::materialize_tree(tree, live_, staging_, new_)),
              "io: Is a directory (os error 21)");
    EXPECT_TRUE(fs::exists(new_ / "bin"));
    EXPECT_FALSE(fs::exists(new_ / "bin/game"));
}

// "../outside" is not written outside the tree. It still counts in the total of 2 but is neither
// linked nor staged, and verification passes because it skips the entry too.
TEST_F(Tree, UnsafeEntryIsSkippedButCounted) {
    TreeRef tree = live_tree({{"ok", "ok"}});
    tree.files.push_back(entry("../outside", "escape"));
    stage("escape");

    ASSERT_EQ(message_of(install::materialize_tree(tree, live_, staging_, new_)), "ok");
    EXPECT_FALSE(fs::exists(game_ / "outside"));
    EXPECT_EQ(lines(spdlog::level::info),
              (std::vector<std::string>{
                  "tree: assembled 2 files: 1 linked from the live copy, 0 from staging"}));
    EXPECT_EQ(message_of(install::verify_tree(tree, new_)), "ok");
}

// After cleaning, the trailing slash no longer moves the suffix inside the tree, so ".new" and
// ".prev" sit beside it. The first round has no live tree to retain.
TEST_F(Tree, RootWithTrailingSlashKeepsItsSiblingsBesideTheTree) {
    TreeRef tree;
    tree.root = "Zorvane.app/";
    tree.files.push_back(entry("Contents/MacOS/Zorvane", "build 1"));
    stage("build 1");
    const auto live = install::live_tree_dir(game_, tree.root);
    ASSERT_TRUE(live.has_value());

    for (const char* build : {"build 1", "build 2"}) {
        tree.files[0] = entry("Contents/MacOS/Zorvane", build);
        stage(build);
        const fs::path fresh = install::with_suffix(*live, install::kNewSuffix);
        ASSERT_EQ(message_of(install::materialize_tree(tree, *live, staging_, fresh)), "ok");
        ASSERT_EQ(message_of(install::verify_tree(tree, fresh)), "ok");
        ASSERT_EQ(message_of(install::swap_tree(*live, fresh)), "ok");
    }

    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(game_)) beside.push_back(e.path().filename());
    std::sort(beside.begin(), beside.end());
    // Exactly two entries remain, so neither ".new" nor ".old" is left over after the second swap.
    EXPECT_EQ(beside, (std::vector<std::string>{"Zorvane.app", "Zorvane.app.prev"}));
    std::vector<std::string> inside;
    for (const auto& e : fs::directory_iterator(game_ / "Zorvane.app")) {
        inside.push_back(e.path().filename());
    }
    EXPECT_EQ(inside, (std::vector<std::string>{"Contents"}));
    EXPECT_EQ(read_file(game_ / "Zorvane.app/Contents/MacOS/Zorvane"), "build 2");
    EXPECT_EQ(read_file(game_ / "Zorvane.app.prev/Contents/MacOS/Zorvane"), "build 1");
}

// Entries are checked in the order a, b/two, c, and the first mismatch wins: with both b/two and c
// changed, b/two is reported. A deleted file and one replaced by a folder both report "missing".
TEST_F(Tree, VerificationReportsTheFirstDifference) {
    struct Case {
        const char* name;
        void (*spoil)(const fs::path& dir);
        const char* path;   // the entry named in the mismatch; nullptr: verification passes
        const char* found;  // the third value; nullptr: the digest of "changed"
    };
    const Case cases[] = {
        {"intact", [](const fs::path&) {}, nullptr, nullptr},
        {"changed", [](const fs::path& d) { put(d / "b/two", "changed"); }, "b/two", nullptr},
        {"first of two changed",
         [](const fs::path& d) {
             put(d / "b/two", "changed");
             put(d / "c", "changed");
         },
         "b/two", nullptr},
        {"deleted", [](const fs::path& d) { fs::remove(d / "c"); }, "c", "missing"},
        {"unreadable",
         [](const fs::path& d) {
             fs::remove(d / "a");
             fs::create_directory(d / "a");
         },
         "a", "missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir("tree-verify");
        TreeRef tree;
        for (const char* path : {"a", "b/two", "c"}) {
            tree.files.push_back(entry(path, std::string("bytes of ") + path));
            put(dir / path, std::string("bytes of ") + path);
        }
        c.spoil(dir.path());
        const auto result = install::verify_tree(tree, dir.path());
        if (c.path == nullptr) {
            EXPECT_EQ(message_of(result), "ok");
            continue;
        }
        const std::string expected_sha = crypto::sha256_hex(std::string("bytes of ") + c.path);
        // With no `found` given, the found value is the digest of "changed", the bytes the spoil
        // step wrote.
        const std::string found = c.found ? c.found : crypto::sha256_hex("changed");
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, install::InstallError::Kind::HashMismatch);
        EXPECT_EQ(result.error().message(),
                  fmt::format("hash mismatch for {}: manifest says {}, downloaded bytes are {}",
                              c.path, expected_sha, found));
    }
}

// The live tree and its siblings, each holding a marker file "id" whose content names the version,
// written and read as "live=B new=C old=A prev=P broken=X" (absent ones left out).
class TreeStates : public ::testing::Test {
protected:
    // The empty suffix maps "live" to the live path itself. This order (live, new, old, prev,
    // broken) fixes the order of the words that state_at writes.
    static constexpr std::pair<const char*, const char*> kNames[] = {
        {"live", ""}, {"new", ".new"}, {"old", ".old"}, {"prev", ".prev"}, {"broken", ".broken"}};

    // An unknown label records a test failure and returns an empty path.
    fs::path dir_of(std::string_view name) const {
        for (const auto& [label, suffix] : kNames) {
            if (name == label) return install::with_suffix(live_, suffix);
        }
        ADD_FAILURE() << "unknown name " << name;
        return {};
    }

    void arrange(const std::string& state) const { arrange_at(live_, state); }
    std::string state() const { return state_at(live_); }

    // For each word, the text before '=' picks the sibling folder and the text after it becomes
    // that folder's "id" content. Words whose label is not in kNames write nothing.
    static void arrange_at(const fs::path& live, const std::string& state) {
        std::istringstream words(state);
        std::string word;
        while (words >> word) {
            const auto eq = word.find('=');
            const std::string name = word.substr(0, eq);
            for (const auto& [label, suffix] : kNames) {
                if (name == label)
                    put(install::with_suffix(live, suffix) / "id", word.substr(eq + 1));
            }
        }
    }

    // Only siblings that exist are listed, separated by spaces, so a fully empty layout gives "".
    static std::string state_at(const fs::path& live) {
        std::string out;
        for (const auto& [label, suffix] : kNames) {
            const fs::path dir = install::with_suffix(live, suffix);
            if (!fs::exists(dir)) continue;
            if (!out.empty()) out += ' ';
            out += fmt::format("{}={}", label, read_file(dir / "id"));
        }
        return out;
    }

    // The tree whose only file is the marker of `id`, as an installed manifest describes it.
    static TreeRef marker_tree(const std::string& id) {
        // Only `files` matters here: recovery compares a leftover ".old" tree with this tree to
        // tell whether it is the installed release.
        return TreeRef{.root = "Zorvane.app", .sha256 = {}, .size = 0, .files = {entry("id", id)}};
    }

    test_support::TempDir dir_{"tree-states"};
    fs::path live_ = dir_ / "game" / "Zorvane.app";
};

// A swap first removes a leftover ".old", then makes the new tree live and turns the old live tree
// into ".prev", replacing any earlier one. With no ".new" the swap fails with ENOENT, and the live
// tree and ".prev" end as they began.
TEST_F(TreeStates, SwapMovesTheNewTreeLiveAndKeepsTheOldOneAsPrevious) {
    struct Case {
        const char* before;
        const char* after;
        const char* result;
    };
    const Case cases[] = {
        // First install: nothing to keep.
        {"new=B", "live=B", "ok"},
        {"live=A new=B", "live=B prev=A", "ok"},
        {"live=A new=B prev=P", "live=B prev=A", "ok"},
        // A leftover of an interrupted swap goes first.
        {"live=A new=B old=X prev=P", "live=B prev=A", "ok"},
        // The new tree cannot be moved into place: the live tree is back under its name.
        {"live=A prev=P", "live=A prev=P", "io: No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        fs::remove_all(live_.parent_path());
        arrange(c.before);
        EXPECT_EQ(message_of(install::swap_tree(live_, dir_of("new"))), c.result);
        EXPECT_EQ(state(), c.after);
    }
}

// Each swap keeps only the version it replaced, so after B and then C, ".prev" holds B and A is
// gone.
TEST_F(TreeStates, SecondUpdateReplacesTheRetainedVersion) {
    arrange("live=A");
    for (const char* version : {"B", "C"}) {
        put(dir_of("new") / "id", version);
        ASSERT_EQ(message_of(install::swap_tree(live_, dir_of("new"))), "ok");
    }
    EXPECT_EQ(state(), "live=C prev=B");
}

// An empty `installed` passes nullopt. Recovery brings ".new" live only when ".old" exists, and it
// moves ".old" to ".prev" only when ".old" matches the installed tree; otherwise an unmatched
// ".old" is kept or cleaned away, as each case shows.
TEST_F(TreeStates, RecoveryFinishesOrUndoesAnInterruptedSwap) {
    struct Case {
        const char* before;
        const char* installed;  // the marker of the installed release's tree; "": none readable
        const char* after;
    };
    const Case cases[] = {
        // Interrupted after the live tree moved aside: the verified tree goes live.
        {"new=B old=A", "", "live=B old=A"},
        {"new=B old=A prev=P", "", "live=B old=A prev=P"},
        // ... and the tree moved aside is the installed release's: it is retained, as the swap
        // would have retained it.
        {"new=B old=A", "A", "live=B prev=A"},
        {"new=B old=A prev=P", "A", "live=B prev=A"},
        {"new=B old=X prev=P", "A", "live=B old=X prev=P"},
        // A new tree without ".old" never went through a swap, so it is not made live.
        {"new=B", "", "new=B"},
        {"new=B prev=P", "A", "new=B prev=P"},
        {"old=A", "", "live=A"},
        {"old=A prev=P", "A", "live=A prev=P"},
        // Interrupted after the new tree went live: leftovers go, the retained version stays...
        {"live=B old=A new=C prev=P broken=X", "", "live=B prev=P broken=X"},
        {"live=B old=X prev=P", "A", "live=B prev=P"},
        {"live=B prev=P", "A", "live=B prev=P"},
        // ... unless the leftover ".old" is the installed release's tree, cut before or after
        // ".prev" was removed.
        {"live=B old=A new=C prev=P broken=X", "A", "live=B prev=A broken=X"},
        {"live=B old=A", "A", "live=B prev=A"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} with {} installed", c.before, c.installed));
        fs::remove_all(live_.parent_path());
        arrange(c.before);
        std::optional<TreeRef> installed;
        if (*c.installed != '\0') installed = marker_tree(c.installed);
        install::recover_interrupted_swap(live_, installed, 1);
        EXPECT_EQ(state(), c.after);
    }
}

// The disk steps a kill stops at, in a child process: -1 for none.
long g_kill_at = -1;
// Both are set only in the forked child, so each child counts its own disk steps from zero.
long g_steps_seen = 0;

// Counts every disk step the os layer reports and raises SIGKILL on call number g_kill_at, before
// that step runs. With -1 it never fires.
int kill_at_step(os::DiskStep, const fs::path&) {
    if (g_steps_seen++ == g_kill_at) ::raise(SIGKILL);
    return 0;
}

// Runs `step` in a child killed by SIGKILL just before its disk step `at`; true when the kill
// came, false when the step finished first.
bool killed_at(long at, const std::function<void()>& step) {
    // The child installs the hook, runs the step and leaves through _exit, which skips the exit
    // handlers it inherited from the test process. The parent expects either death by SIGKILL or a
    // clean exit with status 0.
    const pid_t child = ::fork();
    if (child == 0) {
        g_steps_seen = 0;
        g_kill_at = at;
        os::set_disk_step_hook(kill_at_step);
        step();
        ::_exit(0);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    if (WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), SIGKILL);
        return true;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return false;
}

// A swap killed at any of its steps, then recoveries killed at any of theirs: once the live tree
// has moved aside, the next whole recovery leaves the new tree live and the installed release's
// tree retained; before, the swap is undone.
TEST_F(TreeStates, EveryCutSwapAndCutRecoveryEndsWithTheInstalledTreeRetained) {
    // swap_at grows until a swap finishes without being killed, so every step of the swap gets cut
    // once, each in its own folder.
    const TreeRef installed = marker_tree("A");
    std::set<std::string> cut_states;
    for (long swap_at = 0;; ++swap_at) {
        const fs::path cut = dir_ / fmt::format("swap-{}", swap_at) / "Zorvane.app";
        arrange_at(cut, "live=A new=B prev=P");
        const bool swap_killed = killed_at(
            swap_at, [&] { (void)install::swap_tree(cut, install::with_suffix(cut, ".new")); });
        if (!swap_killed) break;
        const std::string left = state_at(cut);
        cut_states.insert(left);
        // A kill before the first step leaves the layout untouched, and the expected result is
        // then the swap undone; any later cut must end with B live and A retained.
        const std::string whole = left == "live=A new=B prev=P" ? "live=A prev=P" : "live=B prev=A";
        for (long recover_at = 0;; ++recover_at) {
            SCOPED_TRACE(fmt::format("swap cut at step {} ({}), recovery cut at step {}", swap_at,
                                     left, recover_at));
            const fs::path again = dir_ / fmt::format("swap-{}-{}", swap_at, recover_at);
            // Each recovery attempt starts from its own copy of the same cut state, so earlier
            // attempts cannot change what later ones see.
            fs::copy(cut.parent_path(), again, fs::copy_options::recursive);
            const fs::path live = again / "Zorvane.app";
            const bool recovery_killed = killed_at(
                recover_at, [&] { install::recover_interrupted_swap(live, installed, 1); });
            // A second, uninterrupted recovery must reach the whole state whether or not the first
            // one was killed.
            install::recover_interrupted_swap(live, installed, 1);
            EXPECT_EQ(state_at(live), whole);
            if (!recovery_killed) break;
        }
    }
    // The two cuts that lost the retained tree: before and after the new tree went live.
    EXPECT_TRUE(cut_states.contains("new=B old=A prev=P"));
    EXPECT_TRUE(cut_states.contains("live=B old=A"));
}

// Rollback makes ".prev" live and leaves no other sibling, so ".broken" and the rolled-back tree
// are both gone. Without ".prev", can_roll_back is false and rollback fails with nothing changed.
TEST_F(TreeStates, RollbackBringsThePreviousVersionBack) {
    struct Case {
        const char* before;
        bool can_roll_back;
        const char* after;
        const char* result;
    };
    const Case cases[] = {
        {.before = "live=B prev=A", .can_roll_back = true, .after = "live=A", .result = "ok"},
        {.before = "live=B prev=A broken=X",
         .can_roll_back = true,
         .after = "live=A",
         .result = "ok"},
        {.before = "prev=A", .can_roll_back = true, .after = "live=A", .result = "ok"},
        {.before = "live=B",
         .can_roll_back = false,
         .after = "live=B",
         .result = "io: no retained previous version to roll back to"},
        {.before = "live=B broken=X",
         .can_roll_back = false,
         .after = "live=B broken=X",
         .result = "io: no retained previous version to roll back to"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        fs::remove_all(live_.parent_path());
        arrange(c.before);
        EXPECT_EQ(install::can_roll_back(live_), c.can_roll_back);
        EXPECT_EQ(message_of(install::rollback_tree(live_)), c.result);
        EXPECT_EQ(state(), c.after);
    }
}

// The first rollback uses up ".prev", so a second one has nothing to bring back.
TEST_F(TreeStates, SecondRollbackHasNothingToRollBackTo) {
    arrange("live=B prev=A");
    ASSERT_EQ(message_of(install::rollback_tree(live_)), "ok");
    EXPECT_FALSE(install::can_roll_back(live_));
    EXPECT_EQ(message_of(install::rollback_tree(live_)),
              "io: no retained previous version to roll back to");
    EXPECT_EQ(state(), "live=A");
}

}  // namespace
