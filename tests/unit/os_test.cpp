/*
 * Tests the POSIX file, folder, environment and per-user folder helpers of os against real
 * temporary folders. Atomic-write tests check the content and which names remain. They also cover
 * leftover temporaries at a fixed name, concurrent writers, stale random temporaries and folder
 * flushes that fail. A disk-step hook sees each rename, unlink and flush before it is made, and it
 * can fail that step. The umask, log sinks, environment and hook are shared by the whole process,
 * so each test sets them and puts them back. Expected errors are the exact texts os::error_text
 * makes.
 */
#include "platform/os/os.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/log.hpp"
#include "support/folder_flush.hpp"
#include "support/log_sink.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

using test_support::ScopedEnv;
using test_support::TempDir;

// Only direct entries are listed, not the tree below them. This lets tests prove that no temporary
// or other name was left behind.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

// umask returns the previous mask, which the destructor restores. The mask is process-wide, so
// mode checks run with a known value.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

private:
    mode_t old_;
};

// This keeps the permission bits together with setuid, setgid and sticky. stat follows links, and
// a failed stat fails the test and yields 0.
mode_t permissions_of(const fs::path& path) {
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// --- error texts ---

TEST(ErrorText, RendersTheSystemDescriptionAndNumber) {
    // The text is the system's description followed by "(os error N)". An errno number and a
    // std::error_code give the same text.
    EXPECT_EQ(os::error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os::error_text(EACCES), "Permission denied (os error 13)");
    EXPECT_EQ(os::error_text(ENOTDIR), "Not a directory (os error 20)");
    EXPECT_EQ(os::error_text(std::error_code(ENOENT, std::system_category())),
              "No such file or directory (os error 2)");
    EXPECT_EQ(os::error_text(std::make_error_code(std::errc::is_a_directory)),
              "Is a directory (os error 21)");
    // A path error reads "<what> <path>: <error text>".
    EXPECT_EQ(os::path_error("cannot open", "/x/y", ENOENT),
              "cannot open /x/y: No such file or directory (os error 2)");
}

// --- files ---

TEST(WriteAtomic, ReplacesTheContentAndLeavesNoTemporaryFile) {
    // Writing "new" over a longer file must leave exactly "new", with no old bytes after it and no
    // temporary beside it.
    TempDir dir;
    const fs::path target = dir / "state.json";
    ASSERT_TRUE(os::write_file(target, "old content that is longer"));

    ASSERT_TRUE(os::write_atomic(target, "new"));
    EXPECT_EQ(*os::read_file(target), "new");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"state.json"});

    // A file that did not exist yet, through a named temporary.
    ASSERT_TRUE(os::write_atomic(dir / "other", std::string("a\0b", 3), dir / "other.partial"));
    EXPECT_EQ(*os::read_file(dir / "other"), std::string("a\0b", 3));
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"state.json", "other"}));
}

// A symlink left at the temporary's name is removed, not followed. The victim keeps its content,
// and the target is a fresh regular file.
TEST(WriteAtomic, NeverWritesThroughALeftoverAtANamedTemporary) {
    TempDir dir;
    const fs::path target = dir / "data";
    const fs::path named = dir / "data.tmp";
    const fs::path victim = dir / "victim";
    ASSERT_TRUE(os::write_file(victim, "untouched"));
    ASSERT_EQ(::symlink(victim.c_str(), named.c_str()), 0);

    ASSERT_TRUE(os::write_atomic(target, "fresh", named));
    EXPECT_EQ(*os::read_file(target), "fresh");
    EXPECT_EQ(*os::read_file(victim), "untouched");
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"data", "victim"}));

    // A stale regular leftover is replaced just the same.
    ASSERT_TRUE(os::write_file(named, "stale leftover"));
    ASSERT_TRUE(os::write_atomic(target, "again", named));
    EXPECT_EQ(*os::read_file(target), "again");
    EXPECT_FALSE(fs::exists(named));
}

