#pragma once

// Byte arithmetic the check's estimate and the run's plan share.

#include <cstdint>
#include <limits>

#include "src/manifest.hpp"

namespace update {

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    return a > kMax - b ? kMax : a + b;
}

// What a file costs to fetch: its compressed size when it has one.
inline std::uint64_t fetch_size(const manifest::FileEntry& entry) {
    return entry.zsize.value_or(entry.size);
}

}  // namespace update
