// The problem report: the file laid out byte for byte, its log sections under their line budget,
// the masking of credentials, and the failures that stop a report.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/log/log.hpp"
#include "platform/os/os.hpp"
#include "platform/os/process.hpp"
#include "src/config.hpp"
#include "src/manifest.hpp"
#include "src/report/logs.hpp"
#include "src/report/redact.hpp"
#include "src/report/report.hpp"
#include "support/files.hpp"
#include "support/folder_flush.hpp"
#include "support/log_sink.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

constexpr auto kGenerated = std::chrono::sys_seconds(std::chrono::seconds(1'700'000'000));

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The entry's own modification time, in whole seconds since 1970 (a link is not followed).
void set_mtime(const fs::path& path, long seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::string numbered(const std::string& prefix, int from, int to) {
    std::string out;
    for (int i = from; i <= to; ++i) out += prefix + std::to_string(i) + "\n";
    return out;
}

// The same lines without the final line feed, as a log chunk joins them.
std::string joined(const std::string& prefix, int from, int to) {
    std::string text = numbered(prefix, from, to);
    text.pop_back();
    return text;
}

manifest::Manifest installed_release() {
    manifest::Manifest m;
    m.schema_version = 1;
    m.channel = "beta";
    m.release_counter = 4;
    m.expires = "2099-01-01T00:00:00Z";
    m.game_version = "1.4.2";
    m.build_number = 77;
    m.commit_sha = "c0ffee1";
    m.net_protocol = 9;
    m.min_launcher_version = "0.1.0";
    m.executable_tree.root = "bin";
    m.executable_tree.sha256 = std::string(64, 'b');
    for (const char* path : {"bin/Zorvane", "bin/lib.so"}) {
        m.executable_tree.files.push_back({path, 1, std::string(64, 'c'), 0755, std::nullopt});
    }
    for (const char* path : {"data/a.pak", "data/b.pak", "data/c.pak"}) {
        m.content.push_back({path, 1, std::string(64, 'a'), 0, std::nullopt});
    }
    return m;
}

// An install root with its settings in the environment, and the two log folders beside it.
class Report : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("VASK_INSTALL_ROOT", root().string())
            .set("VASK_RELEASE_BASE", "http://127.0.0.1:9/base/")
            .set("VASK_RELEASE_CHANNEL", "beta");
        options.clock = [] { return kGenerated; };
        options.free_space = [](const fs::path&) { return std::uint64_t{123'456'789'012}; };
    }

    fs::path root() const { return dir / "root"; }
    fs::path logs() const { return dir / "state" / "logs"; }
    fs::path game_logs() const { return dir / "Library" / "Logs" / "Zorvane" / "Zorvane"; }

    // The whole text of a report made now, or the failure's message.
    std::string make(const std::string& note, std::optional<fs::path> launcher_logs,
                     std::optional<fs::path> game) {
        auto file = report::collect(note, launcher_logs, game, options);
        if (!file) return "error: " + file.error();
        EXPECT_EQ(*file, root() / "reports" / "zorvane-report-1700000000.txt");
        return read_file(*file);
    }

    // The body of one section of a report text: the lines after its heading, up to the next
    // section's two empty lines.
    static std::string section(const std::string& text, const std::string& title) {
        const std::size_t heading = text.find("===== " + title + " ");
        if (heading == std::string::npos) return "<no section " + title + ">";
        const std::size_t start = text.find('\n', heading) + 1;
        const std::size_t end = text.find("\n\n\n=====", start);
        return text.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
    }

    // The world of the golden report: an installed release, two launcher log files and a game
    // log with Windows line ends and a byte that is not UTF-8.
    void lay_out_everything() {
        ASSERT_TRUE(config::write_installed(root(), installed_release()));
        write_file(logs() / "Zorvane_2026-01-01_00-00-00.log", "old 1\nold 2\nold 3\n");
        write_file(logs() / "Zorvane.log",
                   "token=eyJhbGci.eyJzdWIi.c2lnbmF0dXJl.tail\n"
                   "Authorization: Bearer abcdefgh12345678\n");
        set_mtime(logs() / "Zorvane_2026-01-01_00-00-00.log", 1'000);
        set_mtime(logs() / "Zorvane.log", 2'000);
        write_file(game_logs() / "Player.log", "start\r\nbad \xff byte\r\nlone\rcr\r\nno final");
    }

    std::string golden() const {
        const std::string text =
            "Zorvane launcher report\n"
            "generated: unix 1700000000\n"
            "\n"
            "This file contains your install paths, which include your operating-system user "
            "name.\n"
            "It contains no account details, password, session token or signing key.\n"
            "Read it before posting it if you would rather not share the paths.\n"
            "\n"
            "\n"
            "===== BUILD =======================================================\n"
            "launcher      0.6.5\n"
            "release base  http://127.0.0.1:9/base/\n"
            "channel       beta\n"
            "platform      macos\n"
            "\n"
            "\n"
            "===== INSTALL =====================================================\n"
            "game version  1.4.2\n"
            "build number  77\n"
            "commit        c0ffee1\n"
            "net protocol  9\n"
            "tracked files 5\n"
            "install root  @ROOT@\n"
            "game root     @ROOT@/game\n"
            "\n"
            "\n"
            "===== SYSTEM ======================================================\n"
            "os            linux\n"
            "arch          x86_64\n"
            "free space    123.5 GB\n"
            "\n"
            "\n"
            "===== NOTE ========================================================\n"
            "it froze\n"
            "  twice, with Bearer abcdefgh12345678\n"
            "\n"
            "\n"
            "===== LAUNCHER LOG (last 500 lines) ===============================\n"
            "(from @LOGS@/Zorvane_2026-01-01_00-00-00.log)\n"
            "old 1\n"
            "old 2\n"
            "old 3\n"
            "(from @LOGS@/Zorvane.log)\n"
            "token=<redacted credential>\n"
            "Authorization: <redacted credential>\n"
            "\n"
            "\n"
            "===== GAME LOG (last 500 lines of Player.log) =====================\n"
            "(from @GAME@/Player.log)\n"
            "start\n"
            "bad \xEF\xBF\xBD byte\n"
            "lone\rcr\n"
            "no final\n";
        return replace_all(
            replace_all(replace_all(text, "@ROOT@", root().string()), "@LOGS@", logs().string()),
            "@GAME@", game_logs().string());
    }

    test_support::TempDir dir{"report-test"};
    test_support::ScopedEnv env;
    report::CollectOptions options;
};

constexpr const char* kNote = "\u3000 it froze\n  twice, with Bearer abcdefgh12345678 \n\t";

TEST_F(Report, FileIsLaidOutByteForByte) {
    lay_out_everything();
    EXPECT_EQ(make(kNote, logs(), game_logs()), golden());
}

// Restores the C locale however the test ends.
struct CLocaleAfterwards {
    ~CLocaleAfterwards() { std::setlocale(LC_ALL, "C"); }
};

// The window toolkit sets the process locale from the environment; a German one writes 123,5
// with printf. The report must not. The machine has no such locale installed, so the test builds
// one; a locale that still cannot be set fails the test rather than passing it unexercised.
TEST_F(Report, FileIsTheSameUnderALocaleWithADecimalComma) {
    lay_out_everything();
    test_support::TempDir locales{"report-locale"};
    auto built = os::run_program(
        {"localedef", "-i", "de_DE", "-f", "UTF-8", (locales.path() / "de_DE.UTF-8").string()});
    ASSERT_TRUE(built) << built.error();
    ASSERT_EQ(built->exit_code, 0) << built->out << built->err;
    env.set("LOCPATH", locales.path().string());

    CLocaleAfterwards restore;
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "setlocale refused de_DE.UTF-8";
    char printed[16];
    std::snprintf(printed, sizeof printed, "%.1f", 123.5);
    ASSERT_STREQ(printed, "123,5") << "the locale is not in effect";

    EXPECT_EQ(make(kNote, logs(), game_logs()), golden());
}

TEST_F(Report, NothingInstalledAndNoLogsAnywhere) {
    options.free_space = [](const fs::path&) { return std::nullopt; };
    const std::string text = make("", dir / "no-such-state", std::nullopt);
    EXPECT_EQ(section(text, "INSTALL"),
              "game version  <nothing installed>\n"
              "install root  " +
                  root().string() +
                  "\n"
                  "game root     " +
                  root().string() + "/game\n");
    EXPECT_EQ(section(text, "SYSTEM"),
              "os            linux\n"
              "arch          x86_64\n"
              "free space    <unavailable on this platform>\n");
    EXPECT_EQ(section(text, "NOTE"), "<none given>\n");
    EXPECT_EQ(section(text, "LAUNCHER LOG (last 500 lines)"),
              "<no log directory found. looked in:\n"
              "  " +
                  (dir / "no-such-state").string() +
                  "\n"
                  "  " +
                  (root() / "logs").string() + ">\n");
    EXPECT_EQ(section(text, "GAME LOG (last 500 lines of Player.log)"),
              "<the game's log folder could not be resolved on this system>\n");
    EXPECT_TRUE(text.ends_with("on this system>\n"));
}

TEST_F(Report, FallsBackToTheLogsFolderOfTheInstallRoot) {
    write_file(root() / "logs" / "old.log", "from the root\n");
    const std::string text = make("", std::nullopt, game_logs());
    EXPECT_EQ(section(text, "LAUNCHER LOG (last 500 lines)"),
              "(from " + (root() / "logs" / "old.log").string() + ")\nfrom the root\n");
    EXPECT_EQ(section(text, "GAME LOG (last 500 lines of Player.log)"),
              "<no game log at " + (game_logs() / "Player.log").string() +
                  ": the game has not run on this account yet>\n");

    // Only the root's folder is listed when the launcher log folder is unknown.
    fs::remove_all(root() / "logs");
    EXPECT_EQ(section(make("", std::nullopt, game_logs()), "LAUNCHER LOG (last 500 lines)"),
              "<no log directory found. looked in:\n  " + (root() / "logs").string() + ">\n");
}

TEST_F(Report, GameLogKeepsItsLast500LinesAndAFolderIsNoGameLog) {
    write_file(game_logs() / "Player.log", numbered("g", 1, 800));
    EXPECT_EQ(
        section(make("", std::nullopt, game_logs()), "GAME LOG (last 500 lines of Player.log)"),
        "(from " + (game_logs() / "Player.log").string() + ")\n" + joined("g", 301, 800) + "\n");

    fs::remove(game_logs() / "Player.log");
    fs::create_directory(game_logs() / "Player.log");
    EXPECT_EQ(
        section(make("", std::nullopt, game_logs()), "GAME LOG (last 500 lines of Player.log)"),
        "<no game log at " + (game_logs() / "Player.log").string() +
            ": the game has not run on this account yet>\n");
}

TEST_F(Report, AFifoOrADeviceAsPlayerLogIsNoGameLog) {
    fs::create_directories(game_logs());
    ASSERT_EQ(::mkfifo((game_logs() / "Player.log").c_str(), 0600), 0);
    const std::string none = "<no game log at " + (game_logs() / "Player.log").string() +
                             ": the game has not run on this account yet>\n";
    EXPECT_EQ(
        section(make("", std::nullopt, game_logs()), "GAME LOG (last 500 lines of Player.log)"),
        none);
    fs::remove(game_logs() / "Player.log");
    fs::create_symlink("/dev/zero", game_logs() / "Player.log");
    EXPECT_EQ(
        section(make("", std::nullopt, game_logs()), "GAME LOG (last 500 lines of Player.log)"),
        none);
}

TEST_F(Report, NoteIsTrimmedOfWhiteSpaceButNeverRedacted) {
    const struct {
        std::string note;
        std::string written;
    } cases[] = {
        {"", "<none given>\n"},
        {" \n\t\r\n ", "<none given>\n"},
        {"\u00a0\u2003\u3000", "<none given>\n"},
        {"\u200b", "\u200b\n"},  // a zero-width space is not white space
        {"  first\n\n   second  ", "first\n\n   second\n"},
        {"token eyJa.eyJb.c", "token eyJa.eyJb.c\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        EXPECT_EQ(section(make(c.note, std::nullopt, std::nullopt), "NOTE"), c.written);
    }
}

TEST_F(Report, FileNameAndGeneratedLineCarryTheSecondsOrZeroBefore1970) {
    options.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(-5)); };
    auto file = report::collect("", std::nullopt, std::nullopt, options);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(*file, root() / "reports" / "zorvane-report-0.txt");
    EXPECT_TRUE(read_file(*file).starts_with("Zorvane launcher report\ngenerated: unix 0\n\n"));
}

// The name is predictable, so a link planted there must be replaced, not written through; a
// report of the same second replaces the earlier one.
TEST_F(Report, ReplacesWhateverHoldsItsName) {
    const fs::path outside = dir / "outside.txt";
    write_file(outside, "precious");
    const fs::path file = root() / "reports" / "zorvane-report-1700000000.txt";
    fs::create_directories(file.parent_path());
    fs::create_symlink(outside, file);

    EXPECT_TRUE(make("first", std::nullopt, std::nullopt).starts_with("Zorvane launcher report"));
    EXPECT_EQ(read_file(outside), "precious");
    EXPECT_FALSE(fs::is_symlink(file));

    EXPECT_EQ(section(make("second", std::nullopt, std::nullopt), "NOTE"), "second\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()),
              1);
}

TEST_F(Report, FailuresNameTheFolderOrTheFile) {
    write_file(root(), "a file where the install root should be");
    EXPECT_EQ(make("", std::nullopt, std::nullopt), "error: could not create " +
                                                        (root() / "reports").string() +
                                                        ": Not a directory (os error 20)");

    fs::remove(root());
    const fs::path file = root() / "reports" / "zorvane-report-1700000000.txt";
    fs::create_directories(file / "taken");
    EXPECT_EQ(make("", std::nullopt, std::nullopt),
              "error: could not write " + file.string() + ": Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(file / "taken"));
}

TEST_F(Report, ReleaseBaseIsShownWithoutItsUserInfo) {
    env.set("VASK_RELEASE_BASE", "http://player:pw@127.0.0.1:9/base/");
    EXPECT_EQ(section(make("", std::nullopt, std::nullopt), "BUILD"),
              "launcher      0.6.5\n"
              "release base  http://***@127.0.0.1:9/base/\n"
              "channel       beta\n"
              "platform      macos\n");
}

// Reports of the same second from several writers at once: each has a temporary of its own, so
// none removes another's before its rename, and every one succeeds.
TEST_F(Report, ReportsMadeAtOnceAllSucceed) {
    constexpr int kWriters = 6;
    constexpr int kReports = 8;
    std::atomic<int> failures{0};
    {
        std::vector<std::jthread> writers;
        for (int w = 0; w < kWriters; ++w) {
            writers.emplace_back([&] {
                for (int i = 0; i < kReports; ++i) {
                    if (!report::collect("at once", std::nullopt, std::nullopt, options)) {
                        ++failures;
                    }
                }
            });
        }
    }
    EXPECT_EQ(failures.load(), 0);
    const fs::path reports = root() / "reports";
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(reports))
        names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"zorvane-report-1700000000.txt"});
    EXPECT_EQ(section(read_file(reports / names.front()), "NOTE"), "at once\n");
}

// The report promises no flush to disk, so a folder flush that fails after the rename leaves a
// written report written; and a report writes nothing to the launcher log.
TEST_F(Report, AFailedFolderFlushIsNoFailureAndNothingIsLogged) {
    auto sink = std::make_shared<test_support::RecordingSink>();
    logging::clear_sinks();
    logging::add_sink(sink);
    for (os::DirFlush flush :
         {test_support::failing_folder_flush, test_support::unsupported_folder_flush}) {
        os::set_dir_flush(flush);
        const std::string text = make("flushed?", std::nullopt, std::nullopt);
        os::set_dir_flush(nullptr);
        EXPECT_EQ(section(text, "NOTE"), "flushed?\n");
    }
    logging::clear_sinks();
    EXPECT_EQ(sink->lines(), std::vector<std::string>{});
}

// --- log tails -----------------------------------------------------------------------------------

class LogTail : public ::testing::Test {
protected:
    fs::path at(const std::string& name) const { return dir / name; }
    std::string from(const std::string& name) const { return "(from " + at(name).string() + ")\n"; }
    test_support::TempDir dir{"log-tail-test"};
};

// Newest first until 500 lines are taken, printed oldest first. An unreadable newest entry takes
// nothing from the budget; files past the budget are neither opened nor mentioned; only the
// lower-case "log" extension counts.
TEST_F(LogTail, SpendsItsBudgetNewestFirstAndPrintsOldestFirst) {
    fs::create_directory(at("ancient.log"));  // would show as unreadable if it were opened
    write_file(at("a.log"), numbered("a", 1, 200));
    write_file(at("b.log"), numbered("b", 1, 200));
    write_file(at("c.log"), numbered("c", 1, 200));
    fs::create_directory(at("broken.log"));
    for (const char* ignored : {"UPPER.LOG", "notes.txt", ".log", "log"}) {
        write_file(at(ignored), "not a log\n");
        set_mtime(at(ignored), 9'000);
    }
    set_mtime(at("ancient.log"), 100);
    set_mtime(at("a.log"), 1'000);
    set_mtime(at("b.log"), 2'000);
    set_mtime(at("c.log"), 3'000);
    set_mtime(at("broken.log"), 4'000);

    EXPECT_EQ(report::log_tail(dir.path(), 500),
              from("a.log") + joined("a", 101, 200) + "\n" + from("b.log") + joined("b", 1, 200) +
                  "\n" + from("c.log") + joined("c", 1, 200) + "\n" + "<could not read " +
                  at("broken.log").string() + ": Is a directory (os error 21)>");
}

TEST_F(LogTail, ANewestFileOverTheBudgetIsTheOnlyOneRead) {
    write_file(at("Zorvane.log"), numbered("n", 1, 600));
    fs::create_directory(at("older.log"));
    set_mtime(at("older.log"), 1'000);
    set_mtime(at("Zorvane.log"), 2'000);
    EXPECT_EQ(report::log_tail(dir.path(), 500), from("Zorvane.log") + joined("n", 101, 600));
}

TEST_F(LogTail, SaysWhatIsMissing) {
    EXPECT_EQ(report::log_tail(at("gone"), 500),
              "<no log directory at " + at("gone").string() + ">");
    write_file(at("readme.txt"), "x\n");
    EXPECT_EQ(report::log_tail(dir.path(), 500), "<no .log files in " + dir.path().string() + ">");
    write_file(at("empty.log"), "");
    EXPECT_EQ(report::log_tail(dir.path(), 500), from("empty.log"));
}

// A FIFO would block the open for good and a device would never end; a socket cannot be opened.
// Each is named as unreadable, and the files beside them are still read.
TEST_F(LogTail, NamesFifosDevicesAndSocketsAsNotRegularFiles) {
    write_file(at("a.log"), "real\n");
    ASSERT_EQ(::mkfifo(at("fifo.log").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", at("zero.log"));
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = at("socket.log").string();
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    socket_path.copy(address.sun_path, socket_path.size());
    const int bound = ::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(sock);
    ASSERT_EQ(bound, 0);
    set_mtime(at("a.log"), 1'000);
    set_mtime(at("fifo.log"), 2'000);
    set_mtime(at("zero.log"), 3'000);
    set_mtime(at("socket.log"), 4'000);

    const auto unreadable = [&](const std::string& name) {
        return "<could not read " + at(name).string() + ": not a regular file>";
    };
    EXPECT_EQ(report::log_tail(dir.path(), 500), from("a.log") + "real\n" + unreadable("fifo.log") +
                                                     "\n" + unreadable("zero.log") + "\n" +
                                                     unreadable("socket.log"));
}

TEST(TailLines, SplitsAtLineFeedsDropsACrBeforeOneAndReplacesInvalidBytes) {
    test_support::TempDir dir{"tail-lines-test"};
    const struct {
        std::string bytes;
        std::size_t n;
        std::vector<std::string> lines;
    } cases[] = {
        {"", 5, {}},
        {"\n", 5, {""}},
        {"a\r\nb\rc\r\n\r\n", 5, {"a", "b\rc", ""}},
        {"one\ntwo\nlast\r", 5, {"one", "two", "last\r"}},
        {"bad \xff\xfe\r\nok \xc3\xa9\n\xe2\x82",
         5,
         {"bad \xEF\xBF\xBD\xEF\xBF\xBD", "ok \xc3\xa9", "\xEF\xBF\xBD"}},
        {"1\n2\n3\n4\n", 2, {"3", "4"}},
        {"x=eyJa.b.c\n", 0, {}},
        {"x=eyJa.b.c\n", 1, {"x=<redacted token>"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        write_file(dir / "f.log", c.bytes);
        auto lines = report::tail_lines(dir / "f.log", c.n);
        ASSERT_TRUE(lines) << lines.error();
        EXPECT_EQ(*lines, c.lines);
    }
    EXPECT_EQ(report::tail_lines(dir / "missing.log", 5),
              Result<std::vector<std::string>>(
                  std::unexpected("No such file or directory (os error 2)")));
}

// Lines of lengths that cross the read blocks, with and without a final line feed: the tail is
// the same as the last lines of the whole file.
TEST(TailLines, ReadsFromTheEndTheSameLinesAsTheWholeFileGives) {
    test_support::TempDir dir{"tail-lines-test"};
    std::vector<std::string> lines;
    std::string bytes;
    for (int i = 0; i < 4000; ++i) {
        lines.push_back(std::to_string(i) +
                        std::string(static_cast<std::size_t>(i * 37 % 301), 'x'));
        bytes += lines.back() + (i % 5 == 0 ? "\r\n" : "\n");
    }
    for (const bool final_feed : {true, false}) {
        write_file(dir / "f.log", final_feed ? bytes : bytes.substr(0, bytes.size() - 1));
        for (const std::size_t n : {std::size_t{1}, std::size_t{500}, std::size_t{3999},
                                    std::size_t{4000}, std::size_t{9000}}) {
            SCOPED_TRACE(::testing::Message() << "final feed " << final_feed << ", n " << n);
            auto got = report::tail_lines(dir / "f.log", n);
            ASSERT_TRUE(got) << got.error();
            const std::size_t first = lines.size() > n ? lines.size() - n : 0;
            EXPECT_EQ(*got, std::vector<std::string>(lines.begin() + static_cast<long>(first),
                                                     lines.end()));
        }
    }
}

// Only the last 8 MiB are read. A line that starts before them is left out whole, so a
// credential is never cut to a tail that redaction no longer knows.
TEST(TailLines, LeavesOutWholeALineThatStartsBeforeTheLast8Mib) {
    test_support::TempDir dir{"tail-lines-test"};
    constexpr std::size_t kWindow = 8 * 1024 * 1024;
    const std::string long_line(kWindow - 1, 'x');  // with its line feed exactly the window
    const struct {
        std::string name;
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"a cut credential",
         "Bearer " + std::string(kWindow, 'S') + "\nnext\nlast\n",
         {"next", "last"}},
        {"a line that fills the window exactly", "first\n" + long_line + "\n", {long_line}},
        {"a line one byte longer than the window", "first\n" + long_line + "y\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / "f.log", c.bytes);
        auto got = report::tail_lines(dir / "f.log", 5);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, c.lines);
    }

    // Past the window with short lines: the last 500 as ever.
    std::string big;
    std::size_t count = 0;
    while (big.size() < kWindow + kWindow / 4) big += "line " + std::to_string(count++) + "\n";
    write_file(dir / "big.log", big);
    auto got = report::tail_lines(dir / "big.log", 500);
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->size(), 500u);
    EXPECT_EQ(got->front(), "line " + std::to_string(count - 500));
    EXPECT_EQ(got->back(), "line " + std::to_string(count - 1));
}

TEST(Redact, MasksTokensAndBearerCredentialsAtWordStarts) {
    const std::string token = "eyJhbGciOi.eyJzdWIiOi.SflKxwRJSM";
    const struct {
        std::string line;
        std::string redacted;
    } cases[] = {
        {"session=" + token, "session=<redacted token>"},
        {"x" + token, "x" + token},
        {"7" + token, "7" + token},
        {"-" + token, "-" + token},
        {"_" + token, "_" + token},
        {"." + token, ".<redacted token>"},
        {":" + token, ":<redacted token>"},
        {"got " + token + " back", "got <redacted token> back"},
        {token, "<redacted token>"},
        {"eyJa.eyJb", "eyJa.eyJb"},                        // two parts
        {"eyJa.eyJb.", "eyJa.eyJb."},                      // the second dot ends the line
        {"eyJa..b.c", "eyJa..b.c"},                        // an empty part
        {"EYJa.b.c", "EYJa.b.c"},                          // the prefix is case-sensitive
        {token + ".fourth", "<redacted token>.fourth"},    // a fourth part stays
        {"\xc3\xa9" + token, "\xc3\xa9<redacted token>"},  // a non-ASCII byte is no token char
        {"Authorization: Bearer abcdefgh", "Authorization: <redacted credential>"},
        {"bEaReR a+b/c=d~e.f_g-h rest", "<redacted credential> rest"},
        {"Bearer abcdefg", "Bearer abcdefg"},           // 7 characters
        {"Bearer\tabcdefgh", "<redacted credential>"},  // a tab as the blank
        {"xBearer abcdefgh", "xBearer abcdefgh"},       // a letter before the word
        {"Bearer  abcdefgh", "<redacted credential>"},  // two blanks
        {"Bearer " + token, "<redacted credential>"},   // a token shape as a credential
        {"Bearer abcdefghi\xc3\xa9", "<redacted credential>\xc3\xa9"},
        {"a=" + token + " b=" + token + " Bearer 12345678 end",
         "a=<redacted token> b=<redacted token> <redacted credential> end"},
        {"", ""},
        {"ey", "ey"},
        {"plain text, nothing secret", "plain text, nothing secret"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(report::redact(c.line), c.redacted);
    }
}

// Secrets of other shapes, where the token and bearer rules do not match: the values of keys
// that name a secret, in the forms logs and JSON write them, and the user-info of URLs.
TEST(Redact, MasksTheValuesOfSecretKeysAndUrlUserInfoAndKeepsHarmlessText) {
    const std::string token = "eyJhbGciOi.eyJzdWIiOi.SflKxwRJSM";
    const struct {
        std::string line;
        std::string redacted;
    } cases[] = {
        // Header names, quoted or not, with "=" or ":".
        {"Authorization: Basic dXNlcjpwYXNz", "Authorization: <redacted credential>"},
        {R"({"Authorization": "Basic dXNlcjpzM2NyZXQ="})",
         R"({"Authorization": "<redacted credential>"})"},
        {"'Authorization': 'Basic dXNlcjpzM2NyZXQ='", "'Authorization': '<redacted credential>'"},
        {"Authorization = Basic dXNlcjpzM2NyZXQ=", "Authorization = <redacted credential>"},
        {"> proxy-AUTHORIZATION:  Negotiate YIIabc== done",
         "> proxy-AUTHORIZATION:  <redacted credential> done"},
        {"Authorization: opaque", "Authorization: <redacted credential>"},
        {"Authorization:", "Authorization:"},
        {"Cookie: sid=abc; theme=dark", "Cookie: <redacted credential>"},
        {"< set-cookie: sid=1; Path=/; HttpOnly", "< set-cookie: <redacted credential>"},
        {R"({"Cookie": "session=abc123"})", R"({"Cookie": "<redacted credential>"})"},
        {R"({"set-cookie":"sid=xyz789"})", R"({"set-cookie":"<redacted credential>"})"},
        // Words ending in password, passwd, secret or token, in any case.
        {R"({"access_token":"2YotnFZFEjr1zCsicMWpAA","token_type":"bearer",)"
         R"("refresh_token":"tGzv3JOkF0XG5Qx2TlKWIA"})",
         R"({"access_token":"<redacted credential>","token_type":"bearer",)"
         R"("refresh_token":"<redacted credential>"})"},
        {"access_token: 2YotnFZFEjr1zCsicMWpAA", "access_token: <redacted credential>"},
        {"Password=hunter2", "Password=<redacted credential>"},
        {"PASSWORD=hunter2", "PASSWORD=<redacted credential>"},
        {"new_password=hunter2", "new_password=<redacted credential>"},
        {"db_password=hunter2", "db_password=<redacted credential>"},
        {"password: hunter2", "password: <redacted credential>"},
        {"GET /cb?access_token=abc123&state=x",
         "GET /cb?access_token=<redacted credential>&state=x"},
        {"refresh_token=r1 next", "refresh_token=<redacted credential> next"},
        {"db_passwd=pw,next (api_secret=s) [token=t] {token=u};token=v;w",
         "db_passwd=<redacted credential>,next (api_secret=<redacted credential>) "
         "[token=<redacted credential>] {token=<redacted credential>};"
         "token=<redacted credential>;w"},
        {"password=\"hunter2\" user=a", "password=\"<redacted credential>\" user=a"},
        {R"(client_secret = "a b\" c" next)", R"(client_secret = "<redacted credential>" next)"},
        {"api_token='abc def", "api_token='<redacted credential>"},
        {R"("id_token": ")" + token + R"(")", R"("id_token": "<redacted token>")"},
        {"password=" + token, "password=<redacted token>"},
        {"password=" + token + ".x", "password=<redacted credential>"},
        {"my_password=abc&password=", "my_password=<redacted credential>&password="},
        {R"("password": "")", R"("password": "")"},
        // Keys in JSON escaped inside a string, at one level or two, their values up to the
        // closing quote of their own level.
        {R"({\"password\":\"escpw1\"})", R"({\"password\":\"<redacted credential>\"})"},
        {R"("{\"access_token\":\"escTOK2\"}")",
         R"("{\"access_token\":\"<redacted credential>\"}")"},
        {R"({\"password\":\"a\\\"b\",\"user\":\"u\"})",
         R"({\"password\":\"<redacted credential>\",\"user\":\"u\"})"},
        {R"({\"password\":\"a\\\\\"})", R"({\"password\":\"<redacted credential>\"})"},
        {R"({\\\"token\\\":\\\"t2\\\"})", R"({\\\"token\\\":\\\"<redacted credential>\\\"})"},
        // More key words, "-" and "_" alike.
        {"api_key=apikey9", "api_key=<redacted credential>"},
        {"apikey: x", "apikey: <redacted credential>"},
        {"X-Api-Key: apikey10", "X-Api-Key: <redacted credential>"},
        {"client_secret=cs_live_51Hx", "client_secret=<redacted credential>"},
        {"private_key=MIIEvQIBADANBgkq", "private_key=<redacted credential>"},
        {"AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI", "AWS_SECRET_ACCESS_KEY=<redacted credential>"},
        {R"({"Secret-Key": "sk1"})", R"({"Secret-Key": "<redacted credential>"})"},
        // A flag that names a secret, without "=", takes the next word.
        {"--password hunter7", "--password <redacted credential>"},
        {"--token abc123def", "--token <redacted credential>"},
        {"login -password hunter7 -v", "login -password <redacted credential> -v"},
        {R"(--db-password  "two words" next)", R"(--db-password  "<redacted credential>" next)"},
        {"--token " + token, "--token <redacted token>"},
        {"--password=hunter7", "--password=<redacted credential>"},
        {"--password", "--password"},
        // The bearer word before ":", "=" or "%20": the word after it.
        {"bearer:abcdefghijk", "bearer:<redacted credential>"},
        {"Bearer%20abcdefghijk", "Bearer%20<redacted credential>"},
        {"BEARER=" + token, "BEARER=<redacted token>"},
        {"bearer:abcdefg", "bearer:abcdefg"},
        // URL user-info, also JSON-escaped or percent-encoded: up to the last "@" that has a ":"
        // before it, commas and all; the authority ends at a "/", "?", "#", blank or quote.
        {"GET http://player:pw@host/x ok", "GET http://<redacted credential>@host/x ok"},
        {"https://a@b:c@host?q=1", "https://<redacted credential>@host?q=1"},
        {R"(https:\/\/user:s3cret@host.example\/x)",
         R"(https:\/\/<redacted credential>@host.example\/x)"},
        {"https://user:pa,ss@host/", "https://<redacted credential>@host/"},
        {"https://a,b:pw@host.example/x", "https://<redacted credential>@host.example/x"},
        {"https%3A%2F%2Fuser%3Apw%40host.example",
         "https%3A%2F%2F<redacted credential>%40host.example"},
        {"next=https%3a%2f%2fu%3ap%40h%2fa%3Ab%40c",
         "next=https%3a%2f%2f<redacted credential>%40h%2fa%3Ab%40c"},
        {R"({"url":"https://u:p@h","by":"ops@h"})",
         R"({"url":"https://<redacted credential>@h","by":"ops@h"})"},
        {"Authorization: Basic x, from http://u:p@h",
         "Authorization: <redacted credential> from http://<redacted credential>@h"},
        // Harmless text stays.
        {"url=https://cdn.zorvane.example,contact=ops@zorvane.example",
         "url=https://cdn.zorvane.example,contact=ops@zorvane.example"},
        {"http://host/path@x and bob@example.com", "http://host/path@x and bob@example.com"},
        {"http://@host", "http://@host"},
        {"basic settings", "basic settings"},
        {"loaded the basic settings", "loaded the basic settings"},
        {"the password field is empty", "the password field is empty"},
        {"keyboard layout", "keyboard layout"},
        {"standard bearer of the flag", "standard bearer of the flag"},
        {"https://host.example?next=a:b@c", "https://host.example?next=a:b@c"},
        {"https%3A%2F%2Fhost.example%3Fnext%3Da%3Ab%40c",
         "https%3A%2F%2Fhost.example%3Fnext%3Da%3Ab%40c"},
        {"monkey=3", "monkey=3"},
        {"token_type=bearer tokens: 3 passwords=2", "token_type=bearer tokens: 3 passwords=2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(report::redact(c.line), c.redacted);
    }
}

// The working folder's and the session's key words, and the bearer word before any run of blanks
// and tabs; the same words inside others, or without "=" or ":", leave the text whole.
TEST(Redact, MasksSessionAndWorkingFolderKeysAndBearerAfterAnyBlanks) {
    const struct {
        std::string line;
        std::string redacted;
    } cases[] = {
        {"pwd=hunter2", "pwd=<redacted credential>"},
        {"PWD: /home/player/game", "PWD: <redacted credential>"},
        {"OLDPWD=/home/player next", "OLDPWD=<redacted credential> next"},
        {"db-pwd: s3cret", "db-pwd: <redacted credential>"},
        {"session=abc123; path=/", "session=<redacted credential>; path=/"},
        {"sessionid: 9f8e7d6c", "sessionid: <redacted credential>"},
        {R"({"session_id":"s-42","user":"u"})",
         R"({"session_id":"<redacted credential>","user":"u"})"},
        {"X-Session-Id: abc", "X-Session-Id: <redacted credential>"},
        {"user_session=xyz&next=1", "user_session=<redacted credential>&next=1"},
        {"--session tok3n", "--session <redacted credential>"},
        {"got bearer\t\t12345678 rest", "got <redacted credential> rest"},
        {"Bearer \t abcdefgh", "<redacted credential>"},
        {"Authorization:\tBearer\tabcdefghij", "Authorization:\t<redacted credential>"},
        // Kept whole.
        {"the session ended after 3 rounds", "the session ended after 3 rounds"},
        {"cwd=/home/player", "cwd=/home/player"},
        {"sessions: 3", "sessions: 3"},
        {"pwdx=1 sessionidle=2", "pwdx=1 sessionidle=2"},
        {"Bearer\tabcdefg", "Bearer\tabcdefg"},  // 7 characters
        {"Bearer\t\t", "Bearer\t\t"},
        {"xBearer\tabcdefgh", "xBearer\tabcdefgh"},
        {"bearer\nabcdefgh", "bearer\nabcdefgh"},  // a line feed is no blank
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(report::redact(c.line), c.redacted);
    }
}

}  // namespace
