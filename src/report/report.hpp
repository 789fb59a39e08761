#pragma once

// The problem report: one plain-text file under the install root with the release settings, what
// is installed, the system, the user's note and the redacted tails of the launcher's and the
// game's logs. Nothing here writes to the launcher log; the module keeps no state.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/util/result.hpp"

namespace report {

// What collect() takes from the world besides files, replaceable in tests.
struct CollectOptions {
    std::function<std::chrono::system_clock::time_point()> clock;  // default: the wall clock
    // Free bytes for the volume of a path; default install::free_space.
    std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free_space;
};

// Writes "reports/zorvane-report-<unix seconds>.txt" under the install root and answers its
// path. The text is written whole to a temporary of its own beside it and renamed into place, so
// a link planted at the name is replaced, never written through, and reports made at once by
// several processes all succeed. The release base is shown with its user-info masked. Fails
// with the install root's message,
// "could not create {}: {}" or "could not write {}: {}"; every other problem becomes text in
// the report. Synchronous; reads the log files as they are at that moment, without a lock.
[[nodiscard]] Result<std::filesystem::path> collect(
    std::string_view note, const std::optional<std::filesystem::path>& launcher_log_dir,
    const std::optional<std::filesystem::path>& game_log_dir, const CollectOptions& options = {});

// Shows the report in the file manager: on Linux the opener shows the folder that holds it.
// Every failure is ignored.
void reveal(const std::filesystem::path& file);

// Opens a folder with the system's opener (the same operation as links::open_path).
[[nodiscard]] Status open_folder(const std::filesystem::path& folder);

}  // namespace report
