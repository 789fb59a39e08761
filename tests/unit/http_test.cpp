#include "platform/http/http.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string_view>

namespace {

TEST(HttpErrorKind, EveryKindHasItsOwnName) {
    using http::ErrorKind;
    const struct {
        ErrorKind kind;
        std::string_view name;
    } cases[] = {
        {ErrorKind::Unreachable, "Unreachable"}, {ErrorKind::Timeout, "Timeout"},
        {ErrorKind::InvalidUrl, "InvalidUrl"},   {ErrorKind::Transport, "Transport"},
        {ErrorKind::TooLarge, "TooLarge"},       {ErrorKind::Stopped, "Stopped"},
        {ErrorKind::Status, "Status"},
    };
    // The table walks the enumeration from its first value to its last.
    static_assert(std::size(cases) == static_cast<std::size_t>(ErrorKind::Status) + 1);
    std::set<std::string_view> names;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(cases[i].kind), i);
        EXPECT_EQ(http::to_string(cases[i].kind), cases[i].name);
        names.insert(http::to_string(cases[i].kind));
    }
    EXPECT_EQ(names.size(), std::size(cases));
}

}  // namespace
