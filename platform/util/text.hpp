#pragma once

// UTF-8 text helpers the core modules share. Header-only; uses ICU, which the core links.

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace util {

// True for a non-empty run of the ASCII digits 0-9.
inline bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// True when the bytes are well-formed UTF-8.
inline bool valid_utf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int32_t>(bytes.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

// Calls `each` with every code point of well-formed UTF-8 and the bytes that encode it; an
// ill-formed sequence comes as U+FFFD.
template <typename F>
void for_each_code_point(std::string_view text, F&& each) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        each(c < 0 ? UChar32{0xFFFD} : c,
             text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
}

// The bytes as UTF-8 text: every maximal ill-formed subsequence becomes U+FFFD.
inline std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for_each_code_point(bytes, [&](UChar32 c, std::string_view encoded) {
        out += c == 0xFFFD ? std::string_view("\xEF\xBF\xBD") : encoded;
    });
    return out;
}

// Removes Unicode White_Space from both ends of UTF-8 text; an ill-formed sequence simply stops
// the trimming at that end.
inline std::string_view trim_white_space(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t start = 0;
    while (start < length) {
        std::int32_t next = start;
        UChar32 c = 0;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        start = next;
    }
    std::int32_t end = length;
    while (end > start) {
        std::int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(bytes, start, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

// A path as UTF-8 text, every maximal invalid byte sequence replaced by U+FFFD.
inline std::string path_text(const std::filesystem::path& path) {
    return utf8_lossy(path.native());
}

}  // namespace util
