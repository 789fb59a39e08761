#pragma once

// Inside the report module: the body of the game log section.

#include <filesystem>
#include <optional>
#include <string>

namespace report {

// The tail of "Player.log" in the game's log folder under its "(from …)" line, or the text
// in angle brackets that says why there is none.
std::string game_log_body(const std::optional<std::filesystem::path>& folder);

}  // namespace report
