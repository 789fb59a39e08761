#pragma once

// The report's log sections: the tails of the launcher's log files and of the game's
// "Player.log", each line redacted. Pure readers: nothing is written, nothing kept.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/util/result.hpp"

namespace report {

// The lines of each log section: the budget of the launcher log, the length of the game log.
inline constexpr std::size_t kTailLines = 500;

// The last `max_lines` lines across the ".log" files of the folder, newest file first until the
// budget is spent, printed oldest first, each under "(from <path>)". Never fails: problems are
// texts in angle brackets.
std::string log_tail(const std::filesystem::path& folder, std::size_t max_lines);

// The file's last n lines (UTF-8 with U+FFFD for invalid bytes, split at line feeds, a CR before
// the LF dropped), each passed through redact() (src/report/redact.hpp); or the system's error
// reading it, or "not a regular file" for a FIFO, device or socket. Only the file's last 8 MiB are
// read, from the end and only as far back as the n lines reach; a line that starts before them is
// left out whole.
[[nodiscard]] Result<std::vector<std::string>> tail_lines(const std::filesystem::path& file,
                                                          std::size_t n);

// The tail of "Player.log" in the game's log folder under its "(from …)" line, or the text
// in angle brackets that says why there is none.
std::string game_log_body(const std::optional<std::filesystem::path>& folder);

}  // namespace report
