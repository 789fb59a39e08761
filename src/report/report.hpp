#pragma once

// The installed-build summary shown by the page and the problem report.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace report {

struct InstalledBuild {
    std::string version;                        // "gameVersion"
    std::optional<std::uint64_t> build_number;  // "buildNumber" when a JSON integer in 0..2^64-1
    std::optional<std::string> commit;          // "commitSha" when a string

    bool operator==(const InstalledBuild&) const = default;

    // {"version":…,"buildNumber":…|null,"commit":…|null} in that key order; dump() for the
    // compact form.
    nlohmann::ordered_json to_json() const;
};

// Read from "installed.json" in the install root; nothing unless "gameVersion" is a string.
std::optional<InstalledBuild> installed_build(const std::filesystem::path& root);

}  // namespace report
