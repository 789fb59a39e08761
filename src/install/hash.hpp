#pragma once

// Hashing and the free-space guard of the install engine: the SHA-256 of a file and the free
// space of a volume. None keeps state; all block the calling thread and may run on any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "src/install/error.hpp"

namespace install {

// SHA-256 of the file's bytes as 64 lowercase hex digits. Io when the file cannot be opened or a
// read fails ("io: No such file or directory (os error 2)" for a missing file).
// A FIFO, socket or device is opened without waiting and refused unread ("not a regular file").
[[nodiscard]] InstallResult<std::string> hash_file(const std::filesystem::path& path);

// The same for a file already open for reading, from its current offset to its end. It is read
// in pieces of 64 KiB (os::read_to_end): few system calls, and the digest does not depend on the
// piece size.
[[nodiscard]] InstallResult<std::string> hash_open_file(int fd);

// Bytes available to an unprivileged user on the volume holding the path (f_bavail * f_frsize,
// saturating); nothing when the volume cannot be queried.
[[nodiscard]] std::optional<std::uint64_t> free_space(const std::filesystem::path& path);

}  // namespace install
