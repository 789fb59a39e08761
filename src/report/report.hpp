#pragma once

// The problem report: one plain-text file under the install root with the release settings, what
// is installed, the system, the user's note and the redacted tails of the launcher's and the
// game's logs. Nothing here writes to the launcher log; the module keeps no state.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/util/result.hpp"

namespace report {

// The lines of each log section: the budget of the launcher log, the length of the game log.
inline constexpr std::size_t kTailLines = 500;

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

// The last `max_lines` lines across the ".log" files of the folder, newest file first until the
// budget is spent, printed oldest first, each under "(from <path>)". Never fails: problems are
// texts in angle brackets.
std::string log_tail(const std::filesystem::path& folder, std::size_t max_lines);

// The file's last n lines (UTF-8 with U+FFFD for invalid bytes, split at line feeds, a CR before
// the LF dropped), each passed through redact(); or the system's error reading it, or "not a
// regular file" for a FIFO, device or socket. Only the file's last 8 MiB are read, from the end
// and only as far back as the n lines reach; a line that starts before them is left out whole.
[[nodiscard]] Result<std::vector<std::string>> tail_lines(const std::filesystem::path& file,
                                                          std::size_t n);

// The line with three-part tokens ("eyJ….….…") and bearer credentials masked; where neither
// matches, also the value of a key that names a secret (the Authorization, Proxy-Authorization,
// Cookie and Set-Cookie headers, or a word ending in password, passwd, secret or token; in any
// case, quoted or not, before "=" or ":") and the user-info of a URL ("://", or JSON's ":\/\/").
std::string redact(std::string_view line);

// Shows the report in the file manager: on Linux the opener shows the folder that holds it.
// Every failure is ignored.
void reveal(const std::filesystem::path& file);

// Opens a folder with the system's opener (the same operation as links::open_path).
[[nodiscard]] Status open_folder(const std::filesystem::path& folder);

}  // namespace report
