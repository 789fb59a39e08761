/*
 * Tests the install content steps against real temporary folders. diff_against_disk returns the
 * manifest entries whose bytes are not current on disk and, with FixMode::Set, repairs permission
 * bits in place. commit_files copies blobs, named by their SHA-256 hex in a staging folder, into
 * the content folder through a temporary whose name commit_temporary gives. Journal writes
 * journal.json by way of journal.tmp, and clear removes it. The helpers build entries whose size
 * and hash come from the same bytes, so a file holding exactly those bytes is current.
 */
#include "src/install/content.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "platform/crypto/crypto.hpp"
#include "platform/log/log.hpp"
#include "support/files.hpp"
#include "support/log_sink.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using manifest::FileEntry;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Size and hash are both taken from bytes, so an entry matches only a file with exactly these
// bytes; mode 0 is the default, and the diff cases show it leaves a file's permissions alone.
FileEntry entry_for(std::string path, const std::string& bytes, std::uint32_t mode = 0) {
    return FileEntry{std::move(path), bytes.size(), crypto::sha256_hex(bytes), mode, std::nullopt};
}

// Keeps the entries' order, so ElementsAre checks both which entries diff_against_disk returned
// and that they come in manifest order.
std::vector<std::string> paths_of(const std::vector<FileEntry>& entries) {
    std::vector<std::string> paths;
    for (const FileEntry& e : entries) paths.push_back(e.path);
    return paths;
}

// Names in the folder that look like commit temporaries.
std::vector<std::string> temporaries_in(const fs::path& dir) {
    // The walk is recursive, so a temporary left in a folder created during the commit is found
    // too; CommitTemporary shows that "vgtmp" is the marker commit_temporary puts in the
    // extension.
    std::vector<std::string> found;
    for (const auto& item : fs::recursive_directory_iterator(dir)) {
        const std::string name = item.path().filename().string();
        if (name.find("vgtmp") != std::string::npos) found.push_back(name);
    }
    return found;
}

mode_t permissions_of(const fs::path& path) {
    struct stat st{};
    // EXPECT rather than ASSERT because this helper returns a value; on failure st stays zeroed
    // and the caller's comparison fails as well.
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // 07777 drops the file-type bits but keeps set-user, set-group and sticky, so tests can see
    // whether a set-id bit survived.
    return st.st_mode & 07777;
}