// Without a named temporary every writer has its own, so writers of one target never remove each
// other's temporary before its rename: every write succeeds and the target is one of them whole.
TEST(WriteAtomic, ConcurrentWritersOfOneTargetAllSucceed) {
    TempDir dir;
    const fs::path target = dir / "report.txt";
    // Eight writers make forty writes each. Every text differs in length (4096 + w) and letter, so
    // any mixed or torn file would equal none of them.
    constexpr int kWriters = 8;
    constexpr int kWrites = 40;
    std::atomic<int> failures{0};
    std::vector<std::string> texts;
    for (int w = 0; w < kWriters; ++w)
        texts.push_back(std::string(4096 + w, static_cast<char>('a' + w)));
    {
        // jthreads join when this block ends, so every write is finished before the checks below.
        std::vector<std::jthread> writers;
        for (int w = 0; w < kWriters; ++w) {
            writers.emplace_back([&, w] {
                for (int i = 0; i < kWrites; ++i) {
                    if (!os::write_atomic(target, texts[w])) ++failures;
                }
            });
        }
    }
    EXPECT_EQ(failures.load(), 0);
    // The target must equal one writer's text in full.
    EXPECT_NE(std::ranges::find(texts, *os::read_file(target)), texts.end());
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"report.txt"});
}

// A killed writer's temporary goes with the next write of the same target once it is a minute
// old; a younger one may belong to a writer still at work, and other names are not ours.
TEST(WriteAtomic, RemovesRandomTemporariesOfTheTargetAMinuteOld) {
    TempDir dir;
    // The file's access and change times are set age_seconds into the past, and the link itself is
    // changed rather than what it points to.
    const auto plant = [&](const std::string& name, long age_seconds) {
        ASSERT_TRUE(os::write_file(dir / name, "left behind"));
        struct timespec times[2]{};
        ::clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_sec -= age_seconds;
        times[1] = times[0];
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir / name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    };
    // Only a "<target>.<16 lowercase hex digits>.tmp" file at least a minute old is removed.
    // Upper-case digits, 15 digits, another target's name, a named temporary and a folder all
    // stay.
    plant("data.0123456789abcdef.tmp", 61);     // stale: removed
    plant("data.fedcba9876543210.tmp", 5);      // a writer at work: kept
    plant("other.0123456789abcdef.tmp", 3600);  // another target's: kept
    plant("data.0123456789ABCDEF.tmp", 3600);   // not the pattern (upper case): kept
    plant("data.0123456789abcde.tmp", 3600);    // not the pattern (15 digits): kept
    plant("data.tmp", 3600);                    // a named temporary is its writer's: kept
    ASSERT_TRUE(os::create_dirs(dir / "data.aaaaaaaaaaaaaaaa.tmp"));  // a folder: never removed

    ASSERT_TRUE(os::write_atomic(dir / "data", "new"));
    EXPECT_EQ(*os::read_file(dir / "data"), "new");
    EXPECT_EQ(
        names_in(dir.path()),
        (std::set<std::string>{"data", "data.fedcba9876543210.tmp", "other.0123456789abcdef.tmp",
                               "data.0123456789ABCDEF.tmp", "data.0123456789abcde.tmp", "data.tmp",
                               "data.aaaaaaaaaaaaaaaa.tmp"}));
}

using test_support::failing_folder_flush;
using test_support::InjectedFolderFlush;
using test_support::unsupported_folder_flush;

