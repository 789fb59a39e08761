#pragma once

// Helpers for tests that run the launcher as a real process: temporary folders, child processes
// with their own environment and output files, waiting with a deadline, and an X display.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/files.hpp"
#include "support/poll.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace launcher_test {

namespace fs = std::filesystem;
using test_support::read_file;
using namespace std::chrono_literals;

// Each test its own folder, removed with everything in it afterwards.
using TempDir = test_support::TempDir;

// Checks `done` until it holds or the deadline passes.
inline bool poll_until(const std::function<bool()>& done,
                       std::chrono::milliseconds deadline = 30s) {
    return test_support::eventually(done, deadline, 20ms);
}

// The current environment with some variables replaced or removed (an empty optional).
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// A child process with its standard output and error in files. Killed when still running at
// destruction.
class Process {
public:
    Process(const std::string& program, const std::vector<std::string>& args, const EnvChanges& env,
            const fs::path& output_prefix)
        : stdout_path_(output_prefix.string() + ".out"),
          stderr_path_(output_prefix.string() + ".err") {
        std::map<std::string, std::string> vars;
        for (char** e = environ; *e != nullptr; ++e) {
            std::string entry(*e);
            auto eq = entry.find('=');
            if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        for (const auto& [name, value] : env) {
            if (value) {
                vars[name] = *value;
            } else {
                vars.erase(name);
            }
        }
        std::vector<std::string> env_strings;
        for (const auto& [name, value] : vars) env_strings.push_back(name + "=" + value);
        pid_ = test_support::spawn_with_output_files(program, args, env_strings, stdout_path_,
                                                     stderr_path_)
                   .value_or(-1);
    }
    ~Process() {
        if (running()) {
            ::kill(pid_, SIGKILL);
            wait(10s);
        }
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    bool running() {
        if (pid_ <= 0 || status_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
            return false;
        }
        return true;
    }
    // The exit status, once the process has ended within the deadline; -1 for a signal.
    std::optional<int> wait(std::chrono::milliseconds deadline = 60s) {
        if (!poll_until([&] { return !running(); }, deadline) || !status_) return std::nullopt;
        return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
    }
    void kill(int signal) {
        if (running()) ::kill(pid_, signal);
    }

    std::string out() const { return read_file(stdout_path_); }
    std::string err() const { return read_file(stderr_path_); }

private:
    std::string stdout_path_;
    std::string stderr_path_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// An X display for the launcher's window: the one in DISPLAY, or an Xvfb server of our own that
// ends with the test process however it ends: the destructor stops it, and the server gets
// SIGTERM from the kernel when the thread that started it dies (a crash, an abort, SIGKILL).
// Start it from the test's main thread, which lives as long as the process.
class Display {
public:
    Display() {
        if (const char* display = std::getenv("DISPLAY"); display != nullptr && *display != '\0') {
            name_ = display;
            return;
        }
        if (::access("/usr/bin/Xvfb", X_OK) != 0) {
            why_none_ = "DISPLAY is unset and there is no /usr/bin/Xvfb (make deps installs it)";
            return;
        }
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            why_none_ = std::string("no pipe for Xvfb's display number: ") + std::strerror(errno);
            return;
        }
        const char* argv[] = {"Xvfb",    "-displayfd", "3",           "-nolisten", "tcp",
                              "-screen", "0",          "1280x800x24", nullptr};
        const pid_t parent = ::getpid();
        server_ = ::fork();
        if (server_ == 0) {
            // Only async-signal-safe calls until exec.
            if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) ::_exit(127);
            const int null = ::open("/dev/null", O_WRONLY);
            if (null < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) ::_exit(127);
            if (::dup2(fds[1], 3) < 0) ::_exit(127);  // the copy is not close-on-exec
            ::execve("/usr/bin/Xvfb", const_cast<char* const*>(argv), environ);
            ::_exit(127);
        }
        ::close(fds[1]);
        // Xvfb writes the display number once it accepts clients.
        std::string number;
        char c;
        while (server_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
        ::close(fds[0]);
        if (!number.empty()) {
            name_ = ":" + number;
        } else {
            why_none_ = "Xvfb did not start: it ended or failed before it gave a display number";
        }
    }
    ~Display() {
        if (server_ > 0) {
            ::kill(server_, SIGTERM);
            ::waitpid(server_, nullptr, 0);
        }
    }
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    // Empty when there is no display to be had.
    const std::string& name() const { return name_; }
    // Why there is none; empty when there is one.
    const std::string& why_none() const { return why_none_; }

private:
    std::string name_;
    std::string why_none_;
    pid_t server_ = -1;
};

// Whether this is a CI run: CI set, and not empty, in the environment (`make test CI=1`).
inline bool on_ci() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0';
}

// Why a test of the launcher as a process cannot run here, or "" when it can.
inline std::string why_not_runnable(const fs::path& launcher) {
    return fs::exists(launcher) ? "" : "no launcher test build at " + launcher.string();
}

// Ends the calling test, or its SetUp, when `why_not` is not empty: with CI set a failure, so
// that a CI machine whose launcher or display is missing does not go green; elsewhere a skip
// that says why.
#define WINDOW_TEST_NEEDS(why_not)                                                        \
    if (const std::string why_not_ = (why_not); !why_not_.empty()) {                      \
        if (launcher_test::on_ci()) {                                                     \
            FAIL() << why_not_ << " (CI is set, so this fails instead of being skipped)"; \
        } else {                                                                          \
            GTEST_SKIP() << why_not_;                                                     \
        }                                                                                 \
    }

}  // namespace launcher_test
