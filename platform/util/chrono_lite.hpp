#pragma once

// Calendar arithmetic without a time zone database: the day number of a civil date and the
// manifest's reading of an RFC 3339 time. Header-only; pure functions.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

namespace chrono_lite {

// Days from 1970-01-01 to the proleptic Gregorian date (month 1..12; a day past the month's end
// runs on into the next).
inline std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    if (m <= 2) y -= 1;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * ((m + 9) % 12) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

namespace detail {

// A signed decimal field: digits with an optional leading "+" or "-".
inline std::optional<std::int64_t> time_field_at(std::string_view text, std::size_t pos,
                                                 std::size_t length) {
    std::string_view field = text.substr(pos, length);
    bool negative = false;
    if (!field.empty() && (field.front() == '+' || field.front() == '-')) {
        negative = field.front() == '-';
        field.remove_prefix(1);
    }
    // One sign at most: from_chars would take a second "-" as the value's own.
    if (field.empty() || field.front() < '0' || field.front() > '9') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (ec != std::errc{} || end != field.data() + field.size()) return std::nullopt;
    return negative ? -value : value;
}

}  // namespace detail

// Seconds since 1970-01-01 UTC of "YYYY-MM-DDTHH:MM:SS" followed by at least one byte that is
// not read; nothing when the fields are not there or out of range.
inline std::optional<std::int64_t> parse_rfc3339(std::string_view text) {
    // The byte after the seconds is not read: a fraction, "Z" or an offset are all taken as UTC.
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    const auto year = detail::time_field_at(text, 0, 4);
    const auto month = detail::time_field_at(text, 5, 2);
    const auto day = detail::time_field_at(text, 8, 2);
    const auto hour = detail::time_field_at(text, 11, 2);
    const auto minute = detail::time_field_at(text, 14, 2);
    const auto second = detail::time_field_at(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    // The day is not held against its month: the 30th of February runs on into March, and a
    // leap second equals the next minute's first.
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour < 0 || *hour > 23 ||
        *minute < 0 || *minute > 59 || *second < 0 || *second > 60) {
        return std::nullopt;
    }
    return days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
}

}  // namespace chrono_lite
