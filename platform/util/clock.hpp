#pragma once

// Whether the wall clock has been set. Header-only; pure.

#include <cstdint>

#include "platform/util/build_time.hpp"

namespace util {

// A clock that reads earlier than the launcher's build time has not been set yet (a boot before
// the network set it). Its "now" still counts a recorded time as from now, but is never written
// back over one: that would end a hold, or a refusal, early once the clock is right.
constexpr bool clock_is_set(std::int64_t now) {
    return now >= kBuildTime;
}

}  // namespace util
