#pragma once

// Starting a program under test as a child process whose output goes to files, for tests that
// read what it printed once it ends. Header-only, so that test programs not linked with
// test_support can use it too.

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

// Starts `program` (a path, not looked up) with argv[0] `program` followed by `args`, exactly
// the environment `env` ("NAME=value" texts), standard input on /dev/null and standard output
// and error written to the files `out` and `err` (created or truncated). Returns the process id,
// or posix_spawn's error number when the program could not be started.
inline std::expected<pid_t, int> spawn_with_output_files(const std::string& program,
                                                         const std::vector<std::string>& args,
                                                         const std::vector<std::string>& env,
                                                         const std::filesystem::path& out,
                                                         const std::filesystem::path& err) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return std::unexpected(spawned);
    return pid;
}

}  // namespace test_support