// After the rename the content is in place either way; only a required flush fails the write.
// The best-effort flush says nothing, not even about a file system that cannot flush folders.
TEST(WriteAtomic, ABestEffortFolderFlushNeitherFailsNorLogs) {
    // After the rename the new content is in place either way. Only FolderFlush::BestEffort turns
    // a failed folder flush into success, and it logs nothing.
    TempDir dir;
    auto sink = std::make_shared<test_support::RecordingSink>();
    // Every other sink is cleared so this sink sees all lines, and it is cleared again at the end
    // so it does not outlive the test.
    logging::clear_sinks();
    logging::add_sink(sink);
    {
        // While io_error lives, the folder flush fails with the I/O error shown. The default write
        // reports that error even though its content is already in place.
        InjectedFolderFlush io_error(failing_folder_flush);
        EXPECT_EQ(os::write_atomic(dir / "a", "required").error(),
                  "Input/output error (os error 5)");
        EXPECT_EQ(*os::read_file(dir / "a"), "required");
        EXPECT_TRUE(os::write_atomic(dir / "a", "best effort", {}, os::FolderFlush::BestEffort));
        EXPECT_EQ(*os::read_file(dir / "a"), "best effort");
    }
    {
        InjectedFolderFlush unsupported(unsupported_folder_flush);
        EXPECT_TRUE(os::write_atomic(dir / "b", "quiet", {}, os::FolderFlush::BestEffort));
        EXPECT_EQ(*os::read_file(dir / "b"), "quiet");
    }
    logging::clear_sinks();
    EXPECT_EQ(sink->lines(), std::vector<std::string>{});
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a", "b"}));
}

// Both failures report the system error, and neither leaves a temporary behind.
TEST(WriteAtomic, FailuresReportTheOsErrorAndRemoveTheTemporary) {
    TempDir dir;
    ASSERT_TRUE(os::write_file(dir / "plain", "x"));

    // The parent is a regular file: nothing can be created there.
    auto under_file = os::write_atomic(dir / "plain" / "state.json", "data");
    ASSERT_FALSE(under_file);
    EXPECT_EQ(under_file.error(), "Not a directory (os error 20)");

    // The rename fails because the target is a folder with content; the temporary must go.
    ASSERT_TRUE(os::create_dirs(dir / "busy" / "inside"));
    // A rename onto a folder that has content fails with EISDIR, after the temporary was created;
    // the names check proves it was removed.
    auto onto_folder = os::write_atomic(dir / "busy", "data");
    ASSERT_FALSE(onto_folder);
    EXPECT_EQ(onto_folder.error(), "Is a directory (os error 21)");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"plain", "busy"}));
}

// The hook is given as a plain function, so the steps it sees are collected in this global. It is
// cleared before use.
std::vector<std::string> g_seen_steps;

// Each DiskStep is looked up by its numeric value to give a label with the file name. Returning 0
// lets the step go ahead.
int record_step(os::DiskStep step, const fs::path& path) {
    static constexpr const char* kNames[] = {"rename", "unlink", "file flush", "folder flush"};
    g_seen_steps.push_back(std::string(kNames[static_cast<int>(step)]) + " " +
                           path.filename().string());
    return 0;
}

// A step is seen before it is made, so a hook that ends the process there leaves it unmade.
TEST(DiskSteps, AnAtomicWriteAndARemovalShowEachStepBeforeItIsMade) {
    TempDir dir;
    ASSERT_TRUE(os::create_dirs(dir / "tree/sub"));
    ASSERT_TRUE(os::write_file(dir / "tree/sub/file", "x"));
    g_seen_steps.clear();
    os::set_disk_step_hook(record_step);
    const Status written = os::write_atomic(dir / "state.json", "new", dir / "state.tmp");
    const Status renamed = os::rename_path(dir / "state.json", dir / "moved.json");
    const Status removed = os::remove_tree(dir / "tree");
    os::set_disk_step_hook(nullptr);
    ASSERT_TRUE(written && renamed && removed);
    // The order is: drop a leftover temporary, flush it, rename it onto the target, flush the
    // parent folder. A rename is reported under its destination name, and a tree is removed
    // children first, folders also as "unlink".
    EXPECT_EQ(g_seen_steps, (std::vector<std::string>{
                                "unlink state.tmp", "file flush state.tmp", "rename state.json",
                                "folder flush " + dir.path().filename().string(),
                                "rename moved.json", "unlink file", "unlink sub", "unlink tree"}));
}

