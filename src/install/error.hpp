#pragma once

// The install engine's one error type. message() is the text the user sees.

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace install {

struct InstallError {
    enum class Kind { Io, Download, HashMismatch, NoSpace, Cancelled };

    Kind kind = Kind::Io;
    std::string a;  // Io: the I/O error text; Download: URL; HashMismatch: manifest path
    std::string b;  // Download: the client's description; HashMismatch: expected SHA-256
    std::string c;  // HashMismatch: what was found (hex digest, "missing", or the zstd text)
    std::uint64_t required_mib = 0;  // NoSpace
    std::uint64_t free_mib = 0;      // NoSpace

    static InstallError io(std::string text) { return {Kind::Io, std::move(text), {}, {}}; }
    static InstallError download(std::string url, std::string why) {
        return {Kind::Download, std::move(url), std::move(why), {}};
    }
    static InstallError hash_mismatch(std::string path, std::string expected, std::string found) {
        return {Kind::HashMismatch, std::move(path), std::move(expected), std::move(found)};
    }
    static InstallError no_space(std::uint64_t required_mib, std::uint64_t free_mib) {
        return {Kind::NoSpace, {}, {}, {}, required_mib, free_mib};
    }
    static InstallError cancelled() { return {Kind::Cancelled, {}, {}, {}}; }

    std::string message() const;
};

template <typename T>
using InstallResult = std::expected<T, InstallError>;

}  // namespace install
