/*
 * Tests the logging stack: the shared line format, the records kept before any sink exists, the
 * per-target level table, the rotating file sink and the service that wires them together at
 * start-up. format_line stamps each message with a fixed moment and runs it through
 * logging::line_formatter, so the expected lines are exact. LogRotation opens a LogFileSink in a
 * fresh folder with an injected clock and a bare message pattern, so each file's content equals
 * the recorded text plus newlines. Tests that change the global sinks or levels reset them before
 * returning, so the tests that follow start empty.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>

#include "platform/log/log.hpp"
#include "shell/log_service.hpp"
#include "src/lib/log_levels.hpp"
#include "support/files.hpp"
#include "support/log_sink.hpp"

namespace {

namespace fs = std::filesystem;
using logging::Level;
using std::chrono::system_clock;
using test_support::read_file;

// 2024-03-05 07:08:09 UTC.
constexpr system_clock::time_point kMoment{std::chrono::seconds(1709622489)};

// Creates a unique folder under the system temporary folder and removes it, with everything in it,
// when destroyed.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "log_test_XXXXXX").string();
        // mkdtemp rewrites the X characters of the buffer in place and returns that buffer, which
        // becomes the folder path.
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

void write(const fs::path& path, const std::string& bytes) {
    // Binary mode writes the bytes unchanged, so the sizes the rotation tests compare against the
    // limit are exactly what was written.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Directory iteration order is unspecified, so the names are sorted before tests compare them with
// a sorted list.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Maps the launcher's level to spdlog's and formats one record stamped with kMoment. The expected
// line therefore depends on neither the real clock nor the local zone.
std::string format_line(const char* target, Level level, const char* message) {
    // Every enumerator below overwrites this value; the initial value only covers a level outside
    // the switch.
    spdlog::level::level_enum lvl = spdlog::level::info;
    switch (level) {
        case Level::Error:
            lvl = spdlog::level::err;
            break;
        case Level::Warn:
            lvl = spdlog::level::warn;
            break;
        case Level::Info:
            lvl = spdlog::level::info;
            break;
        case Level::Debug:
            lvl = spdlog::level::debug;
            break;
        case Level::Trace:
            lvl = spdlog::level::trace;
            break;
    }
    // The empty source location keeps file and line information out of the formatted output.
    spdlog::details::log_msg msg(kMoment, spdlog::source_loc{}, target, lvl, message);
    spdlog::memory_buf_t out;
    logging::line_formatter()->format(msg, out);
    return std::string(out.data(), out.size());
}

TEST(LogLine, HasUtcDateTimeTargetAndUpperCaseLevel) {
    struct Case {
        Level level;
        const char* expected;
    };
    const Case cases[] = {
        {Level::Error, "[2024-03-05][07:08:09][zorvane::update][ERROR] check failed: boom\n"},
        {Level::Warn, "[2024-03-05][07:08:09][zorvane::update][WARN] check failed: boom\n"},
        {Level::Info, "[2024-03-05][07:08:09][zorvane::update][INFO] check failed: boom\n"},
        {Level::Debug, "[2024-03-05][07:08:09][zorvane::update][DEBUG] check failed: boom\n"},
        {Level::Trace, "[2024-03-05][07:08:09][zorvane::update][TRACE] check failed: boom\n"},
    };
    // The local zone must not leak into the line.
    ::setenv("TZ", "Asia/Kathmandu", 1);
    ::tzset();
    // The expected lines differ only in the upper-case level name, and each is checked while the
    // changed zone is in force.
    for (const Case& c : cases) {
        EXPECT_EQ(format_line("zorvane::update", c.level, "check failed: boom"), c.expected);
    }
    ::unsetenv("TZ");
    ::tzset();
}

// What the checks before any service say is written once the log is open, in order, through the
// level table, and only once.
TEST(KeptRecords, AreWrittenInOrderOnceTheSinksAreInstalled) {
    // Starting with no sinks means the kept records below have nowhere to go until add_sink runs.
    logging::clear_sinks();
    logging::LevelTable table;
    table.set("quiet", Level::Error);
    // "quiet" allows only Error, so its Warn record must be filtered out when the kept records are
    // written.
    logging::set_levels(table);
    logging::keep("zorvane", Level::Warn, "first");
    logging::keep("quiet", Level::Warn, "below its level");
    logging::keep("shell", Level::Error, "second");
    auto sink = std::make_shared<test_support::RecordingSink>();
    logging::add_sink(sink);
    // Installing a sink does not by itself emit what was kept; write_kept does.
    EXPECT_TRUE(sink->lines().empty()) << "kept until asked for";
    logging::write_kept();
    // The second call must add nothing, so each kept record reaches the sink a single time.
    logging::write_kept();
    EXPECT_EQ(sink->lines(),
              (std::vector<std::string>{"[zorvane][WARN] first", "[shell][ERROR] second"}));
    // Restores no sinks and a default table, so later tests see the defaults.
    logging::clear_sinks();
    logging::set_levels(logging::LevelTable());
}

TEST(LogLevels, MostSpecificListedTargetDecides) {
    // The constructor argument is the level for any target that matches no listed name.
    logging::LevelTable table(Level::Debug);
    table.set("zorvane", Level::Trace);
    table.set("gtk", Level::Warn);
    table.set("curl", Level::Warn);
    table.set("curl::util", Level::Warn);
    table.set("a", Level::Warn);
    table.set("a::b", Level::Trace);
    table.set("a::b::c", Level::Error);

    struct Case {
        const char* target;
        Level level;
        bool passes;
    };
    // A target falls under a listed name only if it equals that name or continues it with "::",
    // and the longest such name decides. For example, "curl::util::pool" matches "curl" and
    // "curl::util" and takes Warn from "curl::util", so Error passes. "a::bc" matches only "a", at
    // Warn, so Trace fails. "zorvane:x" has a single colon, so it falls to the Debug default.
    const Case cases[] = {
        {"zorvane", Level::Trace, true},   {"zorvane::install", Level::Trace, true},
        {"zorvanex", Level::Trace, false},  // not below "zorvane": the default applies
        {"zorvanex", Level::Debug, true},  {"zorvane:x", Level::Trace, false},
        {"gtk", Level::Info, false},       {"gtk", Level::Warn, true},
        {"gtk::css", Level::Info, false},  {"curl::util::pool", Level::Error, true},
        {"other", Level::Debug, true},     {"other", Level::Trace, false},
        {"a::b::d", Level::Trace, true},   {"a::bc", Level::Trace, false},
        {"a::b::c", Level::Warn, false},   {"a::b::c::d", Level::Error, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(table.passes(c.target, c.level), c.passes)
            << c.target << " at " << logging::to_string(c.level);
    }

    table.set("gtk", Level::Trace);  // setting a listed target again replaces its level
    // "gtk::css" has no entry of its own and inherits the replaced "gtk" level.
    EXPECT_TRUE(table.passes("gtk::css", Level::Trace));
}

// The launcher's own table: everything from Debug, the core and its modules from Trace, the
// windowing, web-view, shell runtime, HTTP and TLS layers only from Warn.
TEST(LogLevels, LauncherTableLetsTheCoreTraceAndTheLayersBelowOnlyWarn) {
    // lib::log_levels builds the launcher's table; these checks read level_for directly instead of
    // testing passes.
    const logging::LevelTable table = lib::log_levels();
    for (const char* target :
         {logging::kCore, logging::kUpdate, logging::kInstall, logging::kNotes, logging::kGame}) {
        EXPECT_EQ(table.level_for(target), Level::Trace) << target;
    }
    for (const char* target :
         {logging::kWindowing, logging::kWebView, logging::kShell, logging::kHttpClient,
          logging::kHttpProtocol, logging::kHttpProtocolUtil, logging::kTls}) {
        EXPECT_EQ(table.level_for(target), Level::Warn) << target;
    }
    // A target outside every listed name falls back to the table's default.
    EXPECT_EQ(table.level_for("some-library"), Level::Debug);
}

// Each test gets its own temporary folder and a tick counter for the injected clock.
class LogRotation : public ::testing::Test {
protected:
    // A clock that ticks one second per reading, from kMoment.
    shell::SystemClock ticking() {
        // The tests expect one clock reading per rotation, so dated(N) names the file made by
        // rotation N+1.
        return [this] { return kMoment + std::chrono::seconds(ticks_++); };
    }

    // Every sink keeps three dated files besides the live one. If opening fails, the failure is
    // recorded and null is returned.
    std::shared_ptr<shell::LogFileSink> open(std::uint64_t max_bytes, shell::SystemClock clock) {
        auto sink = shell::LogFileSink::open({.dir = dir_.path(),
                                              .product = "Zorvane",
                                              .max_bytes = max_bytes,
                                              .keep = 3,
                                              .clock = std::move(clock)});
        EXPECT_TRUE(sink.has_value()) << sink.error();
        // The pattern is set only after a successful open, so every sink from this helper writes
        // bare messages.
        if (!sink) return nullptr;
        (*sink)->set_pattern("%v");  // the line is the message and "\n"
        return *sink;
    }

    static void record(shell::LogFileSink& sink, const std::string& text) {
        // Goes through the sink's own formatter; under the bare pattern the target "t" and the
        // level do not appear in the file.
        sink.log(spdlog::details::log_msg("t", spdlog::level::info, text));
    }

    fs::path live() const { return dir_.path() / "Zorvane.log"; }
    fs::path dated(int tick) const {
        return dir_.path() / shell::dated_log_name("Zorvane", kMoment + std::chrono::seconds(tick));
    }

    TempDir dir_;
    int ticks_ = 0;
};

TEST_F(LogRotation, DatedNameIsProductAndUtcStamp) {
    EXPECT_EQ(shell::dated_log_name("Zorvane", kMoment), "Zorvane_2024-03-05_07-08-09.log");
}

// The existing 1000 bytes already reach the limit of 1000, so the first record cannot fit. The old
// file is dated with the first clock reading before the record is written.
TEST_F(LogRotation, FileAtLimitAtStartUpIsRotatedBeforeFirstLine) {
    write(live(), std::string(1000, 'x'));
    auto sink = open(1000, ticking());
    record(*sink, "first");

    EXPECT_EQ(read_file(dated(0)), std::string(1000, 'x'));
    EXPECT_EQ(read_file(live()), "first\n");
}

TEST_F(LogRotation, RecordThatWouldPassLimitGoesToNewFile) {
    write(live(), std::string(990, 'x'));
    auto sink = open(1000, ticking());
    record(*sink, std::string(9, 'a'));  // 990 + 10 == limit: still fits
    EXPECT_EQ(fs::file_size(live()), 1000u);
    // "b" plus its newline would bring the file to 1002 bytes, past the limit, so the full file is
    // dated and "b" starts a fresh one.
    record(*sink, "b");

    EXPECT_EQ(read_file(dated(0)), std::string(990, 'x') + std::string(9, 'a') + "\n");
    EXPECT_EQ(read_file(live()), "b\n");
}

TEST_F(LogRotation, RecordLargerThanLimitIsWrittenWholeIntoEmptyFile) {
    auto sink = open(10, ticking());
    // An empty file accepts a record of any size, so all 21 bytes go in under a limit of 10 and
    // nothing is rotated.
    record(*sink, std::string(20, 'a'));
    EXPECT_EQ(read_file(live()), std::string(20, 'a') + "\n");
    EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"Zorvane.log"});

    // The live file is now over its limit, so this record rotates it away first.
    record(*sink, "b");
    EXPECT_EQ(read_file(live()), "b\n");
}

TEST_F(LogRotation, KeepsLiveFileAndNewestThreeDatedFiles) {
    auto sink = open(10, ticking());
    for (int i = 0; i < 8; ++i) record(*sink, "0123456789");  // every record fills a file

    // Each record is 11 bytes, over the limit of 10. The first goes into the empty file and each
    // of the other seven rotates, at ticks 0 to 6. Keeping the newest three leaves ticks 4, 5 and
    // 6.
    std::vector<std::string> expected = {"Zorvane.log", dated(4).filename().string(),
                                         dated(5).filename().string(),
                                         dated(6).filename().string()};
    EXPECT_EQ(names_in(dir_.path()), expected);
}

TEST_F(LogRotation, OpeningRemovesDatedFilesBeyondNewestThree) {
    // The stamps are written out of order, so the newest three can be chosen only by comparing
    // stamps. A file with another prefix does not count and is left in place.
    for (const char* stamp : {"2020-01-01_00-00-00", "2021-01-01_00-00-00", "2019-01-01_00-00-00",
                              "2023-01-01_00-00-00", "2022-01-01_00-00-00"}) {
        write(dir_.path() / fmt::format("Zorvane_{}.log", stamp), "old");
    }
    write(dir_.path() / "Other_2000-01-01_00-00-00.log", "not ours");
    auto sink = open(1000, ticking());

    EXPECT_EQ(names_in(dir_.path()),
              (std::vector<std::string>{
                  "Other_2000-01-01_00-00-00.log", "Zorvane.log", "Zorvane_2021-01-01_00-00-00.log",
                  "Zorvane_2022-01-01_00-00-00.log", "Zorvane_2023-01-01_00-00-00.log"}));
}

TEST_F(LogRotation, TakenDatedNameIsMovedAsideWithBak) {
    auto sink = open(5, [] { return kMoment; });  // every rotation gets the same name
    record(*sink, "aaaa");
    record(*sink, "bbbb");  // rotates: aaaa -> dated
    record(*sink, "cccc");  // rotates again within the same second

    // The third record rotates onto a dated name that is already taken. The earlier dated file is
    // therefore renamed with ".bak", and the new rotation takes the plain name.
    fs::path bak = dated(0);
    bak += ".bak";
    EXPECT_EQ(read_file(bak), "aaaa\n");
    EXPECT_EQ(read_file(dated(0)), "bbbb\n");
    EXPECT_EQ(read_file(live()), "cccc\n");
}

// A name that holds a link or a FIFO is never opened through: a link would have the log
// appended to whatever it names, a FIFO without a reader would hold the start for good.
TEST_F(LogRotation, LiveNameThatIsNotARegularFileIsNotOpened) {
    // A file outside the log names; each case checks that it is never written through.
    const fs::path target = dir_.path() / "elsewhere.txt";
    const struct {
        std::string name;
        std::function<void()> plant;
        std::string error;
    } cases[] = {
        {"a link", [&] { fs::create_symlink(target, live()); },
         "cannot open the log file " + live().string() +
             ": Too many levels of symbolic links (os error 40)"},
        {"a link to nothing", [&] { fs::create_symlink(dir_.path() / "nothing", live()); },
         "cannot open the log file " + live().string() +
             ": Too many levels of symbolic links (os error 40)"},
        {"a FIFO without a reader", [&] { ASSERT_EQ(::mkfifo(live().c_str(), 0600), 0); },
         "cannot open the log file " + live().string() +
             ": No such device or address (os error 6)"},
        {"a folder", [&] { fs::create_directory(live()); },
         "cannot open the log file " + live().string() + ": Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(live());
        write(target, "untouched");
        c.plant();
        // Only the folder and product are given, so the remaining options take their defaults.
        auto sink = shell::LogFileSink::open({.dir = dir_.path(), .product = "Zorvane"});
        ASSERT_FALSE(sink);
        EXPECT_EQ(sink.error(), c.error);
        // The link's target keeps its content and a dangling link's target is never created, so
        // open neither followed the name nor created through it.
        EXPECT_EQ(read_file(target), "untouched");
        EXPECT_FALSE(fs::exists(dir_.path() / "nothing"));
    }

    // A FIFO that someone reads opens, and is then refused by what it is.
    fs::remove_all(live());
    ASSERT_EQ(::mkfifo(live().c_str(), 0600), 0);
    // O_NONBLOCK lets this read end open without waiting for a writer, which gives the sink's open
    // of the FIFO a reader.
    const int reader = ::open(live().c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    auto sink = shell::LogFileSink::open({.dir = dir_.path(), .product = "Zorvane"});
    ASSERT_FALSE(sink);
    EXPECT_EQ(sink.error(), "the log file " + live().string() + " is a FIFO, not a regular file");
    char byte = 0;
    // A read of 0 means end of stream with no data, so the sink refused the FIFO without writing
    // any bytes into it.
    EXPECT_EQ(::read(reader, &byte, 1), 0) << "nothing was written into it";
    ::close(reader);
}

// Rotation renames and removes regular files only: dated names held by a link or a folder stay,
// a dated name taken by one is not moved aside (the live file goes on instead), and a live name
// that stopped being our file is neither renamed nor written through.
TEST_F(LogRotation, RotationTouchesOnlyRegularFiles) {
    const fs::path target = dir_.path() / "elsewhere.txt";
    write(target, "untouched");
    const std::vector<std::string> held = {"Zorvane_2000-01-01_00-00-00.log",
                                           "Zorvane_2000-01-02_00-00-00.log"};
    // The held names carry stamps older than every regular dated file, so they would be first in
    // line for removal.
    fs::create_symlink(target, dir_.path() / held[0]);
    fs::create_directory(dir_.path() / held[1]);
    for (const char* stamp : {"2020-01-01_00-00-00", "2021-01-01_00-00-00", "2022-01-01_00-00-00",
                              "2023-01-01_00-00-00"}) {
        write(dir_.path() / fmt::format("Zorvane_{}.log", stamp), "old");
    }
    // Every rotation gets the name of kMoment, which a link holds.
    fs::create_symlink(target, dated(0));
    // The clock never advances, so every rotation wants dated(0), which the link above already
    // holds.
    auto sink = open(5, [] { return kMoment; });
    record(*sink, "aaaa");
    record(*sink, "bbbb");  // would rotate: the dated name is a link
    // "aaaa\n" fills the limit of 5. The rotation for "bbbb" is skipped because its name is a
    // link, so the live file keeps growing past the limit.
    EXPECT_EQ(read_file(live()), "aaaa\nbbbb\n");
    EXPECT_TRUE(fs::is_symlink(dated(0)));
    // The link was not moved aside either: no ".bak" entry exists.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dated(0).string() + ".bak")));
    for (const auto& name : held) EXPECT_TRUE(fs::exists(fs::symlink_status(dir_.path() / name)));
    // Opening kept the newest three regular dated files, older ones that are not regular aside.
    EXPECT_FALSE(fs::exists(dir_.path() / "Zorvane_2020-01-01_00-00-00.log"));
    // The second oldest regular file survives. Of four regular dated files only the oldest was
    // removed, so the link at the rotation name was not counted among the three kept.
    EXPECT_TRUE(fs::exists(dir_.path() / "Zorvane_2021-01-01_00-00-00.log"));
    EXPECT_EQ(read_file(target), "untouched");
}

TEST_F(LogRotation, LiveNameThatIsNoLongerOurFileStopsTheFileWithOneLineOnStandardOutput) {
    auto sink = open(5, ticking());
    // With the full line formatter, the line left in the moved file shows its target and level.
    sink->set_formatter(logging::line_formatter());
    record(*sink, "a");
    // Someone puts a FIFO with a reader at the live name.
    const fs::path moved = dir_.path() / "moved.log";
    // The file the sink wrote to is renamed away; its single line is later read under the new
    // name.
    fs::rename(live(), moved);
    ASSERT_EQ(::mkfifo(live().c_str(), 0600), 0);
    const int reader = ::open(live().c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);

    testing::internal::CaptureStdout();
    // This record would rotate, but a FIFO now holds the live name. The sink neither renames it
    // nor writes into it, and stops writing the file.
    record(*sink, "rotates");
    // Neither this record nor the previous one reaches the moved file, the FIFO or standard
    // output.
    record(*sink, "nowhere");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fs::is_fifo(live())) << "not renamed";
    EXPECT_FALSE(fs::exists(dated(0)));
    char byte = 0;
    EXPECT_EQ(::read(reader, &byte, 1), 0) << "nothing was written into it";
    ::close(reader);
    const std::string first = read_file(moved);
    EXPECT_TRUE(first.ends_with("[t][INFO] a\n")) << first;
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 1) << first;
    const std::string suffix = "[shell][WARN] the log file " + live().string() +
                               " is a FIFO, not a regular file; logging to standard output only\n";
    EXPECT_TRUE(out.ends_with(suffix)) << out;
    // One newline in total: the warning is printed once, although two records followed the switch.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
}

TEST(LogService, WritesPassingRecordsToFileInLineFormat) {
    TempDir dir;
    shell::LogService service;
    service.level(Level::Debug)
        .level_for(logging::kCore, Level::Trace)
        .level_for("gtk", Level::Warn);
    // start creates the missing state/logs folders, installs the file sink and applies the
    // configured levels, with the clock fixed at kMoment.
    auto started = service.start(dir.path() / "state" / "logs", "Zorvane", [] { return kMoment; });
    ASSERT_TRUE(started.has_value()) << started.error();

    // kInstall falls under kCore, which was raised to Trace, so this record passes although the
    // default is Debug.
    logging::trace(logging::kInstall, "staged {} blobs", 3);
    // Info is below the Warn set for "gtk", so this record must not reach the file.
    logging::info("gtk", "not written");
    logging::warn("gtk", "written");
    // Flushing before reading makes the buffered lines visible in the file. Clearing the sinks
    // keeps later tests from writing to this folder.
    logging::flush();
    logging::clear_sinks();

    std::string text = read_file(dir.path() / "state" / "logs" / "Zorvane.log");
    EXPECT_NE(text.find("][zorvane::install][TRACE] staged 3 blobs\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("not written"), std::string::npos);
    EXPECT_NE(text.find("][gtk][WARN] written\n"), std::string::npos);
}

TEST(LogService, LogFileThatCannotBeUsedLeavesStandardOutputAloneWithOneWarning) {
    TempDir dir;
    const fs::path logs = dir.path() / "logs";
    fs::create_directories(logs);
    // A link at the live name makes the file unusable, and its target must never be created.
    fs::create_symlink(dir.path() / "elsewhere", logs / "Zorvane.log");
    shell::LogService service;
    service.level(Level::Info);

    testing::internal::CaptureStdout();
    auto started = service.start(logs, "Zorvane");
    logging::info(logging::kCore, "still logged");
    logging::flush();
    const std::string out = testing::internal::GetCapturedStdout();
    logging::clear_sinks();

    // start still succeeds: an unusable log file falls back to standard output instead of failing.
    ASSERT_TRUE(started.has_value()) << started.error();
    EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
    // Standard output must hold exactly the warning followed by the record, both in the line
    // format. The log path is escaped for regex metacharacters before it is spliced into the
    // pattern.
    const std::regex expected(
        R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[shell\]\[WARN\] cannot open the log file )" +
        std::regex_replace((logs / "Zorvane.log").string(), std::regex(R"([.\\^$|()\[\]{}*+?])"),
                           R"(\$&)") +
        R"(: Too many levels of symbolic links \(os error 40\); logging to standard output )"
        R"(only\n\[[^\n]*\]\[zorvane\]\[INFO\] still logged\n)");
    EXPECT_TRUE(std::regex_match(out, expected)) << out;
}

TEST(LogService, FolderThatCannotBeCreatedIsAnError) {
    TempDir dir;
    write(dir.path() / "file", "");
    // A regular file sits where a folder is needed, so creating the log folder fails. Unlike an
    // unusable log file, this is returned as an error.
    auto started = shell::LogService().start(dir.path() / "file" / "logs", "Zorvane");
    ASSERT_FALSE(started.has_value());
    EXPECT_NE(started.error().find("cannot create the log folder"), std::string::npos)
        << started.error();
}

}  // namespace
