#pragma once

// A fresh folder under the system's temporary directory, removed with everything in it when the
// object goes away. Each test makes its own.

#include <filesystem>
#include <string_view>

namespace test_support {

class TempDir {
public:
    explicit TempDir(std::string_view prefix = "zorvane-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& child) const {
        return path_ / child;
    }

private:
    std::filesystem::path path_;
};

}  // namespace test_support
