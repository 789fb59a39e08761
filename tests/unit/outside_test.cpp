/*
 * Tests the guards for text from outside the program. log_safe escapes control and line-separator
 * characters so a value cannot begin a forged log line. quote_text wraps text in quotes with
 * escapes, and mask_url_userinfo hides the credentials in a URL.
 */
#include "platform/util/outside.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(OutsideText, LogSafeTextCannotStartALineOrHideBytes) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Control characters become visible escapes and a lone invalid byte is replaced, while valid
    // multibyte text such as the umlauts passes unchanged.
    const std::vector<Case> cases = {
        {"0.6.6", "0.6.6"},
        {"1.0\n2026-01-01 INFO forged", "1.0\\n2026-01-01 INFO forged"},
        {"a\rb\tc", "a\\rb\\tc"},
        {std::string("a\0b", 3), "a\\0b"},
        {"\x1b[31mred", "\\u{1b}[31mred"},
        {"bad \xC3 byte", "bad \xEF\xBF\xBD byte"},
        {"line\xE2\x80\xA8sep", "line\\u{2028}sep"},
        {"Größe", "Größe"},
    };
    for (const auto& c : cases) EXPECT_EQ(util::log_safe(c.in), c.out) << c.in;
}

TEST(OutsideText, QuoteTextEscapesQuotesAndBackslashes) {
    EXPECT_EQ(util::quote_text("say \"hi\" \\ now\n"), "\"say \\\"hi\\\" \\\\ now\\n\"");
}

TEST(OutsideText, MaskUrlUserinfoHidesEverythingUpToTheLastAtOfTheAuthority) {
    struct Case {
        std::string in;
        std::string out;
    };
    // An @ counts as userinfo only before the path, query or fragment begins. The second case
    // shows that masking runs to the last @, and text with no such @ passes through untouched.
    const std::vector<Case> cases = {
        {"http://player:pw@host/releases", "http://***@host/releases"},
        {"https://a@b:c@host:8080/x?y=1", "https://***@host:8080/x?y=1"},
        {"http://host/path@not-userinfo", "http://host/path@not-userinfo"},
        {"http://host?q=a@b", "http://host?q=a@b"},
        {"http://host#frag@x", "http://host#frag@x"},
        {"http://user@host", "http://***@host"},
        {"http://host:1/", "http://host:1/"},
        {"not a url @ all", "not a url @ all"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(util::mask_url_userinfo(c.in), c.out) << c.in;
}

}  // namespace
