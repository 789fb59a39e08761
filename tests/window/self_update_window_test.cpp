// The launcher updating itself under X: a copy of the test build, told it is 0.6.5, is offered
// 0.6.6 by a real release server, installs it over its own file from the page's start-up, and
// restarts into it; the new process owns the single-instance socket, so a further start hands
// over to it.

#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/crypto/crypto.hpp"
#include "publish/launcher_release.hpp"
#include "support/release_server.hpp"
#include "window/process.hpp"

namespace {

using namespace launcher_test;

const fs::path kLauncher = fs::path(ZORVANE_BINARY_DIR) / "tests" / "zorvane-launcher-test";
constexpr std::string_view kLatestPath = "/launcher/linux/x86_64/latest.json";
constexpr std::string_view kArchivePath = "/launcher/linux/x86_64/zorvane-launcher-0.6.6.tar.gz";

std::string exe_of(pid_t pid) {
    std::error_code error;
    return fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", error).string();
}

TEST(SelfUpdateWindow, LauncherRestartsIntoTheNewVersionWhichThenOwnsTheSocket) {
    if (!fs::exists(kLauncher)) GTEST_SKIP() << "no launcher test build at " << kLauncher;
    Display display;
    if (display.name().empty()) GTEST_SKIP() << "no X display";
    TempDir home("self_update_window");

    // The launcher that runs, and the one that is offered: the same program with a marker after
    // its end, so that the replacement is seen byte for byte.
    const fs::path launcher = home.path() / "bin" / "zorvane-launcher";
    fs::create_directories(launcher.parent_path());
    fs::copy_file(kLauncher, launcher);
    const std::string offered = read_file(kLauncher) + "\nzorvane launcher 0.6.6\n";
    test_support::write_file(home.path() / "offered", offered);

    const fs::path keys = home.path() / "keys";
    fs::create_directories(keys);
    Process keygen("/usr/bin/minisign",
                   {"-G", "-W", "-p", (keys / "k.pub").string(), "-s", (keys / "k.key").string()},
                   {}, keys / "keygen");
    ASSERT_EQ(keygen.wait(30s), 0) << keygen.err();
    auto key = publish::MinisignKey::load(keys / "k.key");
    ASSERT_TRUE(key) << key.error();

    const fs::path srv = home.path() / "srv";
    fs::create_directories(srv);
    test_support::ReleaseServer server(srv);
    publish::LauncherRelease release{srv, home.path() / "offered", "0.6.6", server.base_url(), {},
                                     1'780'000'000};
    auto published = publish::publish_launcher(release, *key);
    ASSERT_TRUE(published) << published.error();
    // Once the archive is fetched the offer is withdrawn, so the new process finds no update.
    server.on_request([&server](const test_support::RecordedRequest& request) {
        if (request.path == kArchivePath) {
            server.add_fault(std::string(kLatestPath), test_support::Fault::status_code(204));
        }
    });

    const fs::path socket = home.path() / "si.sock";
    const EnvChanges env = {
        {"DISPLAY", display.name()},
        {"HOME", home.path().string()},
        {"XDG_STATE_HOME", (home.path() / "state").string()},
        {"XDG_DATA_HOME", (home.path() / "data").string()},
        {"XDG_CACHE_HOME", (home.path() / "cache").string()},
        {"VASK_INSTALL_ROOT", (home.path() / "install").string()},
        {"VASK_RELEASE_BASE", server.base_url()},
        {"ZORVANE_TEST_SINGLE_INSTANCE_SOCKET", socket.string()},
        {"ZORVANE_TEST_UPDATER_ENDPOINT",
         server.url("/launcher/{{target}}/{{arch}}/latest.json")},
        {"ZORVANE_TEST_UPDATER_PUBKEY", crypto::base64_encode(read_file(keys / "k.pub"))},
        {"ZORVANE_TEST_LAUNCHER_VERSION", "0.6.5"},
        {"ZORVANE_TEST_PROBE", std::nullopt},
        {"ZORVANE_TEST_RESTART_MARKER", std::nullopt},
    };
    const fs::path log_file =
        home.path() / "state" / "com.zorvane.launcher.ui" / "logs" / "Zorvane.log";
    Process first(launcher.string(), {}, env, home.path() / "first");
    ASSERT_TRUE(first.started());

    // Check and re-check by the old process, then the new process's own check at its start.
    const bool restarted = poll_until(
        [&] {
            return server.requests_for(kLatestPath).size() >= 3 && fs::exists(socket) &&
                   exe_of(first.pid()) == launcher.string();
        },
        90s);
    const std::string log = read_file(log_file);
    ASSERT_TRUE(restarted) << "log:\n" << log << "\nstderr:\n" << first.err();
    EXPECT_TRUE(first.running()) << "exec keeps the process id";
    EXPECT_EQ(read_file(launcher), offered);
    EXPECT_NE(log.find("][zorvane][INFO] applying launcher update 0.6.6\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("][zorvane][INFO] launcher update applied; restarting\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(server.requests_for(kArchivePath).size(), 1u);

    Process second(launcher.string(), {}, env, home.path() / "second");
    EXPECT_EQ(second.wait(30s), 0) << second.err();
    EXPECT_TRUE(poll_until([&] {
        return read_file(log_file).find(
                   "a second launcher was started; showing this one instead") != std::string::npos;
    }))
        << read_file(log_file);
    EXPECT_TRUE(first.running());
    first.kill(SIGTERM);
    first.wait(10s);
}

}  // namespace