mode_t current_umask() {
    // umask can only be read by setting it, so it is set to 0 and put straight back; the mask is
    // process-wide.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

TEST(ContentDiff, NeedsEveryFileThatIsNotByteForByteCurrent) {
    TempDir dir;
    const fs::path content = dir / "content";
    write_file(content / "right.pak", "twelve bytes");
    write_file(content / "short.pak", "twelve");
    write_file(content / "flipped.pak", "twelve bytez");
    write_file(content / "sub/dir/right.txt", "deep");
    fs::create_directories(content / "folder.pak");

    const std::vector<FileEntry> manifest = {
        entry_for("right.pak", "twelve bytes"),
        entry_for("missing.pak", "anything"),
        entry_for("short.pak", "twelve bytes"),     // other size
        entry_for("flipped.pak", "twelve bytes"),   // same size, one byte differs
        entry_for("folder.pak", "x"),               // a folder stands in its place
        entry_for("sub/dir/right.txt/", "deep"),    // trailing separator: the same file
        entry_for("../right.pak", "twelve bytes"),  // unsafe: never current
    };
    // Expected: right.pak and the trailing-separator path are current and left out; the other five
    // stay in manifest order.
    const std::vector<FileEntry> needed = install::diff_against_disk(manifest, content);
    EXPECT_THAT(paths_of(needed), ElementsAre("missing.pak", "short.pak", "flipped.pak",
                                              "folder.pak", "../right.pak"));
    // needed[1] is short.pak, which is manifest[2].
    EXPECT_EQ(needed[1], manifest[2]);  // copies of the entries, unchanged
}

TEST(ContentDiff, CurrentFileIsNotNeededWhateverItsTimestamps) {
    TempDir dir;
    write_file(dir / "a.pak", "bytes");
    // About a year back in time; only size and bytes decide, so the entry is still current.
    fs::last_write_time(dir / "a.pak", fs::file_time_type::clock::now() - std::chrono::hours(9000));
    EXPECT_THAT(install::diff_against_disk({entry_for("a.pak", "bytes")}, dir.path()), IsEmpty());
}

TEST(ContentDiff, OnlyARegularFileReachedWithoutALinkBelowTheFolderIsCurrent) {
    TempDir dir;
    const fs::path content = dir / "content";
    const fs::path outside = dir / "outside";
    write_file(outside / "right.pak", "right bytes");
    fs::permissions(outside / "right.pak", fs::perms(0644));
    fs::create_directories(content);
    fs::create_symlink(outside / "right.pak", content / "linked.pak");
    fs::create_symlink(outside, content / "linked-folder");
    write_file(content / "real/right.pak", "right bytes");
    // A hard link is a second name for the same regular file, so it counts as current, unlike the
    // symbolic links.
    fs::create_hard_link(content / "real/right.pak", content / "hard.pak");

    const std::vector<FileEntry> manifest = {
        entry_for("linked.pak", "right bytes", 0755),               // a link to the right bytes
        entry_for("linked-folder/right.pak", "right bytes", 0755),  // below a linked folder
        entry_for("real/right.pak", "right bytes"),                 // current
        entry_for("hard.pak", "right bytes"),                       // a second name is no link
    };
    // FixMode::Set with mode 0755 on the linked entries: if either link were followed, the outside
    // file's mode would change.
    EXPECT_THAT(paths_of(install::diff_against_disk(manifest, content, install::FixMode::Set)),
                ElementsAre("linked.pak", "linked-folder/right.pak"));
    EXPECT_EQ(permissions_of(outside / "right.pak"), 0644u);  // no mode set through a link

    // The content folder itself may be a link (moved to another disk, say).
    fs::create_symlink(content, dir / "moved");
    // The link is the root passed in, not a link below it, so it is followed and the real file is
    // current.
    EXPECT_THAT(install::diff_against_disk({manifest[2]}, dir / "moved"), IsEmpty());
}

TEST(ContentDiff, FifoAtAContentPathIsNeededWithoutBlocking) {
    TempDir dir;
    const fs::path fifo = dir / "pipe.pak";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // An empty entry, so that the size matches and only the file's type can refuse it.
    auto diff = std::async(std::launch::async, [&] {
        // An empty entry has size 0, so a size check alone cannot refuse it; opening a FIFO to
        // hash it would block until a writer appears.
        return install::diff_against_disk({entry_for("pipe.pak", "")}, dir.path());
    });
    // The async future's destructor waits for the task, so a hung reader must be unblocked before
    // FAIL returns, or the test itself would hang.
    if (diff.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Unblock the reader (a writer that closes at once gives it an end of file).
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
        FAIL() << "hashing a FIFO blocked";
    }
    EXPECT_THAT(paths_of(diff.get()), ElementsAre("pipe.pak"));
}

TEST(ContentDiff, RightBytesWithOtherPermissionBitsGetTheModeInPlace) {
    struct Case {
        const char* name;
        std::uint32_t mode;  // the manifest's
        mode_t after;
        // Default on-disk mode before the diff; chmod sets it below, so the umask cannot change
        // it.
        mode_t before = 0644;
        install::FixMode fix = install::FixMode::Set;
        std::string on_disk = "tool bytes";
        bool needed = false;
    };
    // Worked numbers: 0777 gives 0755 (group and other write removed), 06755 gives 0755 (set-id
    // dropped), and on-disk 04755 becomes 0755 even though the manifest asks 0755. Mode 0 and
    // FixMode::Leave keep 0644, and wrong bytes are returned as needed without any chmod.
    const Case cases[] = {
        {.name = "mode set", .mode = 0755, .after = 0755},
        {.name = "left alone when asked",
         .mode = 0755,
         .after = 0644,
         .fix = install::FixMode::Leave},
        {.name = "only the permission bits", .mode = 06755, .after = 0755},
        {.name = "never group or other write", .mode = 0777, .after = 0755},
        {.name = "a world-writable file loses it", .mode = 0777, .after = 0755, .before = 0777},
        {.name = "a set-id bit on disk goes", .mode = 0755, .after = 0755, .before = 04755},
        {.name = "mode 0 leaves the file", .mode = 0, .after = 0644},
        {.name = "wrong bytes are fetched, not changed",
         .mode = 0755,
         .after = 0644,
         .on_disk = "tool bytez",
         .needed = true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir / "bin/tool", c.on_disk);
        // chmod rather than creation flags, so set-id and world-write bits really are on disk
        // despite the umask.
        ASSERT_EQ(::chmod((dir / "bin/tool").c_str(), c.before), 0);
        const auto needed = install::diff_against_disk(
            {entry_for("bin/tool", "tool bytes", c.mode)}, dir.path(), c.fix);
        // Right bytes with wrong permissions are fixed in place, not fetched again, so only the
        // wrong-bytes case is needed.
        EXPECT_EQ(needed.size(), c.needed ? 1u : 0u);
        EXPECT_EQ(permissions_of(dir / "bin/tool"), c.after);
    }
}

// Only the last extension is replaced ("Data.tar.gz" keeps ".tar"). A leading dot or a dot in a
// parent folder is no extension, so the marker is appended, and a bare trailing "." is replaced by
// ".vgtmp42".
TEST(CommitTemporary, ReplacesTheExtensionOrAppendsOne) {
    const struct {
        const char* destination;
        const char* temporary;
    } cases[] = {
        {"/c/Data.pak", "/c/Data.vgtmp42"},      {"/c/Data.tar.gz", "/c/Data.tar.vgtmp42"},
        {"/c/README", "/c/README.vgtmp42"},      {"/c/.hidden", "/c/.hidden.vgtmp42"},
        {"/c/trailing.", "/c/trailing.vgtmp42"}, {"/c/a.b/name", "/c/a.b/name.vgtmp42"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(install::commit_temporary(c.destination, 42), fs::path(c.temporary));
    }
}

// Each test gets a fresh TempDir with staging and content folders below it; neither exists until
// something is written there.
class Commit : public ::testing::Test {
protected:
    // Stages a blob and gives its manifest entry.
    FileEntry stage(std::string path, const std::string& bytes, std::uint32_t mode = 0) {
        // Blobs are stored under their hash, so entries with equal bytes share one staged file
        // (see TwoEntriesOfOneBlobAreBothWritten).
        FileEntry entry = entry_for(std::move(path), bytes, mode);
        write_file(staging_ / entry.sha256, bytes);
        return entry;
    }

    TempDir dir_;
    // Depends on dir_ being declared first: members initialize in declaration order, so dir_
    // already exists here.
    fs::path staging_ = dir_ / "staging";
    fs::path content_ = dir_ / "content";
};

TEST_F(Commit, ReplacesLiveFilesAndCreatesNewOnesWithTheirFolders) {
    write_file(content_ / "old.pak", "old bytes");
    const std::vector<FileEntry> entries = {stage("old.pak", "new bytes"),
                                            stage("maps/north/new.map", "a new map")};
    ASSERT_TRUE(install::commit_files(entries, staging_, content_));
    EXPECT_EQ(read_file(content_ / "old.pak"), "new bytes");
    EXPECT_EQ(read_file(content_ / "maps/north/new.map"), "a new map");
    EXPECT_THAT(temporaries_in(content_), IsEmpty());
    // The blob is copied, not moved, so a later entry with the same hash can still be committed.
    EXPECT_TRUE(fs::exists(staging_ / entries[0].sha256));  // the store is not consumed
}

TEST_F(Commit, ModeAppliesOnlyPermissionBitsAndNoWriteButTheOwners) {
    const std::vector<FileEntry> entries = {stage("set-user", "a", 04755),
                                            stage("set-group", "b", 02750),
                                            stage("sticky", "c", 01777),
                                            stage("everyone", "d", 0777),
                                            stage("set-user-everyone", "e", 04777),
                                            stage("group-write", "f", 0664)};
    ASSERT_TRUE(install::commit_files(entries, staging_, content_));
    // Expected: set-id and sticky bits are dropped and group/other write removed; for example
    // 01777 gives 0755 and 0664 gives 0644, while 02750 keeps its 0750.
    EXPECT_EQ(permissions_of(content_ / "set-user"), 0755u);
    EXPECT_EQ(permissions_of(content_ / "set-group"), 0750u);
    EXPECT_EQ(permissions_of(content_ / "sticky"), 0755u);
    EXPECT_EQ(permissions_of(content_ / "everyone"), 0755u);
    EXPECT_EQ(permissions_of(content_ / "set-user-everyone"), 0755u);
    EXPECT_EQ(permissions_of(content_ / "group-write"), 0644u);
}

TEST_F(Commit, ReplacesWhateverIsNotARegularFileAtTheFilesPlace) {
    const fs::path outside = dir_ / "outside";
    write_file(outside / "kept", "outside bytes");
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas are captureless and receive the outside folder
        // as an argument.
        void (*arrange)(const fs::path& place, const fs::path& away);
    };
    const Case cases[] = {
        {"a folder with a link inside",
         [](const fs::path& place, const fs::path& away) {
             write_file(place / "deep/file", "old");
             fs::create_symlink(away, place / "deep/to-outside");
             fs::create_symlink(away / "kept", place / "kept-link");
         }},
        {"a link to an outside file",
         [](const fs::path& place, const fs::path& away) {
             fs::create_directories(place.parent_path());
             fs::create_symlink(away / "kept", place);
         }},
        {"a link to an outside folder",
         [](const fs::path& place, const fs::path& away) {
             fs::create_directories(place.parent_path());
             fs::create_symlink(away, place);
         }},
        {"a FIFO",
         [](const fs::path& place, const fs::path&) {
             fs::create_directories(place.parent_path());
             // ASSERT inside the lambda only returns from the lambda; the loop still runs
             // commit_files on this case.
             ASSERT_EQ(::mkfifo(place.c_str(), 0644), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all removes links themselves without following them, so the outside folder
        // survives between cases.
        fs::remove_all(content_);
        const fs::path place = content_ / "data/file.pak";
        c.arrange(place, outside);
        ASSERT_TRUE(
            install::commit_files({stage("data/file.pak", "new bytes")}, staging_, content_));
        // symlink_status, so a link still standing at the place (even one to a regular file) fails
        // this check.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(place)));
        EXPECT_EQ(read_file(place), "new bytes");
        EXPECT_EQ(read_file(outside / "kept"), "outside bytes");
        // A count of 1 shows the commit gave the outside file no second name.
        EXPECT_EQ(fs::hard_link_count(outside / "kept"), 1u);
        EXPECT_THAT(temporaries_in(content_), IsEmpty());
    }
    std::vector<std::string> left;
    // Nothing new appeared in the outside folder, so no case wrote through a link into it.
    for (const auto& item : fs::directory_iterator(outside)) left.push_back(item.path().filename());
    EXPECT_THAT(left, ElementsAre("kept"));
}

// A folder moved away through a link (or anything else in a folder's place) costs a download,
// never the install: the non-folder is replaced by a real folder and the log says what it was.
TEST_F(Commit, ReplacesWhateverIsNotARealFolderWhereAFolderBelongs) {
    auto sink = std::make_shared<test_support::RecordingSink>();
    logging::set_levels(logging::LevelTable(logging::Level::Trace));
    // Logging is process-global: Trace lets info messages reach the recording sink, and Cleanup's
    // destructor restores defaults even when an ASSERT leaves the test early.
    logging::add_sink(sink);
    struct Cleanup {
        ~Cleanup() {
            logging::clear_sinks();
            logging::set_levels(logging::LevelTable());
        }
    } cleanup;

    const fs::path moved = dir_ / "moved-away";
    write_file(moved / "file.pak", "the player's old bytes");
    struct Case {
        const char* name;
        fs::path place;  // below content_, where a folder belongs
        std::function<void(const fs::path&)> arrange;
        std::string what;
    };
    const Case cases[] = {
        {"a link to a folder", "data", [&](const fs::path& p) { fs::create_symlink(moved, p); },
         "a symbolic link to " + moved.string()},
        {"a dangling link, deeper down", "data/maps",
         [](const fs::path& p) { fs::create_symlink("/nonexistent/zorvane", p); },
         "a symbolic link to /nonexistent/zorvane"},
        {"a file", "data", [](const fs::path& p) { write_file(p, "in the way"); },
         "a regular file"},
        {"a FIFO", "data/maps", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
         "a FIFO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(content_);
        sink->clear();
        // Creates only the parents of the place, so the arrange step controls what stands at the
        // place itself.
        fs::create_directories((content_ / c.place).parent_path());
        c.arrange(content_ / c.place);
        ASSERT_TRUE(
            install::commit_files({stage("data/maps/file.pak", "new bytes")}, staging_, content_));
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(content_ / "data")));
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(content_ / "data/maps")));
        EXPECT_EQ(read_file(content_ / "data/maps/file.pak"), "new bytes");
        // Exactly one info message per case, naming the kind of object replaced and its full path.
        EXPECT_THAT(sink->messages(logging::kInstall, spdlog::level::info),
                    ElementsAre("install: replaced " + c.what + " at " +
                                (content_ / c.place).string() + " with a folder"));
    }
    // The link's target is untouched and nothing was written through the link.
    EXPECT_EQ(read_file(moved / "file.pak"), "the player's old bytes");
    std::vector<std::string> in_moved;
    for (const auto& item : fs::directory_iterator(moved))
        in_moved.push_back(item.path().filename());
    EXPECT_THAT(in_moved, ElementsAre("file.pak"));

    // The content folder itself may be a link: it is followed, not replaced.
    fs::remove_all(content_);
    const fs::path elsewhere = dir_ / "elsewhere";
    fs::create_directories(elsewhere);
    // The root itself is a link here: it is followed, so the blob lands in elsewhere and no
    // replacement is logged.
    fs::create_symlink(elsewhere, content_);
    sink->clear();
    ASSERT_TRUE(
        install::commit_files({stage("data/file.pak", "linked bytes")}, staging_, content_));
    EXPECT_TRUE(fs::is_symlink(content_));
    EXPECT_EQ(read_file(elsewhere / "data/file.pak"), "linked bytes");
    EXPECT_THAT(sink->messages(logging::kInstall, spdlog::level::info), IsEmpty());
}

TEST_F(Commit, ModeIsAppliedWhenGivenAndOtherwiseTheCreationDefault) {
    write_file(content_ / "plain.bin", "old");
    // 0600 beforehand, to show the replaced file gets the creation default and not its old mode.
    fs::permissions(content_ / "plain.bin", fs::perms::owner_read | fs::perms::owner_write);
    write_file(content_ / "tool", "old");
    const std::vector<FileEntry> entries = {stage("plain.bin", "new"),
                                            stage("tool", "#!/bin/true\n", 0755)};
    ASSERT_TRUE(install::commit_files(entries, staging_, content_));
    // With no mode given, the result is the default for a new file: with umask 022 that is 0666 &
    // ~022 = 0644.
    EXPECT_EQ(permissions_of(content_ / "plain.bin"), 0666 & ~current_umask());
    EXPECT_EQ(permissions_of(content_ / "tool"), 0755u);
}

TEST_F(Commit, TwoEntriesOfOneBlobAreBothWritten) {
    const FileEntry first = stage("a/one.pak", "shared");
    // Same hash and size, other path: both writes read one staged blob.
    FileEntry second = first;
    second.path = "b/two.pak";
    ASSERT_TRUE(install::commit_files({first, second}, staging_, content_));
    EXPECT_EQ(read_file(content_ / "a/one.pak"), "shared");
    EXPECT_EQ(read_file(content_ / "b/two.pak"), "shared");
}

TEST_F(Commit, UsesTheCleanedPathAndSkipsUnsafeOnes) {
    // "./a//b/" is cleaned to "a/b"; "../escaped.pak" is skipped without failing the commit.
    const std::vector<FileEntry> entries = {stage("./a//b/", "clean"),
                                            stage("../escaped.pak", "outside")};
    ASSERT_TRUE(install::commit_files(entries, staging_, content_));
    EXPECT_EQ(read_file(content_ / "a/b"), "clean");
    EXPECT_FALSE(fs::exists(dir_ / "escaped.pak"));
}

TEST_F(Commit, MissingBlobStopsWithAnIoErrorAndLeavesTheLiveFile) {
    write_file(content_ / "kept.pak", "old");
    const FileEntry first = stage("first.pak", "first");
    const FileEntry missing = entry_for("kept.pak", "never staged");
    const FileEntry after = stage("after.pak", "after");

    // first is committed, missing fails, and after is never reached: earlier commits stay and
    // nothing is rolled back.
    const auto result = install::commit_files({first, missing, after}, staging_, content_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              "io: content file kept.pak has no staged blob " + missing.sha256);
    EXPECT_EQ(read_file(content_ / "first.pak"), "first");  // committed before the failure
    EXPECT_EQ(read_file(content_ / "kept.pak"), "old");
    EXPECT_FALSE(fs::exists(content_ / "after.pak"));
}

TEST_F(Commit, FailedCopyLeavesNoTemporaryBehind) {
    // A blob that cannot be read fails the copy.
    const FileEntry unreadable = entry_for("copy.pak", "x");
    // A folder stands at the blob's name, so reading it fails with the OS error checked below.
    fs::create_directories(staging_ / unreadable.sha256);

    const auto result = install::commit_files({unreadable}, staging_, content_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "io: Is a directory (os error 21)");
    EXPECT_THAT(temporaries_in(content_), IsEmpty());
}

TEST_F(Commit, NeverWritesThroughAnExistingTemporaryName) {
    write_file(dir_ / "victim", "precious");
    // Creates the content folder so the link below has a folder to be made in.
    write_file(content_ / "placeholder", "");
    // The temporary name for this process's id, where a link to victim is planted; the commit must
    // replace data.pak without writing through it.
    const fs::path tmp = install::commit_temporary(content_ / "data.pak", ::getpid());
    fs::create_symlink(dir_ / "victim", tmp);

    ASSERT_TRUE(install::commit_files({stage("data.pak", "payload")}, staging_, content_));
    EXPECT_EQ(read_file(content_ / "data.pak"), "payload");
    EXPECT_EQ(read_file(dir_ / "victim"), "precious");
    EXPECT_FALSE(fs::is_symlink(content_ / "data.pak"));
}

TEST(Journal, WritesTheExactPrettyForm) {
    TempDir dir;
    // Fields in order: phase, release counter, game version and the list of done entries, empty
    // here.
    install::Journal journal{install::Phase::Ready, 7, "1.2.0", {}};
    ASSERT_TRUE(journal.save(dir.path()));
    // Two-space indent, an empty list written as [] and no newline after the closing brace.
    EXPECT_EQ(read_file(dir / "journal.json"),
              "{\n"
              "  \"phase\": \"ready\",\n"
              "  \"release_counter\": 7,\n"
              "  \"game_version\": \"1.2.0\",\n"
              "  \"done\": []\n"
              "}");

    // The largest 64-bit counter must appear in full, and the quotes and backslash in the version
    // are escaped in the output.
    journal = {install::Phase::Staging, 18446744073709551615u, "2.0 \"beta\"\\x", {"aa", "bb"}};
    ASSERT_TRUE(journal.save(dir.path()));
    EXPECT_EQ(read_file(dir / "journal.json"),
              "{\n"
              "  \"phase\": \"staging\",\n"
              "  \"release_counter\": 18446744073709551615,\n"
              "  \"game_version\": \"2.0 \\\"beta\\\"\\\\x\",\n"
              "  \"done\": [\n"
              "    \"aa\",\n"
              "    \"bb\"\n"
              "  ]\n"
              "}");
    // The temporary journal.tmp is gone after a successful save.
    EXPECT_FALSE(fs::exists(dir / "journal.tmp"));
}

TEST(Journal, PhasesHaveTheirWrittenNames) {
    EXPECT_EQ(install::to_string(install::Phase::Staging), "staging");
    EXPECT_EQ(install::to_string(install::Phase::Ready), "ready");
    EXPECT_EQ(install::to_string(install::Phase::Committing), "committing");
}

TEST(Journal, SaveCreatesTheRootAndClearRemovesTheFile) {
    TempDir dir;
    const fs::path root = dir / "not" / "yet";
    // Missing folders above the root are created by save.
    ASSERT_TRUE((install::Journal{install::Phase::Committing, 1, "v", {"h"}}.save(root)));
    EXPECT_TRUE(fs::exists(root / "journal.json"));

    install::Journal::clear(root);
    EXPECT_FALSE(fs::exists(root / "journal.json"));
    // clear on a missing file or root raises nothing.
    install::Journal::clear(root);  // already gone: nothing happens
    install::Journal::clear(dir / "no such root");
}

TEST(Journal, FailedSaveIsAnIoErrorAndKeepsTheOldJournal) {
    TempDir dir;
    ASSERT_TRUE((install::Journal{install::Phase::Staging, 1, "old", {}}.save(dir.path())));
    const std::string before = read_file(dir / "journal.json");
    // journal.tmp cannot be created while a non-empty folder holds its name.
    write_file(dir / "journal.tmp" / "blocker", "");

    const auto result = install::Journal{install::Phase::Ready, 2, "new", {}}.save(dir.path());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, install::InstallError::Kind::Io);
    EXPECT_THAT(result.error().message(), ::testing::StartsWith("io: "));
    EXPECT_EQ(read_file(dir / "journal.json"), before);

    write_file(dir / "file", "");
    // A path whose parent is a regular file gives ENOTDIR, error 20, in the message.
    const auto under_file = install::Journal{}.save(dir / "file" / "root");
    ASSERT_FALSE(under_file);
    EXPECT_EQ(under_file.error().message(), "io: Not a directory (os error 20)");
}

}  // namespace
