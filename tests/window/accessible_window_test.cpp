// The launcher's real window as a screen reader reads it: through AT-SPI, on a session bus of the
// test's own, from WebKitGTK's accessibility tree of the page.

#include <atspi/atspi.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/release_server.hpp"
#include "window/process.hpp"

namespace {

using namespace launcher_test;

const fs::path kLauncher = fs::path(ZORVANE_BINARY_DIR) / "tests" / "zorvane-launcher-test";
constexpr const char* kBusDaemon = "/usr/bin/dbus-daemon";
constexpr const char* kAccessibilityBus = "/usr/libexec/at-spi-bus-launcher";

// A D-Bus session bus of our own, whose services (the accessibility bus and its registry, started
// on demand) keep their sockets under `home`. It ends with the test however the test ends: the
// destructor stops it, and the kernel sends it SIGTERM when the thread that started it dies; the
// services it started leave with it.
class SessionBus {
public:
    explicit SessionBus(const fs::path& home) {
        for (const char* program : {kBusDaemon, kAccessibilityBus}) {
            if (::access(program, X_OK) != 0) {
                why_none_ = std::string("no ") + program +
                            " (make deps installs dbus-daemon and at-spi2-core)";
                return;
            }
        }
        const fs::path runtime = home / "run";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        std::vector<std::string> vars;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry(*e);
            if (!entry.starts_with("HOME=") && !entry.starts_with("XDG_RUNTIME_DIR=") &&
                !entry.starts_with("DBUS_SESSION_BUS_ADDRESS=") && !entry.starts_with("DISPLAY=")) {
                vars.push_back(entry);
            }
        }
        vars.push_back("HOME=" + home.string());
        vars.push_back("XDG_RUNTIME_DIR=" + runtime.string());
        std::vector<char*> envp;
        for (auto& v : vars) envp.push_back(v.data());
        envp.push_back(nullptr);
        const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=3", nullptr};
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            why_none_ = std::string("no pipe for the bus address: ") + std::strerror(errno);
            return;
        }
        const pid_t parent = ::getpid();
        daemon_ = ::fork();
        if (daemon_ == 0) {
            // Only async-signal-safe calls until exec.
            if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) ::_exit(127);
            const int null = ::open("/dev/null", O_WRONLY);
            if (null < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) ::_exit(127);
            if (::dup2(fds[1], 3) < 0) ::_exit(127);
            ::execve(kBusDaemon, const_cast<char* const*>(argv), envp.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        char c;
        while (daemon_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') address_.push_back(c);
        ::close(fds[0]);
        if (address_.empty()) why_none_ = "dbus-daemon did not start: it gave no address";
    }
    ~SessionBus() {
        if (daemon_ > 0) {
            ::kill(daemon_, SIGTERM);
            ::waitpid(daemon_, nullptr, 0);
        }
    }
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    const std::string& address() const { return address_; }
    const std::string& why_none() const { return why_none_; }

private:
    std::string address_;
    std::string why_none_;
    pid_t daemon_ = -1;
};

// The processes still running with this bus in their environment (zombies have none).
std::vector<pid_t> processes_on(const std::string& address) {
    const std::string wanted = "DBUS_SESSION_BUS_ADDRESS=" + address;
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream environ_file(entry.path() / "environ", std::ios::binary);
        for (std::string var; std::getline(environ_file, var, '\0');) {
            if (var == wanted) {
                found.push_back(std::stoi(name));
                break;
            }
        }
    }
    return found;
}

// The names of every push button in the accessible trees on the bus.
void collect_buttons(AtspiAccessible* node, int depth, std::vector<std::string>& names) {
    if (node == nullptr || depth > 64) return;
    GError* error = nullptr;
    if (atspi_accessible_get_role(node, &error) == ATSPI_ROLE_PUSH_BUTTON && error == nullptr) {
        if (gchar* name = atspi_accessible_get_name(node, nullptr); name != nullptr) {
            names.emplace_back(name);
            g_free(name);
        }
    }
    g_clear_error(&error);
    const gint count = atspi_accessible_get_child_count(node, nullptr);
    for (gint i = 0; i < count; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
        collect_buttons(child, depth + 1, names);
        if (child != nullptr) g_object_unref(child);
    }
}

std::vector<std::string> button_names() {
    std::vector<std::string> names;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    collect_buttons(desktop, 0, names);
    g_object_unref(desktop);
    return names;
}

TEST(AccessibleWindow, WhatsNewWithItsBadgeReadsAsTwoWordsThroughAtSpi) {
    WINDOW_TEST_NEEDS(why_not_runnable(kLauncher));
    TempDir home("accessible_window_test");
    const fs::path notes = home.path() / "server" / "rel" / "alpha" / "macos" / "notes.json";
    fs::create_directories(notes.parent_path());
    std::ofstream(notes) << R"({"schema_version":1,"releases":[)"
                         << R"({"version":"1.1.0","date":"2025-08-05","changes":["Faster"]}]})";
    test_support::ReleaseServer server(home.path() / "server");
    Display display;
    WINDOW_TEST_NEEDS(display.why_none());
    std::string address;
    {
        SessionBus bus(home.path());
        WINDOW_TEST_NEEDS(bus.why_none());
        address = bus.address();
        // This process reads the trees over the same bus; AT-SPI looks for it at its first call.
        ::unsetenv("AT_SPI_BUS_ADDRESS");
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        ASSERT_EQ(atspi_init(), 0);

        // The page's language follows the browser's, which WebKitGTK takes from the C library's
        // locale: only English is to be had on a machine without generated locales.
        const std::string expected = "WHAT\u2019S NEW NEW";
        {
            const fs::path user = home.path() / "en";
            Process launcher(kLauncher.string(), {},
                             {{"DISPLAY", display.name()},
                              {"DBUS_SESSION_BUS_ADDRESS", address},
                              {"HOME", user.string()},
                              {"XDG_STATE_HOME", (user / "state").string()},
                              {"XDG_DATA_HOME", (user / "data").string()},
                              {"XDG_CACHE_HOME", (user / "cache").string()},
                              {"VASK_RELEASE_BASE", server.base_url()},
                              {"VASK_INSTALL_ROOT", (user / "install").string()},
                              {"ZORVANE_TEST_SINGLE_INSTANCE_SOCKET", (user / "si.sock").string()}},
                             home.path() / "en");
            ASSERT_TRUE(launcher.started());
            std::vector<std::string> seen;
            const bool named = poll_until(
                [&] {
                    seen = button_names();
                    return std::find(seen.begin(), seen.end(), expected) != seen.end();
                },
                60s);
            EXPECT_TRUE(named) << "buttons read through AT-SPI: " << testing::PrintToString(seen)
                               << "\n"
                               << launcher.err();
            launcher.kill(SIGTERM);
            EXPECT_TRUE(launcher.wait(30s).has_value()) << "the launcher did not end";
        }
    }
    // The bus went, and the accessibility services it started went with it.
    std::vector<pid_t> left;
    EXPECT_TRUE(poll_until([&] { return (left = processes_on(address)).empty(); }, 10s))
        << "still running on the test's bus: " << testing::PrintToString(left);
}

}  // namespace