TEST(RemoveTree, RemovesALinkInsteadOfWhatItPointsToAndTakesNothingThereAsDone) {
    TempDir dir;
    ASSERT_TRUE(os::create_dirs(dir / "outside"));
    ASSERT_TRUE(os::write_file(dir / "outside/kept", "kept"));
    ASSERT_TRUE(os::create_dirs(dir / "tree"));
    fs::create_directory_symlink(dir / "outside", dir / "tree/link");
    fs::create_directory_symlink(dir / "outside", dir / "top-link");

    // Removing a link removes the link itself, not the folder it points to. A missing path, or one
    // under a missing parent, counts as already removed.
    for (const char* name : {"tree", "top-link", "nothing-here", "missing/below"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(os::remove_tree(dir / name));
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / name)));
    }
    EXPECT_EQ(*os::read_file(dir / "outside/kept"), "kept");
    // remove_file also treats a missing file as done, while rename_path reports ENOENT with both
    // its number and its text.
    EXPECT_TRUE(os::remove_file(dir / "nothing-here"));
    const auto moved = os::rename_path(dir / "nothing-here", dir / "else");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().number, ENOENT);
    EXPECT_EQ(moved.error().text, "No such file or directory (os error 2)");
}

// The one walk behind every sweep and clean-up: each entry by its own metadata, a folder reached
// through a link at its own path, nothing below it followed.
TEST(RemovePicked, RemovesThePickedEntriesThemselvesAndNothingOutsideTheFolder) {
    TempDir dir;
    const fs::path folder = dir / "folder";
    const fs::path outside = dir / "outside";
    ASSERT_TRUE(os::create_dirs(outside));
    ASSERT_TRUE(os::write_file(outside / "kept", "kept"));
    ASSERT_TRUE(os::create_dirs(folder / "tree/sub"));
    ASSERT_TRUE(os::write_file(folder / "tree/sub/file", "x"));
    fs::create_directory_symlink(outside, folder / "tree/inner-link");
    ASSERT_TRUE(os::write_file(folder / "file", "x"));
    ASSERT_TRUE(os::write_file(folder / "left", "x"));
    fs::create_symlink(outside / "kept", folder / "link-to-file");
    fs::create_directory_symlink(outside, folder / "link-to-folder");
    fs::create_directory_symlink(folder, dir / "via");

    // The walk starts through the link "via" but judges each entry by its own metadata. Links are
    // never folders, and only the direct entries are visited.
    std::map<std::string, bool> seen;  // name: whether the walk took it for a folder
    ASSERT_TRUE(os::walk_folder(
        dir / "via", [&](const os::FolderEntry& entry) { seen[entry.name] = entry.is_folder; }));
    EXPECT_EQ(seen, (std::map<std::string, bool>{{"file", false},
                                                 {"left", false},
                                                 {"link-to-file", false},
                                                 {"link-to-folder", false},
                                                 {"tree", true}}));

    // Every entry except "left" is picked. "tree" goes with everything inside it, and the links go
    // without touching outside.
    os::Removal removal = os::remove_picked(
        dir / "via", [](const os::FolderEntry& entry) { return entry.name != "left"; });
    ASSERT_TRUE(removal.status) << removal.status.error();
    std::ranges::sort(removal.removed);
    EXPECT_EQ(removal.removed,
              (std::vector<std::string>{"file", "link-to-file", "link-to-folder", "tree"}));
    EXPECT_EQ(names_in(folder), std::set<std::string>{"left"});
    EXPECT_TRUE(fs::is_symlink(dir / "via"));
    EXPECT_EQ(names_in(outside), std::set<std::string>{"kept"});
    EXPECT_EQ(*os::read_file(outside / "kept"), "kept");

    // A missing folder is an error with nothing removed; the sweep in RemoveStaleTemporaries
    // instead returns an empty list.
    const os::Removal missing =
        os::remove_picked(dir / "missing", [](const os::FolderEntry&) { return true; });
    EXPECT_EQ(missing.status,
              std::unexpected(std::string("No such file or directory (os error 2)")));
    EXPECT_TRUE(missing.removed.empty());
}

// A nonzero return fails the step with that errno, here only for unlinking "first".
int refuse_unlinking_first(os::DiskStep step, const fs::path& path) {
    return step == os::DiskStep::Unlink && path.filename() == "first" ? EACCES : 0;
}

