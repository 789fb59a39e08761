#pragma once

// Reading what a test or the program under test wrote. Header-only, so that test programs not
// linked with test_support can use it too.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace test_support {

// The whole file as bytes; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace test_support
