#pragma once

// Writing a test's files and reading what a test or the program under test wrote. Header-only, so
// that test programs not linked with test_support can use it too.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace test_support {

// The whole file as bytes; empty when it cannot be opened, and what came before the error when a
// read fails (a /proc file of a process that has just ended fails with ESRCH). Never throws:
// the stream insertion catches what the file buffer throws on a failed read.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    if (in) out << in.rdbuf();
    return std::move(out).str();
}

// Creates or truncates the file, and the folders above it, with exactly these bytes.
inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace test_support
