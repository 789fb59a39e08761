/*
 * Gives each error kind its name for logs and tests, and builds the user-facing text that
 * message() returns. from_errno turns the system's text for the current errno into an Io error.
 * message() formats only the fields its kind fills.
 */
#include "src/install/error.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "platform/os/os.hpp"
#include "platform/util/outside.hpp"

namespace install {

std::string_view to_string(InstallError::Kind kind) {
    switch (kind) {
        case InstallError::Kind::Io:
            return "Io";
        case InstallError::Kind::Download:
            return "Download";
        case InstallError::Kind::HashMismatch:
            return "HashMismatch";
        case InstallError::Kind::NoSpace:
            return "NoSpace";
        case InstallError::Kind::Cancelled:
            return "Cancelled";
    }
    // Reached only by a value outside the enumeration, such as one cast from an integer.
    return "Unknown";
}

InstallError InstallError::from_errno() {
    // errno is read here, so call this right after the failing call, before anything else can
    // change it.
    return io(os::error_text(errno));
}

std::string InstallError::message() const {
    switch (kind) {
        case Kind::Io:
            return fmt::format("io: {}", reason);
        case Kind::Download:
            return fmt::format("download failed for {}: {}", util::mask_url_userinfo(url), reason);
        case Kind::HashMismatch:
            return fmt::format("hash mismatch for {}: manifest says {}, downloaded bytes are {}",
                               path, expected, found);
        case Kind::NoSpace:
            return fmt::format("not enough disk space: {} MB required, {} MB free", required_mib,
                               free_mib);
        case Kind::Cancelled:
            return "cancelled";
    }
    return {};
}

}  // namespace install
