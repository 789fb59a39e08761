/*
 * Tests the date and version helpers that manifest checking relies on, and the order of the checks
 * in enforce_policy. parse_rfc3339 reads a fixed-position layout into seconds since the Unix
 * epoch, and format_rfc3339_utc writes the UTC form that the parser reads back. days_from_civil
 * supplies the day counts both of them rest on. compare_versions orders dotted numbers.
 * enforce_policy combines these to refuse a manifest that has expired, whose release counter is
 * below one already seen, or that needs a newer launcher, and only the first failure is reported.
 */
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/util/chrono_lite.hpp"
#include "src/manifest.hpp"

namespace {

// The expiry in most policy cases; other instants in this file are written as offsets from it.
constexpr std::int64_t k2030 = 1893456000;  // 2030-01-01T00:00:00Z

TEST(ParseRfc3339, ReadsTheFixedLayoutAsUtc) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> seconds;
    };
    // Only fixed positions are checked, and at least 20 bytes are needed; anything after the
    // seconds, offset included, is ignored. Days are checked only against 1..31, so a day past a
    // month's end rolls on into the next month, and second 60 equals the next minute's second 0.
    // Each field is a signed decimal with at most one sign.
    const std::vector<Case> cases = {
        {"2030-01-01T00:00:00Z", k2030},
        {"2030-01-01T00:00:00+05:00", k2030},
        {"2030-01-01T00:00:00.999Z", k2030},
        {"2030-01-01T00:00:00x", k2030},  // whatever follows the seconds is not read
        {"1970-01-01T00:00:00Z", 0},
        {"1969-12-31T23:59:59Z", -1},
        {"2030-01-01T12:34:56Z", k2030 + 12 * 3600 + 34 * 60 + 56},
        {"2025-02-30T00:00:00Z", 1740873600},  // runs on to 2025-03-02
        {"2024-12-31T23:59:60Z", 1735689600},  // equals 2025-01-01T00:00:00Z
        {"2030-+1-01T00:00:00Z", k2030},       // fields are signed decimals
        {"-001-03-01T00:00:00Z", -719834LL * 86400},
        {"--12-01-01T00:00:00Z", std::nullopt},  // one sign at most
        {"+-12-01-01T00:00:00Z", std::nullopt},
        {"0000-03-01T00:00:00Z", -719468LL * 86400},
        {"2030-01-01T00:00:00", std::nullopt},  // 19 bytes, no zone
        {"2030-01-01 00:00:00Z", std::nullopt},
        {"2030-01-01t00:00:00Z", std::nullopt},
        {"2030/01/01T00:00:00Z", std::nullopt},
        {"2030-1-01T00:00:00ZZ", std::nullopt},
        {"2030-13-01T00:00:00Z", std::nullopt},
        {"2030-00-01T00:00:00Z", std::nullopt},
        {"2030-01-00T00:00:00Z", std::nullopt},
        {"2030-01-32T00:00:00Z", std::nullopt},
        {"2030-01-01T24:00:00Z", std::nullopt},
        {"2030-01-01T00:60:00Z", std::nullopt},
        {"2030-01-01T00:00:61Z", std::nullopt},
        {"2030-01-01T00:00:0xZ", std::nullopt},
        {"2030-01-01T00:00:+ Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chrono_lite::parse_rfc3339(c.text), c.seconds) << c.text;
    }
}

TEST(FormatRfc3339Utc, WritesTheUtcFormThatTheReaderReadsBack) {
    // Covers the epoch itself, a leap day, the last second of a year and the largest four-digit
    // year.
    const std::pair<std::int64_t, std::string_view> cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {951782400, "2000-02-29T00:00:00Z"},
        {1735689599, "2024-12-31T23:59:59Z"},
        {253402300799, "9999-12-31T23:59:59Z"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(chrono_lite::format_rfc3339_utc(seconds), text);
        // Parsing the formatted text must give back the same seconds, so the two functions agree
        // on the layout.
        EXPECT_EQ(chrono_lite::parse_rfc3339(text), seconds);
    }
}

TEST(DaysFromCivil, CountsDaysFromTheUnixEpochInTheProlepticCalendar) {
    struct Case {
        std::int64_t y, m, d, days;
    };
    // Years 0 and below are counted too, so days before the epoch come out negative. For example,
    // the start of month 3 of year 0 is -719468 days, the value the parser's year-0 case expects.
    const std::vector<Case> cases = {
        {1970, 1, 1, 0},      {2000, 3, 1, 11017},    {1969, 12, 31, -1},
        {2024, 2, 29, 19782}, {1600, 2, 29, -135081}, {1, 1, 1, -719162},
        {0, 3, 1, -719468},   {-1, 12, 31, -719529},  {9999, 12, 31, 2932896},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(util::days_from_civil(c.y, c.m, c.d), c.days) << c.y << "-" << c.m << "-" << c.d;
    }
}

