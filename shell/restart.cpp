/*
 * Finds this process's children by command name through /proc, ends and collects them, marks
 * inherited descriptors close-on-exec, and replaces the process image. end_children_named builds
 * on children_named, and end_web_processes on end_children_named. exec_with takes an environment
 * list in the form own_environment returns.
 */
#include "shell/restart.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/os/os.hpp"
#include "platform/os/process.hpp"

extern char** environ;

namespace shell::restart {

std::vector<pid_t> children_named(std::string_view prefix, pid_t parent) {
    std::vector<pid_t> found;
    const pid_t self = parent != 0 ? parent : ::getpid();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // Only the numeric entries of /proc are processes; entries such as "self" are skipped.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = os::read_file(entry.path() / "stat").value_or(std::string());
        // "pid (comm) state ppid ...": the name may hold blanks and parentheses.
        const std::size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        int ppid = 0;
        char state = 0;
        // Parsing starts after the last ')', so a command name holding ")" or blanks cannot shift
        // the state and parent id fields.
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
        if (ppid != self) continue;
        if (!std::string_view(stat).substr(open + 1, close - open - 1).starts_with(prefix))
            continue;
        found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return found;
}

void end_children_named(std::string_view prefix, std::chrono::milliseconds grace) {
    std::vector<pid_t> children = children_named(prefix);
    for (pid_t pid : children) ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (!children.empty()) {
        // waitpid returns the pid once the child is collected and -1 when it cannot be waited for,
        // so either drops it from the list; 0 means it still runs.
        std::erase_if(children, [](pid_t pid) {
            // ECHILD: GLib's child watch collected it first.
            return ::waitpid(pid, nullptr, WNOHANG) != 0;
        });
        if (children.empty()) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            for (pid_t pid : children) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
            break;
        }
        // Polls every 10 ms, so the default two-second grace allows about 200 checks before
        // SIGKILL and a blocking wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void end_web_processes() {
    end_children_named(kWebProcessName);
}

void no_descriptors_across_exec() {
    // close_range marks the whole range in one call; when it fails, the descriptors listed in
    // /proc/self/fd are marked one by one instead.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    std::vector<int> open;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const int fd = std::atoi(entry.path().filename().c_str());
        if (fd > 2) open.push_back(fd);
    }
    for (int fd : open) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

int exec_with(const std::string& executable, std::vector<std::string> arguments,
              std::vector<std::string> env) {
    std::vector<char*> argv;
    for (std::string& arg : arguments) argv.push_back(arg.data());
    // argv points into the by-value `arguments`, which stay alive across the execve calls; with no
    // arguments, argv[0] is the executable's path.
    if (argv.empty()) argv.push_back(const_cast<char*>(executable.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    ::execve(executable.c_str(), argv.data(), envp.data());
    // A retry happens only while the last execve failed with ETXTBSY; any other error ends the
    // loop and is returned.
    for (const auto wait : os::kBusyRetryWaits) {
        if (errno != ETXTBSY) break;
        std::this_thread::sleep_for(wait);
        ::execve(executable.c_str(), argv.data(), envp.data());
    }
    return errno;
}

std::vector<std::string> own_environment() {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
    return env;
}

}  // namespace shell::restart
