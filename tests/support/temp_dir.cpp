/*
 * Makes a uniquely named folder with mkdtemp under the system temp directory (or /tmp if that
 * lookup fails), aborts on failure, and removes it with all its contents on destruction.
 */
#include "support/temp_dir.hpp"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

namespace test_support {

TempDir::TempDir(std::string_view prefix) {
    std::error_code ec;
    auto base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp replaces the six X characters in place, so `pattern` then holds the created folder's
    // path.
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::filesystem::remove_all(path_, ec);
}

}  // namespace test_support
