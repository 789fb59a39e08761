// Runs the headless command runner as a real process, in a temporary home of its own.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child_process.hpp"
#include "support/files.hpp"
#include "support/poll.hpp"
#include "support/release_fixture.hpp"
#include "support/release_server.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;

// status stays -1 when the runner was never started or did not exit normally, for example when a
// signal killed it.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

class CmdRunner : public testing::Test {
protected:
    void SetUp() override {
        // The pid and the test name keep concurrent test processes and separate tests out of each
        // other's folders. remove_all clears whatever an earlier crashed run left behind.
        dir_ = fs::temp_directory_path() /
               ("zorvane-cmd-" + std::to_string(getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "home");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Blocks until the runner exits; the pause test calls start() and finish() separately so it
    // can signal the child in between.
    Outcome run(const std::vector<std::string>& args) { return finish(start(args)); }

    // Starts the runner without waiting for it; its output goes to files in the test's folder.
    pid_t start(const std::vector<std::string>& args) {
        const std::string program = ZORVANE_BINARY_DIR "/zorvane-cmd";
        // The runner sees only this test's folders.
        std::vector<std::string> env_texts = {
            "HOME=" + (dir_ / "home").string(),
            "XDG_DATA_HOME=" + (dir_ / "home/data").string(),
            "XDG_STATE_HOME=" + (dir_ / "home/state").string(),
            "VASK_INSTALL_ROOT=" + (dir_ / "root").string(),
            "PATH=/usr/bin:/bin",
        };
        // Appended after the fixed variables. Tests set extra_env_ before calling start() to point
        // the runner at a local release server and its key.
        env_texts.insert(env_texts.end(), extra_env_.begin(), extra_env_.end());

        const auto pid = test_support::spawn_with_output_files(program, args, env_texts,
                                                               dir_ / "stdout", dir_ / "stderr");
        if (!pid) {
            ADD_FAILURE() << "cannot start " << program << ": " << pid.error();
            // -1 is what finish() treats as not started.
            return -1;
        }
        return *pid;
    }

    // Waits for a runner that start() began and collects what it wrote.
    Outcome finish(pid_t pid) {
        const auto out_path = dir_ / "stdout";
        const auto err_path = dir_ / "stderr";
        Outcome result;
        // Returning here matters because waitpid(-1, ...) would wait for any child at all.
        if (pid <= 0) return result;
        int wait_status = 0;
        // When the child is killed by a signal, status stays -1, but its stdout and stderr are
        // still collected for the failure message.
        if (waitpid(pid, &wait_status, 0) == pid && WIFEXITED(wait_status)) {
            result.status = WEXITSTATUS(wait_status);
        }
        result.out = read_file(out_path);
        result.err = read_file(err_path);
        return result;
    }

    fs::path dir_;
    std::vector<std::string> extra_env_;  // "NAME=value" texts added to the runner's environment
};

TEST_F(CmdRunner, PrintsTheAnswerOrTheErrorAndExitsWithItsStatus) {
    const std::string root = (dir_ / "root").string();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    // Command names are case-sensitive ("Launcher_Version" is not found, exit 1). A JSON argument
    // that a command does not use is accepted, as the second launcher_version case shows.
    const std::vector<Case> cases = {
        {{"launcher_version"}, 0, "\"0.6.5\"\n"},
        {{"launcher_version", "{}"}, 0, "\"0.6.5\"\n"},
        {{"pause_install"}, 0, "null\n"},
        {{"install_paths"},
         0,
         "{\"contentRoot\":\"" + root + "/content\",\"gameRoot\":\"" + root +
             "/game\",\"installRoot\":\"" + root + "\"}\n"},
        {{"get_status"},
         0,
         "{\"state\":\"install\",\"installedVersion\":null,\"targetVersion\":null,"
         "\"progress\":null,\"detail\":null}\n"},
        {{"Launcher_Version"}, 1, "Command Launcher_Version not found\n"},
        {{"no_such_command", "{\"lang\":\"tr\"}"}, 1, "Command no_such_command not found\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        Outcome r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
    }
}

TEST_F(CmdRunner, RefusesAMissingNameOrArgumentsThatAreNotJson) {
    // Both an empty argument list and an argument that is not JSON ("{") give exit 2, with nothing
    // on stdout and the reason on stderr.
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"pause_install", "{"}}) {
        Outcome r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err, "");
    }
}

// The pause signal stores into the same flag that `pause_install` sets, so a running install
// stops at its next chunk and answers with `cancelled` set.
TEST_F(CmdRunner, PauseSignalStopsARunningInstall) {
    test_support::ReleaseFixture fixture;
    const std::string small(8000, 'a');
    // 262144 bytes, dripped as 64 pieces of 4096 bytes 20 ms apart.
    const std::string large(256 * 1024, 'b');
    auto release = fixture.publish({.content = {{.path = "a.bin", .bytes = small, .zst = false},
                                                {.path = "b.bin", .bytes = large, .zst = false}}});
    ASSERT_TRUE(release) << release.error();
    std::string large_sha;
    // The fault is keyed by blob path, so the large file's sha256 is needed to slow only that
    // blob.
    for (const auto& file : release->manifest.content) {
        if (file.path == "b.bin") large_sha = file.sha256;
    }
    ASSERT_FALSE(large_sha.empty());
    test_support::ReleaseServer server(fixture.server_root());
    // About 1.3 s for the large blob: long enough to be paused in the middle.
    server.add_fault(test_support::blob_path(large_sha),
                     test_support::Fault::drip(4096, std::chrono::milliseconds(20)));
    extra_env_ = {"VASK_RELEASE_BASE=" + server.base_url(),
                  "VASK_RELEASE_PUBKEY=" + fixture.public_key_base64()};

    // The install needs a checked release on disk, which this run leaves behind.
    const Outcome checked = run({"check_for_update"});
    ASSERT_EQ(checked.status, 0) << checked.out << checked.err;

    const pid_t install = start({"install_update"});
    ASSERT_GT(install, 0);
    const bool downloading_large = test_support::eventually(
        [&] {
            std::istringstream events(read_file(dir_ / "stderr"));
            for (std::string line; std::getline(events, line);) {
                // Parsing without exceptions turns lines that are not JSON into a discarded value,
                // which fails is_object() and is skipped.
                const auto event = nlohmann::json::parse(line, nullptr, false);
                if (event.is_object() && event.value("event", "") == "install-progress" &&
                    event["payload"].value("current", "") == "b.bin") {
                    return true;
                }
            }
            return false;
        },
        std::chrono::seconds(30));
    // Signals only after b.bin is seen in progress, so the pause lands while the large blob is
    // mid-download.
    if (downloading_large) ::kill(install, SIGUSR1);
    const Outcome paused = finish(install);
    // Asserted after finish() so the child is always reaped and its stderr can go into the failure
    // message.
    ASSERT_TRUE(downloading_large) << paused.err;

    EXPECT_EQ(paused.status, 0) << paused.out << paused.err;
    const auto answer = nlohmann::json::parse(paused.out, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << paused.out;
    EXPECT_EQ(answer["cancelled"], true);
    // The full total is 8000 + 262144 = 270144 bytes; fewer done bytes shows the install stopped
    // before the end, while totalBytes still reports the whole plan.
    EXPECT_LT(answer["doneBytes"].get<std::uint64_t>(), small.size() + large.size());
    EXPECT_EQ(answer["totalBytes"], small.size() + large.size());
}

}  // namespace