TEST(CompareVersions, ComparesDottedNumbersIgnoringSuffixes) {
    using std::strong_ordering;
    struct Case {
        const char* a;
        const char* b;
        strong_ordering order;
    };
    // A leading "+" and leading zeros are accepted. A part such as "3+4", " 2", "rc1" or an empty
    // part counts as 0, while a "-" suffix is ignored even when it holds dots, as in "0.6.5-1.2".
    // Missing trailing parts count as 0, so "0.6" is below "0.6.5".
    const std::vector<Case> cases = {
        {"0.6.5", "0.6.5", strong_ordering::equal},
        {"0.6.5", "0.6.5.0", strong_ordering::equal},
        {"0.6.5", "0.6.5-beta", strong_ordering::equal},
        {"0.6.5", "0.6.5-1.2", strong_ordering::equal},
        {"0.6.5", "0.6.10", strong_ordering::less},
        {"0.6.5", "0.7.0-rc1", strong_ordering::less},
        {"0.6.5", "0.6", strong_ordering::greater},
        {"0.6.5", "rc1.0", strong_ordering::greater},
        {"1.2.3+4", "1.2.0", strong_ordering::equal},
        {"+1.+2", "1.2", strong_ordering::equal},
        {"01.002", "1.2", strong_ordering::equal},
        {"1. 2", "1.0", strong_ordering::equal},
        {"", "0.0", strong_ordering::equal},
        {"+", "0", strong_ordering::equal},
        {"1..2", "1.0.2", strong_ordering::equal},
        {"18446744073709551616", "0", strong_ordering::equal},  // too large counts as 0
        {"18446744073709551615", "18446744073709551614", strong_ordering::greater},
    };
    // Swapping the arguments must flip the result; 0 <=> o turns less into greater and leaves
    // equal unchanged.
    const auto reversed = [](strong_ordering o) { return 0 <=> o; };
    for (const auto& c : cases) {
        EXPECT_EQ(manifest::compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
        EXPECT_EQ(manifest::compare_versions(c.b, c.a), reversed(c.order)) << c.b << " vs " << c.a;
    }
}

TEST(EnforcePolicy, AppliesExpiryThenCounterThenLauncherVersion) {
    struct Case {
        const char* what;
        const char* expires;
        std::uint64_t counter;
        std::uint64_t seen;
        const char* min_launcher;
        std::int64_t now;
        const char* error;  // empty: accepted
    };
    // A refusal at exactly the expiry second means the expiry is exclusive. A counter equal to the
    // one seen passes, as does an empty minimum version. In the mixed cases, an unreadable expiry
    // is reported before an expired one, expiry before a stale counter, and the counter before the
    // launcher version.
    const std::vector<Case> cases = {
        {"acceptable", "2030-01-01T00:00:00Z", 42, 42, "0.6.5", k2030 - 1, ""},
        {"nothing installed", "2030-01-01T00:00:00Z", 0, 0, "", k2030 - 1, ""},
        {"offset ignored", "2030-01-01T00:00:00+05:00", 1, 0, "0.6", k2030 - 1, ""},
        {"at the expiry second", "2030-01-01T00:00:00Z", 42, 0, "0.6.5", k2030,
         "manifest expired at 2030-01-01T00:00:00Z, so it was refused (possible freeze attack, "
         "or a stale mirror)"},
        {"unreadable expiry first", "2030-01-01T00:00:00", 1, 9, "9.9.9", k2030 + 10,
         "manifest is malformed: bad expires: 2030-01-01T00:00:00"},
        {"expired and stale", "2020-01-01T00:00:00Z", 1, 9, "9.9.9", k2030,
         "manifest expired at 2020-01-01T00:00:00Z, so it was refused (possible freeze attack, "
         "or a stale mirror)"},
        {"stale and too new", "2030-01-01T00:00:00Z", 41, 42, "9.9.9", k2030 - 1,
         "manifest release_counter 41 is older than 42 already seen, so it was refused "
         "(rollback)"},
        {"counter far above", "2030-01-01T00:00:00Z", UINT64_MAX, 42, "0.6.5", k2030 - 1, ""},
        {"launcher too old", "2030-01-01T00:00:00Z", 42, 42, "0.7.0", k2030 - 1,
         "manifest requires launcher 0.7.0, this is 0.6.5. Update the launcher first"},
        {"launcher pre-release suffix", "2030-01-01T00:00:00Z", 42, 42, "0.6.5-beta", k2030 - 1,
         ""},
    };
    for (const auto& c : cases) {
        manifest::Manifest m;
        m.expires = c.expires;
        m.release_counter = c.counter;
        m.min_launcher_version = c.min_launcher;
        // The running launcher version is fixed at 0.6.5, the value every min_launcher case is
        // compared against.
        const auto result = manifest::enforce_policy(m, c.now, c.seen, "0.6.5");
        // An accepted manifest maps to the empty string, so both outcomes compare against the one
        // error field.
        EXPECT_EQ(result ? std::string() : result.error().message(), c.error) << c.what;
    }
}

}  // namespace
