#include "platform/util/text.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

TEST(PathText, InvalidSequencesBecomeOneReplacementEachMaximalSubpart) {
    const std::string r = "\uFFFD";
    struct Case {
        std::string bytes;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"plain/ascii", "plain/ascii"},
        {"\u00e9\u20ac\U0001F600", "\u00e9\u20ac\U0001F600"},  // 2-, 3- and 4-byte forms kept
        {"a\xffz", "a" + r + "z"},
        {"\xc0\xaf", r + r},                  // overlong lead bytes are never valid
        {"\xe2\x82z", r + "z"},               // truncated sequence: one replacement
        {"\xed\xa0\x80", r + r + r},          // surrogate: the lead has no valid prefix
        {"\xf4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
        {"\xf0\x9f\x98", r},                  // truncated at the end
        {"\x80\x80", r + r},                  // stray continuation bytes
    };
    for (const Case& c : cases) {
        EXPECT_EQ(util::path_text(fs::path(c.bytes)), c.text) << "bytes of: " << c.text;
    }
}

}  // namespace
