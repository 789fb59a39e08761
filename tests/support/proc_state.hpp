#pragma once

// What the kernel says about a process, from /proc.

#include <sys/types.h>

#include <fstream>
#include <string>

namespace test_support {

// The state letter of /proc/<pid>/stat ('R', 'S', 'Z', ...); '?' when the process is gone.
inline char process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return '?';
    // The command name in parentheses may itself hold spaces and parentheses.
    const auto paren = line.rfind(')');
    return paren == std::string::npos || paren + 2 >= line.size() ? '?' : line[paren + 2];
}

}  // namespace test_support
