// Launchers as real processes (the test build, whose single-instance socket path can be moved
// into a temporary folder): hand-over, a stale socket, a foreign socket, and the start-up
// failure exits.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "window/process.hpp"

namespace {

using namespace launcher_test;

const fs::path kLauncher = fs::path(ZORVANE_BINARY_DIR) / "tests" / "zorvane-launcher-test";
constexpr const char* kHandOverLine =
    "][zorvane][INFO] a second launcher was started; showing this one instead\n";

// Whether a started launcher gets a display to open its window on.
enum class Window { None, Open };

class Launchers : public ::testing::Test {
protected:
    void SetUp() override { WINDOW_TEST_NEEDS(why_not_runnable(kLauncher)); }

    std::string socket() const { return (dir_.path() / "si.sock").string(); }
    fs::path home(const std::string& name) const { return dir_.path() / name; }
    fs::path log_of(const std::string& name) const {
        return home(name) / "state" / "com.zorvane.launcher.ui" / "logs" / "Zorvane.log";
    }

    // A launcher whose folders are under home(name); without a display unless it opens a window.
    std::unique_ptr<Process> start(const std::string& name, Window window,
                                   std::vector<std::string> args = {}, EnvChanges extra = {}) {
        if (window == Window::Open && display().name().empty()) return nullptr;
        EnvChanges env = {
            {"HOME", home(name).string()},
            {"XDG_STATE_HOME", (home(name) / "state").string()},
            {"XDG_DATA_HOME", (home(name) / "data").string()},
            {"XDG_CACHE_HOME", (home(name) / "cache").string()},
            {"ZORVANE_TEST_SINGLE_INSTANCE_SOCKET", socket()},
            {"ZORVANE_TEST_PROBE", std::nullopt},
            {"DISPLAY", window == Window::Open ? std::optional(display().name()) : std::nullopt}};
        for (auto& [key, value] : extra) env[key] = value;
        fs::create_directories(home(name));
        return std::make_unique<Process>(kLauncher.string(), args, env, dir_.path() / name);
    }

    bool socket_exists() const { return fs::exists(fs::symlink_status(socket())); }
    bool log_has(const std::string& name, const std::string& text) const {
        return read_file(log_of(name)).find(text) != std::string::npos;
    }

    static Display& display() {
        static Display shared;  // one X server for the whole test program, stopped at its exit
        return shared;
    }

