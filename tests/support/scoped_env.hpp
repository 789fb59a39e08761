#pragma once

// Environment variables for one test: set or unset through this object, and every one of them
// gets its previous value (or its absence) back when the object goes away.

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    ScopedEnv& set(const char* name, const std::string& value) {
        remember(name);
        ::setenv(name, value.c_str(), 1);
        return *this;
    }
    ScopedEnv& unset(const char* name) {
        remember(name);
        ::unsetenv(name);
        return *this;
    }
    // Newest first, so that a variable changed twice ends with the value it had before the first.
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                ::unsetenv(it->first.c_str());
            }
        }
    }

private:
    void remember(const char* name) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace test_support
