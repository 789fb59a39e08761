/*
 * Checks two parts of the http layer. Every ErrorKind must print a distinct name that matches its
 * enumerator. content_range must accept only a well-formed Content-Range header, and range_from
 * must build the open-ended Range header that a resumed download sends. Both tests are
 * table-driven: each row holds an input and its expected result.
 */
#include "platform/http/http.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace {

TEST(HttpErrorKind, EveryKindHasItsOwnName) {
    using http::ErrorKind;
    // The static_assert ties the row count to File's value plus one, and the loop checks that each
    // row's value equals its index, so a row left out, repeated or out of order is caught.
    const struct {
        ErrorKind kind;
        std::string_view name;
    } cases[] = {
        {ErrorKind::Unreachable, "Unreachable"},
        {ErrorKind::Timeout, "Timeout"},
        {ErrorKind::InvalidUrl, "InvalidUrl"},
        {ErrorKind::Transport, "Transport"},
        {ErrorKind::TooLarge, "TooLarge"},
        {ErrorKind::Stopped, "Stopped"},
        {ErrorKind::Status, "Status"},
        {ErrorKind::Range, "Range"},
        {ErrorKind::File, "File"},
    };
    // The table walks the enumeration from its first value to its last.
    static_assert(std::size(cases) == static_cast<std::size_t>(ErrorKind::File) + 1);
    // Collecting the printed names lets the size check below show that no two kinds share a text.
    std::set<std::string_view> names;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(cases[i].kind), i);
        EXPECT_EQ(http::to_string(cases[i].kind), cases[i].name);
        names.insert(http::to_string(cases[i].kind));
    }
    EXPECT_EQ(names.size(), std::size(cases));
}

// A resumed download continues its part only from a range it can trust: anything that is not
// "bytes <first>-<last>/<length or *>" with first <= last < length reads as no range at all.
TEST(HttpContentRange, ReadsOnlyAWellFormedRange) {
    const struct {
        std::optional<std::string> header;
        std::optional<http::ContentRange> range;
    } cases[] = {
        {"bytes 100-199/200", http::ContentRange{100, 199, 200}},
        {"bytes 0-0/1", http::ContentRange{0, 0, 1}},
        {"bytes 100-199/*", http::ContentRange{100, 199, std::nullopt}},
        {std::nullopt, std::nullopt},
        {"bytes */200", std::nullopt},
        {"items 100-199/200", std::nullopt},
        {"bytes 200-100/300", std::nullopt},
        {"bytes 100-199/199", std::nullopt},
        {"bytes 100-199/200x", std::nullopt},
        {"bytes -5-199/200", std::nullopt},
        {"bytes 100-/200", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header.value_or("(none)"));
        http::Response response;
        if (c.header) response.headers.emplace_back("content-range", *c.header);
        const auto range = http::content_range(response);
        // Presence must match first so that the member reads below never touch an empty optional.
        ASSERT_EQ(range.has_value(), c.range.has_value());
        if (!range) continue;
        EXPECT_EQ(range->first, c.range->first);
        EXPECT_EQ(range->last, c.range->last);
        EXPECT_EQ(range->length, c.range->length);
    }
    // An offset of 70000 yields a range with no upper bound, asking for every byte from there on.
    EXPECT_EQ(http::range_from(70'000),
              (std::pair<std::string, std::string>{"Range", "bytes=70000-"}));
}

}  // namespace
