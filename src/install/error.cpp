#include "install/error.hpp"

#include <fmt/format.h>

#include "platform/util/outside.hpp"

namespace install {

std::string InstallError::message() const {
    switch (kind) {
        case Kind::Io:
            return fmt::format("io: {}", a);
        case Kind::Download:
            return fmt::format("download failed for {}: {}", util::mask_url_userinfo(a), b);
        case Kind::HashMismatch:
            return fmt::format("hash mismatch for {}: manifest says {}, downloaded bytes are {}", a,
                               b, c);
        case Kind::NoSpace:
            return fmt::format("not enough disk space: {} MB required, {} MB free", required_mib,
                               free_mib);
        case Kind::Cancelled:
            return "cancelled";
    }
    return {};
}

}  // namespace install
