#pragma once

// RFC 3339 times without a time zone database: the manifest's reading of one, and the UTC form
// the launcher writes. Header-only; pure.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "platform/util/date_fields.hpp"

namespace chrono_lite {

// Seconds since 1970-01-01 UTC of "YYYY-MM-DDTHH:MM:SS" followed by at least one byte that is
// not read; nothing when the fields are not there or out of range.
inline std::optional<std::int64_t> parse_rfc3339(std::string_view text) {
    // The byte after the seconds is not read: a fraction, "Z" or an offset are all taken as UTC.
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    constexpr auto kSign = util::FieldSign::Allowed;  // the manifest's fields may carry one
    const auto year = util::decimal_field(text, 0, 4, kSign);
    const auto month = util::decimal_field(text, 5, 2, kSign);
    const auto day = util::decimal_field(text, 8, 2, kSign);
    const auto hour = util::decimal_field(text, 11, 2, kSign);
    const auto minute = util::decimal_field(text, 14, 2, kSign);
    const auto second = util::decimal_field(text, 17, 2, kSign);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    // The day is not held against its month: the 30th of February runs on into March, and a
    // leap second equals the next minute's first.
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour < 0 || *hour > 23 ||
        *minute < 0 || *minute > 59 || *second < 0 || *second > 60) {
        return std::nullopt;
    }
    return util::days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 +
           *second;
}

// "YYYY-MM-DDTHH:MM:SSZ" of seconds since 1970-01-01 UTC, for years 0 to 9999.
inline std::string format_rfc3339_utc(std::int64_t seconds) {
    using namespace std::chrono;
    const sys_seconds at{std::chrono::seconds(seconds)};
    const sys_days day = floor<days>(at);
    const year_month_day date{day};
    const hh_mm_ss<std::chrono::seconds> time{at - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

}  // namespace chrono_lite