// A removal the hook fails stays and is the answer's error; the other picks still go.
TEST(RemovePicked, EachRemovalPassesTheDiskStepHook) {
    TempDir dir;
    for (const char* name : {"first", "second", "third"}) {
        ASSERT_TRUE(os::write_file(dir / name, "x"));
    }
    os::set_disk_step_hook(refuse_unlinking_first);
    // The hook's EACCES becomes the status, and "second" and "third" are still removed and listed.
    os::Removal removal =
        os::remove_picked(dir.path(), [](const os::FolderEntry&) { return true; });
    os::set_disk_step_hook(nullptr);
    EXPECT_EQ(removal.status, std::unexpected(std::string("Permission denied (os error 13)")));
    std::ranges::sort(removal.removed);
    EXPECT_EQ(removal.removed, (std::vector<std::string>{"second", "third"}));
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"first"});
}

TEST(WriteFile, CreatesWithMode0666AndTruncatesAnExistingFile) {
    TempDir dir;
    // With umask 0 the requested mode shows in full, so 0666 is what write_file asks for.
    ScopedUmask mask(0);
    const fs::path file = dir / "f";
    ASSERT_TRUE(os::write_file(file, "a much longer first content"));
    EXPECT_EQ(permissions_of(file), 0666u);
    ASSERT_TRUE(os::write_file(file, "short"));
    EXPECT_EQ(*os::read_file(file), "short");
    ASSERT_TRUE(os::write_file(file, ""));
    EXPECT_EQ(*os::read_file(file), "");

    EXPECT_EQ(os::write_file(dir / "missing" / "f", "x").error(),
              "No such file or directory (os error 2)");
}

