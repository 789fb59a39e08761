/*
 * Parses a version text and orders the result. parse_semver strips the build metadata at the first
 * '+', then the pre-release at the first remaining '-', and last requires exactly three numeric
 * core fields. The SemVer comparison checks the core tuple first, then whether either side has a
 * pre-release, then the identifiers pair by pair through compare_identifier. Equality goes through
 * that comparison, so two versions that differ only in build metadata are equal.
 */
#pragma once

// Semantic versions (semver.org 2.0.0): the one reader that the launcher's self-update and the
// release publisher share, so that a version the publisher writes is one the launcher reads.
// Header-only; pure functions.

#include <algorithm>
#include <charconv>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/util/text.hpp"

namespace util {

namespace semver_detail {

// Empty parts fail here, which rejects "1.0.0-" and "1.0.0-a..b".
inline bool identifier_chars(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-';
    });
}

// Rejects leading zeros such as "007" but keeps "0". A value too large for 64 bits makes
// from_chars fail, so it gives nothing as well.
inline std::optional<std::uint64_t> numeric(std::string_view text) {
    if (!all_digits(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// An empty text or doubled separators give empty parts. "a..b" gives "a", "", "b".
inline std::vector<std::string_view> split(std::string_view text, char by) {
    std::vector<std::string_view> parts;
    for (;;) {
        std::size_t at = text.find(by);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

inline std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    const bool a_number = all_digits(a), b_number = all_digits(b);
    if (a_number && b_number) {
        // Compares by length first, which is only right because parsing refuses leading zeros. "9"
        // against "10" is less because 1 < 2.
        if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros
        return a.compare(b) <=> 0;
    }
    // A numeric identifier ranks below any alphanumeric one.
    if (a_number != b_number)
        return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

}  // namespace semver_detail

// A semantic version. Ordered by precedence: build metadata is ignored and a pre-release is lower
// than its release.
struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre_release;
    std::string build;

    std::strong_ordering operator<=>(const SemVer& other) const {
        if (auto c =
                std::tie(major, minor, patch) <=> std::tie(other.major, other.minor, other.patch);
            c != 0) {
            return c;
        }
        // When either side is empty, true ranks above false, so "1.0.0-alpha" is less than
        // "1.0.0". Two empty lists are equal.
        if (pre_release.empty() || other.pre_release.empty()) {
            return pre_release.empty() <=> other.pre_release.empty();
        }
        for (std::size_t i = 0; i < std::min(pre_release.size(), other.pre_release.size()); ++i) {
            if (auto c = semver_detail::compare_identifier(pre_release[i], other.pre_release[i]);
                c != 0) {
                return c;
            }
        }
        // When every shared identifier is equal, the longer list ranks higher, so "alpha" is less
        // than "alpha.1".
        return pre_release.size() <=> other.pre_release.size();
    }
    bool operator==(const SemVer& other) const { return (*this <=> other) == 0; }
};

// The whole text as a semantic version; nothing for "1.0", "v0.7.0", leading zeros and the rest.
inline std::optional<SemVer> parse_semver(std::string_view text) {
    using namespace semver_detail;
    SemVer version;
    // This runs before the pre-release search, so a '-' inside the build metadata is never taken
    // as a pre-release.
    if (std::size_t plus = text.find('+'); plus != std::string_view::npos) {
        std::string_view build = text.substr(plus + 1);
        for (std::string_view part : split(build, '.')) {
            if (!identifier_chars(part)) return std::nullopt;
        }
        version.build = std::string(build);
        text = text.substr(0, plus);
    }
    if (std::size_t dash = text.find('-'); dash != std::string_view::npos) {
        for (std::string_view part : split(text.substr(dash + 1), '.')) {
            if (!identifier_chars(part)) return std::nullopt;
            // Only all-digit identifiers must lack a leading zero. "0a" is kept as text.
            if (all_digits(part) && !numeric(part)) return std::nullopt;  // a leading zero
            version.pre_release.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    auto major = numeric(core[0]), minor = numeric(core[1]), patch = numeric(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

}  // namespace util
