#pragma once

// Whether the installed game is running: the guard an install run and a rollback ask before they
// touch the executable tree. Keeps no state; blocks the calling thread while "pgrep" runs and may
// run on any thread.

#include <cstdint>
#include <string_view>
#include <vector>

namespace install {

// Whether a process of the installed game executable (game::resolve_game_exe) is running now.
// Every failure counts as "not running". Runs "pgrep" and reads each matching process's
// executable; never reaps children other than its own.
[[nodiscard]] bool game_is_running();

// The process ids in "pgrep" output, in order: tokens split at Unicode whitespace, each an
// unsigned 32-bit decimal number with an optional leading "+"; every other token is skipped.
// Invalid UTF-8 counts as a replacement character, so it only spoils the token holding it.
[[nodiscard]] std::vector<std::uint32_t> parse_pid_list(std::string_view output);

}  // namespace install