    TempDir dir_{"si_integration"};
};

#define REQUIRE_LAUNCHER(p) WINDOW_TEST_NEEDS((p) ? "" : display().why_none())

TEST_F(Launchers, SecondLauncherHandsOverAndExitsZeroWithoutLogLineOrWindow) {
    auto first = start("first", Window::Open);
    REQUIRE_LAUNCHER(first);
    ASSERT_TRUE(poll_until([&] { return socket_exists(); })) << first->err();

    auto second = start("second", Window::None, {"--anything", "at all"});
    EXPECT_EQ(second->wait(30s), 0) << second->err();
    EXPECT_EQ(second->out(), "");
    EXPECT_EQ(second->err(), "");
    EXPECT_FALSE(fs::exists(home("second") / "state")) << "the second launcher made a log folder";

    EXPECT_TRUE(poll_until([&] { return log_has("first", kHandOverLine); }))
        << read_file(log_of("first"));
    EXPECT_TRUE(first->running());
}

TEST_F(Launchers, StaleSocketOfKilledLauncherIsReplaced) {
    auto killed = start("killed", Window::Open);
    REQUIRE_LAUNCHER(killed);
    ASSERT_TRUE(poll_until([&] { return socket_exists(); })) << killed->err();
    killed->kill(SIGKILL);
    ASSERT_EQ(killed->wait(), -1);
    ASSERT_TRUE(socket_exists());

    struct stat stale{};
    ASSERT_EQ(::lstat(socket().c_str(), &stale), 0);

    auto next = start("next", Window::Open);
    // Listening shows as a new socket file in place of the stale one.
    ASSERT_TRUE(poll_until([&] {
        struct stat st{};
        return ::lstat(socket().c_str(), &st) == 0 &&
               (st.st_ino != stale.st_ino || st.st_ctim.tv_sec != stale.st_ctim.tv_sec ||
                st.st_ctim.tv_nsec != stale.st_ctim.tv_nsec);
    })) << next->err();
    auto probe = start("probe", Window::None);
    EXPECT_EQ(probe->wait(30s), 0) << probe->err();
    EXPECT_TRUE(poll_until([&] { return log_has("next", kHandOverLine); }))
        << read_file(log_of("next"));
    EXPECT_TRUE(next->running());
}

TEST_F(Launchers, SocketOfAnotherUserIsLeftAloneAndTheLauncherStartsWithoutIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the socket file to another user";
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket().c_str(), sizeof(addr.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd);
    ASSERT_EQ(::chown(socket().c_str(), 65534, 65534), 0);

    auto launcher = start("alone", Window::Open);
    REQUIRE_LAUNCHER(launcher);
    EXPECT_TRUE(poll_until([&] {
        return log_has("alone", "][shell][WARN] single instance: " + socket() +
                                    " is not a socket of this user; not listening\n");
    })) << read_file(log_of("alone"))
        << launcher->err();
    EXPECT_TRUE(launcher->running());
    struct stat st{};
    ASSERT_EQ(::lstat(socket().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
}

// A socket folder others can write to is not used: the launcher listens below its own state
// folder instead, says so in one warning, and a second launcher finds it there.
TEST_F(Launchers, SocketFolderThatIsNotPrivateMovesTheSocketBelowTheStateFolder) {
    const fs::path taken = dir_.path() / "taken";
    fs::create_directories(taken);
    fs::permissions(taken, fs::perms::all);
    const fs::path state = dir_.path() / "shared-state";
    const EnvChanges env = {{"ZORVANE_TEST_SINGLE_INSTANCE_SOCKET", (taken / "si.sock").string()},
                            {"XDG_STATE_HOME", state.string()}};
    const fs::path own = state / "com.zorvane.launcher.ui" / "socket";
    const fs::path log = state / "com.zorvane.launcher.ui" / "logs" / "Zorvane.log";
    const std::string warning = "][shell][WARN] single instance: " + taken.string() +
                                " is not a private folder of this user; listening in " +
                                own.string() + " instead\n";

    auto first = start("first", Window::Open, {}, env);
    REQUIRE_LAUNCHER(first);
    EXPECT_TRUE(poll_until([&] { return read_file(log).find(warning) != std::string::npos; }))
        << read_file(log) << first->err();
    EXPECT_TRUE(fs::is_socket(own / "com_zorvane_launcher_ui_si.sock"));

    auto second = start("second", Window::None, {}, env);
    EXPECT_EQ(second->wait(30s), 0) << second->err();
    EXPECT_EQ(second->out(), "");
    EXPECT_TRUE(poll_until([&] { return read_file(log).find(kHandOverLine) != std::string::npos; }))
        << read_file(log);
    const std::string text = read_file(log);
    std::size_t warnings = 0;
    for (std::size_t at = text.find("single instance:"); at != std::string::npos;
         at = text.find("single instance:", at + 1)) {
        ++warnings;
    }
    EXPECT_EQ(warnings, 1u) << text;
    EXPECT_TRUE(fs::is_empty(taken));
}

// A runtime folder so deep that the socket path does not fit a socket address: the socket
// moves below the state folder as for a folder that is not private, so two launchers never run
// side by side.
TEST_F(Launchers, SocketPathTooLongForASocketMovesBelowTheStateFolderAndStillHandsOver) {
    const fs::path deep = dir_.path() / std::string(100, 'r');
    fs::create_directories(deep);
    const std::string path = (deep / "si.sock").string();
    const fs::path state = dir_.path() / "shared-state";
    const EnvChanges env = {{"ZORVANE_TEST_SINGLE_INSTANCE_SOCKET", path},
                            {"XDG_STATE_HOME", state.string()}};
    const fs::path own = state / "com.zorvane.launcher.ui" / "socket";
    const fs::path log = state / "com.zorvane.launcher.ui" / "logs" / "Zorvane.log";
    const std::string warning = "][shell][WARN] single instance: the socket path " + path +
                                " is too long; listening in " + own.string() + " instead\n";

    auto first = start("first", Window::Open, {}, env);
    REQUIRE_LAUNCHER(first);
    EXPECT_TRUE(poll_until([&] { return read_file(log).find(warning) != std::string::npos; }))
        << read_file(log) << first->err();
    EXPECT_TRUE(poll_until([&] { return fs::is_socket(own / "com_zorvane_launcher_ui_si.sock"); }));

    auto second = start("second", Window::None, {}, env);
    EXPECT_EQ(second->wait(30s), 0) << second->err();
    EXPECT_EQ(second->out(), "");
    EXPECT_TRUE(poll_until([&] { return read_file(log).find(kHandOverLine) != std::string::npos; }))
        << read_file(log);
    EXPECT_TRUE(first->running());
    EXPECT_TRUE(fs::is_empty(deep));
}

// What is at the log file's name cannot stop a start: a FIFO (which would block the open for
// good) or a link (which would be followed) is not opened, the launcher keeps its standard
// output with one warning, starts its window and takes the single instance as always.
TEST_F(Launchers, FifoOrLinkAtTheLogFileNameIsNotOpenedAndTheLauncherStarts) {
    const fs::path target = dir_.path() / "elsewhere.txt";
    const struct {
        std::string name;
        std::function<void(const fs::path& log)> plant;
        std::string reason;
    } cases[] = {
        {"fifo", [](const fs::path& log) { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); },
         "No such device or address (os error 6)"},
        {"link", [&](const fs::path& log) { fs::create_symlink(target, log); },
         "Too many levels of symbolic links (os error 40)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(target) << "untouched";
        const fs::path log = log_of(c.name);
        fs::create_directories(log.parent_path());
        c.plant(log);

        auto first = start(c.name, Window::Open);
        REQUIRE_LAUNCHER(first);
        const std::string warning = "][shell][WARN] cannot open the log file " + log.string() +
                                    ": " + c.reason + "; logging to standard output only\n";
        EXPECT_TRUE(poll_until([&] { return first->out().find(warning) != std::string::npos; }))
            << first->out() << first->err();
        ASSERT_TRUE(poll_until([&] { return socket_exists(); })) << first->err();

        auto second = start(c.name + "-second", Window::None);
        EXPECT_EQ(second->wait(30s), 0) << second->err();
        EXPECT_TRUE(poll_until([&] {
            return first->out().find(kHandOverLine) != std::string::npos;
        })) << first->out();
        EXPECT_TRUE(first->running());
        EXPECT_TRUE(c.name == "fifo" ? fs::is_fifo(log) : fs::is_symlink(log));
        EXPECT_EQ(read_file(target), "untouched");
        first->kill(SIGKILL);
        first->wait(10s);
        fs::remove(socket());  // left by the killed launcher, for the next case to wait on
    }
}

// "--version" alone is answered at once, before the single instance (a running launcher is not
// told) and before the log; with any other arguments the launcher starts as always.
TEST_F(Launchers, VersionQueryIsAnsweredAloneAndOtherArgumentsAreIgnored) {
    auto first = start("first", Window::Open);
    REQUIRE_LAUNCHER(first);
    ASSERT_TRUE(poll_until([&] { return socket_exists(); })) << first->err();
    const struct {
        std::string name;
        std::string program;
        EnvChanges env;
        std::string out;
    } cases[] = {
        {"the launcher",
         (fs::path(ZORVANE_BINARY_DIR) / "zorvane-launcher").string(),
         {},
         "0.6.5\n"},
        {"the test build", kLauncher.string(), {}, "0.6.5\n"},
        // The test build claims what a restart into ZORVANE_RESTARTED_INTO would be.
        {"the test build, restarted",
         kLauncher.string(),
         {{"ZORVANE_TEST_LAUNCHER_VERSION", "0.6.5"},
          {"ZORVANE_TEST_LAUNCHER_FILE", "0:0"},
          {"ZORVANE_RESTARTED_INTO", "0.6.6"}},
         "0.6.6\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EnvChanges env = {{"HOME", home("query").string()},
                          {"XDG_STATE_HOME", (home("query") / "state").string()},
                          {"ZORVANE_TEST_SINGLE_INSTANCE_SOCKET", socket()},
                          {"DISPLAY", std::nullopt}};
        for (const auto& [key, value] : c.env) env[key] = value;
        Process query(c.program, {"--version"}, env, dir_.path() / "query");
        EXPECT_EQ(query.wait(30s), 0) << query.err();
        EXPECT_EQ(query.out(), c.out);
        EXPECT_EQ(query.err(), "");
        EXPECT_FALSE(fs::exists(home("query"))) << "nothing of the launcher's was made";
    }
    EXPECT_FALSE(log_has("first", kHandOverLine)) << "a version query hands nothing over";

    // Not a version query: handed over to the first launcher.
    auto other = start("other", Window::None, {"--version", "--version"});
    EXPECT_EQ(other->wait(30s), 0) << other->err();
    EXPECT_EQ(other->out(), "");
    EXPECT_TRUE(poll_until([&] { return log_has("first", kHandOverLine); }));
}

TEST_F(Launchers, StartFailuresExitWith101AndTheirMessage) {
    std::ofstream(dir_.path() / "plain-file") << "";
    struct Case {
        const char* name;
        Window window;
        EnvChanges env;
        std::string message;
    };
    const Case cases[] = {
        {"no-log-folder",
         Window::Open,
         {{"XDG_STATE_HOME", (dir_.path() / "plain-file" / "state").string()}},
         "error while running the Zorvane launcher: the log service could not be set up: "
         "cannot create the log folder "},
        {"no-display",
         Window::None,
         {},
         "error while running the Zorvane launcher: cannot open the display"},
    };
    for (const Case& c : cases) {
        auto launcher = start(c.name, c.window, {}, c.env);
        REQUIRE_LAUNCHER(launcher);
        EXPECT_EQ(launcher->wait(30s), 101) << c.name;
        EXPECT_TRUE(launcher->err().starts_with(c.message)) << c.name << ": " << launcher->err();
        EXPECT_FALSE(socket_exists()) << c.name << ": the socket file was left behind";
    }
}

}  // namespace
