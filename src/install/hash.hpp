#pragma once

// Hashing and the guards of the install engine: the SHA-256 of a file, the free space of a
// volume, and whether the installed game is running. None keeps state; all block the calling
// thread and may run on any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/install/error.hpp"

namespace install {

// SHA-256 of the file's bytes as 64 lowercase hex digits. Io when the file cannot be opened or a
// read fails ("io: No such file or directory (os error 2)" for a missing file).
// A FIFO, socket or device is opened without waiting and refused unread ("not a regular file").
[[nodiscard]] InstallResult<std::string> hash_file(const std::filesystem::path& path);

// The same for a file already open for reading, from its current offset to its end, in pieces
// of 8,192 bytes.
[[nodiscard]] InstallResult<std::string> hash_open_file(int fd);

// Bytes available to an unprivileged user on the volume holding the path (f_bavail * f_frsize,
// saturating); nothing when the volume cannot be queried.
[[nodiscard]] std::optional<std::uint64_t> free_space(const std::filesystem::path& path);

// Whether a process of the installed game executable (game::resolve_game_exe) is running now.
// Every failure counts as "not running". Runs "pgrep" and reads each matching process's
// executable; never reaps children other than its own.
[[nodiscard]] bool game_is_running();

// The process ids in "pgrep" output, in order: tokens split at Unicode whitespace, each an
// unsigned 32-bit decimal number with an optional leading "+"; every other token is skipped.
// Invalid UTF-8 counts as a replacement character, so it only spoils the token holding it.
[[nodiscard]] std::vector<std::uint32_t> parse_pid_list(std::string_view output);

}  // namespace install
