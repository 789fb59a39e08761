#pragma once

// The pieces the launcher's date readers share: a fixed-width decimal field and the day count of
// a civil date. Each reader decides for itself which texts it accepts. Header-only; pure.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/util/text.hpp"

namespace util {

// Whether decimal_field takes a leading "+" or "-" as part of the field.
enum class FieldSign { Refused, Allowed };

// The decimal number in the `length` bytes of `text` at `pos`: digits only, or with
// FieldSign::Allowed one leading sign and digits. Nothing when the field is cut short or holds
// anything else.
inline std::optional<std::int64_t> decimal_field(std::string_view text, std::size_t pos,
                                                 std::size_t length,
                                                 FieldSign sign = FieldSign::Refused) {
    if (pos > text.size() || text.size() - pos < length) return std::nullopt;
    std::string_view field = text.substr(pos, length);
    bool negative = false;
    if (sign == FieldSign::Allowed && !field.empty() &&
        (field.front() == '+' || field.front() == '-')) {
        negative = field.front() == '-';
        field.remove_prefix(1);
    }
    // One sign at most: from_chars would take a second "-" as the value's own.
    if (!all_digits(field)) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (ec != std::errc{} || end != field.data() + field.size()) return std::nullopt;
    return negative ? -value : value;
}

// Days from 1970-01-01 to the proleptic Gregorian date y-m-d (negative before it). A day past
// its month's end runs on into the next month.
constexpr std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    if (m <= 2) y -= 1;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * ((m + 9) % 12) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

}  // namespace util
