#pragma once

// The install engine's one error type. message() is the text the user sees.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/util/result.hpp"

namespace install {

struct InstallError {
    enum class Kind { Io, Download, HashMismatch, NoSpace, Cancelled };

    Kind kind = Kind::Io;
    std::string path{};      // HashMismatch: the manifest path
    std::string url{};       // Download
    std::string expected{};  // HashMismatch: the manifest's SHA-256
    std::string found{};     // HashMismatch: the hex digest found, "missing", or the zstd text
    std::string reason{};    // Io: the I/O error text; Download: the client's description
    std::uint64_t required_mib = 0;  // NoSpace
    std::uint64_t free_mib = 0;      // NoSpace
    long status = 0;                 // Download: the status of a refusing answer, else 0

    static InstallError io(std::string text) {
        return {.kind = Kind::Io, .reason = std::move(text)};
    }
    // Io with the system's text for errno as it is now.
    static InstallError from_errno();
    static InstallError download(std::string url, std::string why) {
        return {.kind = Kind::Download, .url = std::move(url), .reason = std::move(why)};
    }
    static InstallError hash_mismatch(std::string path, std::string expected, std::string found) {
        return {.kind = Kind::HashMismatch,
                .path = std::move(path),
                .expected = std::move(expected),
                .found = std::move(found)};
    }
    static InstallError no_space(std::uint64_t required_mib, std::uint64_t free_mib) {
        return {.kind = Kind::NoSpace, .required_mib = required_mib, .free_mib = free_mib};
    }
    static InstallError cancelled() { return {.kind = Kind::Cancelled}; }

    std::string message() const;
};

// The case's name, e.g. "HashMismatch" (for logs and tests).
std::string_view to_string(InstallError::Kind kind);

template <typename T>
using InstallResult = std::expected<T, InstallError>;

// The bridge from the os layer: its failure text becomes an Io error, so that TRY carries it out
// of an InstallResult function, as in `os::Fd fd = TRY(as_io(os::open_file(path, O_RDONLY)));`.
template <typename T>
[[nodiscard]] InstallResult<T> as_io(Result<T> done) {
    if (!done) return std::unexpected(InstallError::io(std::move(done).error()));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*done);
    }
}

}  // namespace install