TEST(ReadFile, ReturnsAllBytesOrTheOsError) {
    TempDir dir;
    // The bytes are 300000 values of i*7 cut to char, so a read that dropped, repeated or
    // reordered any chunk would not compare equal.
    std::string big(300000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    ASSERT_TRUE(os::write_file(dir / "big", big));
    EXPECT_EQ(*os::read_file(dir / "big"), big);

    EXPECT_EQ(os::read_file(dir / "missing").error(), "No such file or directory (os error 2)");
    EXPECT_EQ(os::read_file(dir.path()).error(), "Is a directory (os error 21)");
}

// Whatever stands at a record's name, the read answers at once and holds no more than the limit.
TEST(ReadRecord, ReadsARegularFileUpToItsLimitAndRefusesAnythingElse) {
    TempDir dir;
    // The limit is 10. A 10-byte file is read, and an 11-byte one is refused.
    ASSERT_TRUE(os::write_file(dir / "at-limit", "0123456789"));
    ASSERT_TRUE(os::write_file(dir / "over-limit", "0123456789a"));
    ASSERT_EQ(::symlink((dir / "at-limit").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", (dir / "zero").c_str()), 0);
    ASSERT_TRUE(os::create_dirs(dir / "folder"));
    // A bound Unix socket leaves a socket file at dir/socket. The Fd closes the listener when the
    // test ends.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    const os::Fd socket_fd(listener);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (dir / "socket").string();
    // The address was zeroed, so a path shorter than sun_path keeps a terminating NUL after the
    // copy.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::ranges::copy(socket_path, address.sun_path);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    struct Case {
        fs::path path;
        std::string outcome;  // the bytes, or the error after "<path>: "
        bool read = false;
    };
    // A failure reads "<path>: <reason>". A fifo, a link to a device, and a socket are refused
    // without being read, so no read can block or run on without end.
    const Case cases[] = {
        {dir / "at-limit", "0123456789", true},
        {dir / "link", "0123456789", true},
        {dir / "over-limit", "larger than 10 bytes"},
        // Its size says 0, as of every file there; the read itself stops at the limit.
        {"/proc/self/status", "larger than 10 bytes"},
        {dir / "fifo", "not a regular file"},
        {dir / "zero", "not a regular file"},
        {dir / "socket", "not a regular file"},
        {dir / "folder", "Is a directory (os error 21)"},
        {dir / "missing", "No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Result<std::string> read = os::read_record(c.path, 10);
        if (c.read) {
            EXPECT_EQ(read, c.outcome);
        } else {
            EXPECT_EQ(read, std::unexpected(c.path.string() + ": " + c.outcome));
        }
    }
}

// The descriptor is read-only, blocking and close-on-exec, and the size matches the 12 bytes
// written.
TEST(OpenRegular, HandsOutABlockingDescriptorAndTheSize) {
    TempDir dir;
    ASSERT_TRUE(os::write_file(dir / "file", "twelve bytes"));
    const Result<os::RegularFile> file = os::open_regular(dir / "file");
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->size, 12u);
    EXPECT_EQ(::fcntl(file->fd.get(), F_GETFL) & (O_NONBLOCK | O_ACCMODE), O_RDONLY);
    EXPECT_NE(::fcntl(file->fd.get(), F_GETFD) & FD_CLOEXEC, 0);
}

// One rule for every sweep: a minute since the last change or more. Younger temporaries may be
// a writer's at work; a folder or a name the sweep does not pick is never removed, and a link
// goes by its own time, its target untouched.
TEST(RemoveStaleTemporaries, RemovesPickedFilesAMinuteOldOrOlder) {
    TempDir dir;
    // now is fixed, and every age is set against it, so the one-minute rule is tested exactly
    // without waiting.
    const std::chrono::system_clock::time_point now{std::chrono::seconds(1'900'000'000)};
    const auto age = [&](const std::string& name, long seconds) {
        const struct timespec times[2] = {{1'900'000'000 - seconds, 0},
                                          {1'900'000'000 - seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir / name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    };
    // At 60 seconds a file is removed, and at 59 it is kept, so the rule is "a minute or more".
    // kept.other is old but not picked by the name test.
    for (const auto& [name, seconds] : {std::pair<std::string, long>{"a.tmp", 60},
                                        {"b.tmp", 7200},
                                        {"c.tmp", 59},
                                        {"kept.other", 7200}}) {
        ASSERT_TRUE(os::write_file(dir / name, "left"));
        age(name, seconds);
    }
    ASSERT_TRUE(os::write_file(dir / "target", "precious"));
    // The link goes by its own time and is removed; its target keeps its content.
    ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link.tmp").c_str()), 0);
    age("link.tmp", 7200);
    ASSERT_TRUE(os::create_dirs(dir / "folder.tmp"));
    age("folder.tmp", 7200);

    std::vector<fs::path> removed = os::remove_stale_temporaries(
        dir.path(), [](std::string_view name) { return name.ends_with(".tmp"); }, now);
    std::ranges::sort(removed);
    EXPECT_EQ(removed, (std::vector<fs::path>{dir / "a.tmp", dir / "b.tmp", dir / "link.tmp"}));
    EXPECT_EQ(names_in(dir.path()),
              (std::set<std::string>{"c.tmp", "kept.other", "target", "folder.tmp"}));
    EXPECT_EQ(*os::read_file(dir / "target"), "precious");

    EXPECT_TRUE(os::remove_stale_temporaries(dir / "missing", [](std::string_view) {
                    return true;
                }).empty());
}

TEST(CopyFd, CopiesFromTheSourcePositionToItsEndOrGivesTheOsError) {
    TempDir dir;
    std::string big(300000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13);
    ASSERT_TRUE(os::write_file(dir / "source", big));
    auto source = os::open_file(dir / "source", O_RDONLY);
    auto target = os::open_file(dir / "target", O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_TRUE(source && target);
    ASSERT_TRUE(os::write_all(target->get(), "head:"));
    // The source is read from offset 1000 onward, and the target keeps writing after "head:". So
    // the result is "head:" followed by the source bytes from 1000.
    ASSERT_EQ(::lseek(source->get(), 1000, SEEK_SET), 1000);
    ASSERT_TRUE(os::copy_fd(source->get(), target->get()));
    EXPECT_EQ(*os::read_file(dir / "target"), "head:" + big.substr(1000));

    auto folder = os::open_file(dir.path(), O_RDONLY | O_DIRECTORY);
    ASSERT_TRUE(folder);
    // A folder cannot be read, which gives EISDIR. The source was opened read-only, so using it as
    // the target gives EBADF.
    EXPECT_EQ(os::copy_fd(folder->get(), target->get()).error(), "Is a directory (os error 21)");
    ASSERT_EQ(::lseek(source->get(), 0, SEEK_SET), 0);
    EXPECT_EQ(os::copy_fd(source->get(), source->get()).error(),
              "Bad file descriptor (os error 9)");
}

TEST(CreateDirs, MakesMissingParentsWithMode0777AndAcceptsExistingFolders) {
    TempDir dir;
    // With umask 0, each folder created, the parents included, shows mode 0777.
    ScopedUmask mask(0);
    const fs::path deep = dir / "a";
    ASSERT_TRUE(os::create_dirs(deep / "b" / "c"));
    EXPECT_TRUE(fs::is_directory(deep / "b" / "c"));
    EXPECT_EQ(permissions_of(deep), 0777u);
    EXPECT_EQ(permissions_of(deep / "b" / "c"), 0777u);

    // An existing folder and a trailing slash both succeed. A file in the way gives EEXIST, and a
    // path under a file gives ENOTDIR.
    EXPECT_TRUE(os::create_dirs(deep / "b"));
    EXPECT_TRUE(os::create_dirs(deep / "b" / "d/"));
    EXPECT_TRUE(fs::is_directory(deep / "b" / "d"));

    ASSERT_TRUE(os::write_file(dir / "file", "x"));
    EXPECT_EQ(os::create_dirs(dir / "file").error(), "File exists (os error 17)");
    EXPECT_EQ(os::create_dirs(dir / "file" / "sub").error(), "Not a directory (os error 20)");
}

// A link counts as existing only if what it points to exists, so a broken link and a missing name
// both give false.
TEST(Exists, FollowsSymbolicLinks) {
    TempDir dir;
    ASSERT_TRUE(os::write_file(dir / "file", "x"));
    ASSERT_EQ(::symlink((dir / "file").c_str(), (dir / "good").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "gone").c_str(), (dir / "broken").c_str()), 0);

    EXPECT_TRUE(os::exists(dir / "file"));
    EXPECT_TRUE(os::exists(dir.path()));
    EXPECT_TRUE(os::exists(dir / "good"));
    EXPECT_FALSE(os::exists(dir / "broken"));
    EXPECT_FALSE(os::exists(dir / "gone"));
}

TEST(SyncDir, FlushesAFolderAndRefusesAnythingElse) {
    TempDir dir;
    // Only a folder can be flushed; a file gives ENOTDIR, and a missing path gives ENOENT.
    EXPECT_TRUE(os::sync_dir(dir.path()));
    ASSERT_TRUE(os::write_file(dir / "file", "x"));
    EXPECT_EQ(os::sync_dir(dir / "file").error(), "Not a directory (os error 20)");
    EXPECT_EQ(os::sync_dir(dir / "gone").error(), "No such file or directory (os error 2)");
}

TEST(OpenFile, AlwaysSetsCloseOnExecAndOwnsTheDescriptor) {
    TempDir dir;
    auto fd = os::open_file(dir / "f", O_WRONLY | O_CREAT, 0600);
    ASSERT_TRUE(fd) << fd.error();
    // Close-on-exec is set even though the flags passed did not ask for it.
    EXPECT_NE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC, 0);

    const int raw = fd->get();
    // Moving leaves the source empty, so it tests false, and hands the same descriptor to moved.
    os::Fd moved = std::move(*fd);
    EXPECT_FALSE(*fd);
    EXPECT_EQ(moved.get(), raw);
    // close succeeds, empties the Fd, and really closes the descriptor, so fcntl on it fails. A
    // second close is a no-op that also succeeds.
    EXPECT_TRUE(moved.close());
    EXPECT_FALSE(moved);
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);  // closed
    EXPECT_TRUE(moved.close());            // a second close does nothing

    EXPECT_EQ(os::open_file(dir / "gone", O_RDONLY).error(),
              "No such file or directory (os error 2)");
}

// --- environment ---

TEST(Env, TextRequiresValidUtf8WhileRawReturnsAnyBytes) {
    // env_raw returns any bytes, while env_text returns the value only if it is valid UTF-8. An
    // empty value is still a value, distinct from an unset one.
    const char* kName = "ZORVANE_OS_TEST_VALUE";
    struct Case {
        std::string value;
        bool text;
    };
    // Overlong forms, surrogates, values above U+10FFFF, truncated sequences and bad continuation
    // bytes are all refused by env_text. The largest code points in range are accepted.
    const std::vector<Case> cases = {
        {"", true},
        {"plain ascii", true},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true},
        {"\xef\xbf\xbf", true},       // U+FFFF
        {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
        {"\xff", false},              // never valid
        {"\x80", false},              // lone continuation byte
        {"\xc3", false},              // truncated
        {"\xe2\x82", false},          // truncated
        {"\xc0\xaf", false},          // overlong "/"
        {"\xe0\x80\xaf", false},      // overlong "/"
        {"\xed\xa0\x80", false},      // surrogate
        {"\xf4\x90\x80\x80", false},  // above U+10FFFF
        {"ok\xc3\x28", false},        // bad continuation
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ScopedEnv env;
        env.set(kName, c.value);
        EXPECT_EQ(os::env_raw(kName), c.value);
        if (c.text) {
            EXPECT_EQ(os::env_text(kName), c.value);
        } else {
            EXPECT_EQ(os::env_text(kName), std::nullopt);
        }
    }
    ScopedEnv env;
    // An unset variable gives no value from either call.
    env.unset(kName);
    EXPECT_EQ(os::env_text(kName), std::nullopt);
    EXPECT_EQ(os::env_raw(kName), std::nullopt);
}

// --- per-user folders ---

TEST(Folders, FollowXdgVariablesAndFallBackToTheHomeFolder) {
    // An XDG variable is used only when it is set, non-empty and absolute. Otherwise the data
    // folder is HOME/.local/share and the state folder HOME/.local/state. log_dir adds the app id
    // and "logs" under the state folder.
    struct Case {
        const char* name;
        std::optional<std::string> data_home;
        std::optional<std::string> state_home;
        std::string data;
        std::string logs;
    };
    const std::vector<Case> cases = {
        {"unset", std::nullopt, std::nullopt, "/home/u/.local/share",
         "/home/u/.local/state/app.id/logs"},
        {"set", "/xdg/data", "/xdg/state", "/xdg/data", "/xdg/state/app.id/logs"},
        {"empty", "", "", "/home/u/.local/share", "/home/u/.local/state/app.id/logs"},
        {"relative, ignored", "rel/data", "rel/state", "/home/u/.local/share",
         "/home/u/.local/state/app.id/logs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv env;
        env.set("HOME", "/home/u");
        c.data_home ? env.set("XDG_DATA_HOME", *c.data_home) : env.unset("XDG_DATA_HOME");
        c.state_home ? env.set("XDG_STATE_HOME", *c.state_home) : env.unset("XDG_STATE_HOME");
        EXPECT_EQ(os::home_dir(), fs::path("/home/u"));
        EXPECT_EQ(os::data_dir(), fs::path(c.data));
        EXPECT_EQ(os::log_dir("app.id"), fs::path(c.logs));
    }
}

TEST(Folders, HomeComesFromTheUserDatabaseWithoutHOME) {
    // The expected home is the user database entry for the real user id.
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    const fs::path expected = entry->pw_dir;

    for (bool empty : {false, true}) {
        ScopedEnv env;
        // An unset HOME and an empty HOME both fall back to that entry, and data_dir and log_dir
        // are built under it.
        empty ? env.set("HOME", "") : env.unset("HOME");
        env.unset("XDG_DATA_HOME").unset("XDG_STATE_HOME");
        EXPECT_EQ(os::home_dir(), expected);
        EXPECT_EQ(os::data_dir(), expected / ".local" / "share");
        EXPECT_EQ(os::log_dir("x"), expected / ".local" / "state" / "x" / "logs");
    }
}

}  // namespace
