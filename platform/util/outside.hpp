#pragma once

// Text that came from outside (a network answer, a downloaded document, a configured URL), made
// fit for a log line, an error text or a report. Header-only; uses ICU, which the core links.

#include <unicode/uchar.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "platform/util/text.hpp"

namespace util {

// Controls, format characters, surrogates, private use, unassigned code points and every
// separator but the blank are not shown as they are.
inline bool printable(UChar32 c) {
    if (c == ' ') return true;
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_SPACE_SEPARATOR:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return false;
        default:
            return true;
    }
}

// The escape of a character that is not shown as it is, or nothing.
inline std::optional<std::string> escape_of(UChar32 c) {
    switch (c) {
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        case '\0':
            return "\\0";
        default: {
            if (printable(c)) return std::nullopt;
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
            return buffer;
        }
    }
}

// The text in double quotes; quotes and backslashes escaped, and every character that is not
// printable.
inline std::string quote_text(std::string_view text) {
    std::string out = "\"";
    for_each_code_point(text, [&](UChar32 c, std::string_view bytes) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (auto escape = escape_of(c)) {
            out += *escape;
        } else {
            out += bytes;
        }
    });
    out += '"';
    return out;
}

// A log line's text with its outside parts made harmless: line breaks and other characters that
// are not printable are shown escaped, so the text cannot start a line of its own.
inline std::string log_safe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for_each_code_point(text, [&](UChar32 c, std::string_view bytes) {
        if (auto escape = escape_of(c)) {
            out += *escape;
        } else {
            out += c == 0xFFFD ? std::string_view("\xEF\xBF\xBD") : bytes;
        }
    });
    return out;
}

// Where the user-info of a URL ends: the last '@' of the authority that starts at `authority`
// (just past "://") and ends at the first of `ends`; nothing when the authority has none.
inline std::optional<std::size_t> userinfo_end(std::string_view text, std::size_t authority,
                                               std::string_view ends = "/?#") {
    const std::size_t authority_end = std::min(text.find_first_of(ends, authority), text.size());
    const auto at = text.substr(authority, authority_end - authority).rfind('@');
    if (at == std::string_view::npos) return std::nullopt;
    return authority + at;
}

// The URL with its user-info (everything of the authority up to its last '@') shown as "***",
// so a password in a configured URL never reaches a log line, an error text or a report. A text
// that is not "scheme://authority..." comes back as it is.
inline std::string mask_url_userinfo(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::string(url);
    const std::size_t authority = scheme_end + 3;
    const auto at = userinfo_end(url, authority);
    if (!at) return std::string(url);
    std::string out(url.substr(0, authority));
    out += "***";
    out += url.substr(*at);
    return out;
}

}  // namespace util
