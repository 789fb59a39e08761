/*
 * Reads strict JSON text with a pull reader and writes JSON text back out. The Reader walks a
 * string_view with the byte cursor pos_. Each read first skips JSON whitespace, then either
 * consumes one value or returns an error that error_at has already located. Containers are driven
 * by the caller: begin_object/begin_array consume the opening byte through enter(), which counts
 * depth_ against max_depth_. next_key/next_element then consume the separators and the closing
 * byte, which lowers depth_ again and records close_offset_. When a typed read finds the wrong
 * type, it calls describe_next to name the value it found, so that value's own syntax is still
 * checked. read_value and skip_value reuse the same container steps recursively, and parse_value
 * ends with finish().
 */
#include "platform/json/json.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace json {

namespace {

// Byte budget for a string quoted in an error message; a longer string is cut to at most this many
// bytes and marked with "...".
constexpr std::size_t kMaxQuotedInMessage = 64;

// Only the four JSON whitespace bytes count, so a form feed or vertical tab after the top-level
// value is reported by finish() as trailing characters.
bool is_whitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Gives -1 for any byte that is not a hex digit, which read_hex4 turns into a malformed escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Length of the well-formed UTF-8 sequence at text[i] (lead byte >= 0x80), or 0 when it is not
// one: no overlong forms, no encoded surrogates, nothing above U+10FFFF.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    // Allowed range of the second byte; the default is the general continuation range, and the
    // lead-specific cases below narrow it.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // Leads 0xC0 and 0xC1 are refused, since they could only start overlong encodings of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // A lead of E0 needs A0 or more to rule out overlong three-byte forms; a lead of ED is
        // capped at 9F so that U+D800 to U+DFFF cannot be encoded.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // A lead of F0 needs 90 or more to rule out overlong forms; a lead of F4 is capped at 8F
        // so that nothing beyond U+10FFFF passes; leads of F5 and up reach the else branch.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text is refused before any byte past the end is read.
    if (i + length > text.size()) return 0;
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        // The remaining bytes need only be continuation bytes, e.g. E2 82 AC: E2 is neither E0 nor
        // ED, so 82 is checked against 80-BF, and the result is 3.
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    }
    return length;
}

void append_escaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
                } else {
                    out += c;
                }
        }
    }
}

// A string as the reader's messages show it: quoted, escaped, long ones shortened.
std::string quoted_for_message(std::string_view text) {
    std::string out = "string \"";
    if (text.size() <= kMaxQuotedInMessage) {
        append_escaped(out, text);
    } else {
        // Starts at the 64-byte limit and steps back over continuation bytes, so the cut never
        // splits a UTF-8 sequence. If text[64] is the second byte of a two-byte character, cut
        // becomes 63 and that character is dropped whole.
        std::size_t cut = kMaxQuotedInMessage;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        append_escaped(out, text.substr(0, cut));
        out += "...";
    }
    out += '"';
    return out;
}

}  // namespace

// Only the view is stored, so the text must outlive the reader.
Reader::Reader(std::string_view text, std::size_t max_depth, RepeatedKeys repeated_keys)
    : text_(text), max_depth_(max_depth), repeated_keys_(repeated_keys) {}

// Turns a byte offset into a 1-based line and column by rescanning from the start of the text.
// Lines break only at '\n'. The column counts bytes that are not UTF-8 continuation bytes: in a
// line starting "é:", the ':' at byte offset 2 is column 2, because only the lead byte of é
// advances the count.
std::string Reader::error_at(std::size_t offset, std::string_view message) const {
    offset = std::min(offset, text_.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    std::size_t column = 1;
    for (std::size_t i = line_start; i < offset; ++i) {
        if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) ++column;
    }
    return fmt::format("{} at line {} column {}", message, line, column);
}

// Points at key_offset_, so it must be called before the next next_key moves that offset on.
std::string Reader::duplicate_key(std::string_view key) const {
    return error_at(key_offset_, fmt::format("duplicate field `{}`", key));
}

// Builds the "{what}: {found}, expected {expected}" form used by both invalid-type and
// invalid-value errors, located at the first byte of the offending value.
std::string Reader::fail(std::size_t offset, std::string_view what, std::string_view found,
                         std::string_view expected) const {
    return error_at(offset, fmt::format("{}: {}, expected {}", what, found, expected));
}

void Reader::skip_whitespace() {
    while (pos_ < text_.size() && is_whitespace(text_[pos_])) ++pos_;
}

// Consumes the opening brace or bracket at pos_. The check comes before the increment, so with
// max_depth 128 the 129th nested container fails, and max_depth 0 refuses every container.
// next_key or next_element undoes the count when they consume the closing byte.
Done Reader::enter(std::size_t offset) {
    if (depth_ >= max_depth_) return std::unexpected(error_at(offset, "recursion limit exceeded"));
    ++depth_;
    ++pos_;
    return {};
}

// Returns the decoded UTF-8 and leaves pos_ just past the closing quote.
[[nodiscard]] Expected<std::string> Reader::scan_string() {
    // pos_ is at the opening quote.
    ++pos_;
    std::string out;
    while (true) {
        if (pos_ >= text_.size()) {
            return std::unexpected(error_at(pos_, "EOF while parsing a string"));
        }
        const char c = text_[pos_];
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"') {
            ++pos_;
            return out;
        }
        // JSON allows these bytes only in escaped form, and that includes a raw tab or newline.
        if (byte < 0x20) {
            return std::unexpected(
                error_at(pos_, "control character (\\u0000-\\u001F) found while parsing a string"));
        }
        if (byte >= 0x80) {
            const std::size_t length = utf8_sequence_length(text_, pos_);
            if (length == 0) return std::unexpected(error_at(pos_, "invalid UTF-8 in string"));
            out.append(text_.substr(pos_, length));
            pos_ += length;
            continue;
        }
        if (c != '\\') {
            out += c;
            ++pos_;
            continue;
        }
        // Kept so that escape errors point at the backslash rather than at the letter after it.
        const std::size_t escape_start = pos_;
        ++pos_;
        if (pos_ >= text_.size()) {
            return std::unexpected(error_at(pos_, "EOF while parsing a string"));
        }
        const char e = text_[pos_++];
        switch (e) {
            case '"':
                out += '"';
                continue;
            case '\\':
                out += '\\';
                continue;
            case '/':
                out += '/';
                continue;
            case 'b':
                out += '\b';
                continue;
            case 'f':
                out += '\f';
                continue;
            case 'n':
                out += '\n';
                continue;
            case 'r':
                out += '\r';
                continue;
            case 't':
                out += '\t';
                continue;
            case 'u':
                break;
            default:
                return std::unexpected(error_at(escape_start, "invalid escape"));
        }
        // Reads exactly four hex digits and advances pos_ only on success.
        const auto read_hex4 = [&]() -> std::optional<std::uint32_t> {
            if (pos_ + 4 > text_.size()) return std::nullopt;
            std::uint32_t value = 0;
            for (int k = 0; k < 4; ++k) {
                const int digit = hex_value(text_[pos_ + static_cast<std::size_t>(k)]);
                if (digit < 0) return std::nullopt;
                value = value * 16 + static_cast<std::uint32_t>(digit);
            }
            pos_ += 4;
            return value;
        };
        const auto unit = read_hex4();
        if (!unit) return std::unexpected(error_at(escape_start, "invalid escape"));
        std::uint32_t cp = *unit;
        // A low surrogate is valid only right after a high one, and the branch below consumes it
        // in that case.
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return std::unexpected(error_at(escape_start, "lone trailing surrogate in hex escape"));
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            const bool has_pair =
                pos_ + 1 < text_.size() && text_[pos_] == '\\' && text_[pos_ + 1] == 'u';
            if (!has_pair) {
                return std::unexpected(
                    error_at(escape_start, "lone leading surrogate in hex escape"));
            }
            const std::size_t second_start = pos_;
            pos_ += 2;
            const auto low = read_hex4();
            if (!low) return std::unexpected(error_at(second_start, "invalid escape"));
            // A well-formed escape that is not a low surrogate leaves the first one unpaired, so
            // the error goes back to the first backslash.
            if (*low < 0xDC00 || *low > 0xDFFF) {
                return std::unexpected(
                    error_at(escape_start, "lone leading surrogate in hex escape"));
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
        }
        append_utf8(out, cp);
    }
}

// Checks the JSON number grammar (optional minus, an integer part without a leading zero, an
// optional fraction, an optional exponent) and classifies the token. Errors point at the byte
// where the grammar broke: "01" fails at the '1', and "1." fails at the byte after the dot.
[[nodiscard]] Expected<Reader::Number> Reader::scan_number() {
    const std::size_t start = pos_;
    // Callers have already seen '-' or a digit at pos_, so this index is in range.
    const bool negative = text_[pos_] == '-';
    if (negative) ++pos_;
    const auto invalid = [&] { return std::unexpected(error_at(pos_, "invalid number")); };
    if (pos_ >= text_.size() || !is_digit(text_[pos_])) return invalid();
    if (text_[pos_] == '0') {
        ++pos_;
        if (pos_ < text_.size() && is_digit(text_[pos_])) return invalid();
    } else {
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    // Only the digits up to here are converted below, and only when there is no fraction or
    // exponent.
    const std::size_t integer_end = pos_;
    bool is_float = false;
    if (pos_ < text_.size() && text_[pos_] == '.') {
        is_float = true;
        ++pos_;
        if (pos_ >= text_.size() || !is_digit(text_[pos_])) return invalid();
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        is_float = true;
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (pos_ >= text_.size() || !is_digit(text_[pos_])) return invalid();
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    // The kind starts as Float and the value as 0; integers overwrite them below.
    Number number{text_.substr(start, pos_ - start), NumberKind::Float, 0};
    if (is_float) return number;

    // The magnitude is parsed without its sign; from_chars fails with result_out_of_range past 64
    // bits, e.g. 18446744073709551616, which is classed as Big.
    const std::size_t digits_start = start + (negative ? 1 : 0);
    std::uint64_t magnitude = 0;
    const auto [end, ec] =
        std::from_chars(text_.data() + digits_start, text_.data() + integer_end, magnitude);
    (void)end;
    if (ec != std::errc{}) {
        number.kind = NumberKind::Big;
    } else if (!negative || magnitude == 0) {
        // "-0" is the integer zero.
        number.kind = NumberKind::Unsigned;
        number.value = magnitude;
    } else if (magnitude <= std::uint64_t{1} << 63) {
        number.kind = NumberKind::Negative;
    } else {
        number.kind = NumberKind::Big;
    }
    return number;
}

// substr clamps at the end, so a short tail simply compares unequal. The bytes after the word are
// not checked: "nullx" consumes null and leaves the x for the caller's next step.
Done Reader::scan_literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) == word) {
        pos_ += word.size();
        return {};
    }
    // Point at the first byte that differs, or at the end.
    std::size_t i = 0;
    while (pos_ + i < text_.size() && i < word.size() && text_[pos_ + i] == word[i]) ++i;
    // A tail such as "tru" that stops at the end of the text is reported as EOF at the end, not as
    // a mismatch.
    if (pos_ + i >= text_.size()) {
        return std::unexpected(error_at(text_.size(), "EOF while parsing a value"));
    }
    return std::unexpected(error_at(pos_ + i, fmt::format("expected `{}`", word)));
}

// Shows the source text, so 1.50 stays `1.50` and an integer of any length appears whole.
std::string Reader::describe_number(const Number& number) {
    switch (number.kind) {
        case NumberKind::Float:
            return fmt::format("floating point `{}`", number.text);
        case NumberKind::Big:
            return fmt::format("integer beyond 64 bits `{}`", number.text);
        default:
            return fmt::format("integer `{}`", number.text);
    }
}

// Scans the next value far enough to name it in a type error. Scalars are consumed; containers
// are not (the error ends the read anyway).
[[nodiscard]] Expected<std::string> Reader::describe_next() {
    skip_whitespace();
    if (pos_ >= text_.size()) return std::unexpected(error_at(pos_, "EOF while parsing a value"));
    const char c = text_[pos_];
    switch (c) {
        case '{':
            return std::string("object");
        case '[':
            return std::string("array");
        // Scanning the string lets a malformed string report its own syntax error instead of the
        // type error.
        case '"': {
            auto text = scan_string();
            if (!text) return std::unexpected(std::move(text).error());
            return quoted_for_message(*text);
        }
        case 'n': {
            if (auto done = scan_literal("null"); !done) return std::unexpected(done.error());
            return std::string("null");
        }
        case 't':
        case 'f': {
            const std::string_view word = c == 't' ? "true" : "false";
            if (auto done = scan_literal(word); !done) return std::unexpected(done.error());
            return fmt::format("boolean `{}`", word);
        }
        default:
            break;
    }
    if (c == '-' || is_digit(c)) {
        auto number = scan_number();
        if (!number) return std::unexpected(std::move(number).error());
        return describe_number(*number);
    }
    // Any other byte cannot start a value, so a syntax error takes the place of the type error.
    return std::unexpected(error_at(pos_, "expected value"));
}

// Accepts only an integer from 0 to max, and "-0" counts as 0. A negative integer, or one above
// max, is "invalid value"; fractions, exponents and integers beyond 64 bits are "invalid type".
// For example, 4294967296 read as u32 gives "invalid value: integer `4294967296`, expected u32" at
// the number's first byte.
[[nodiscard]] Expected<std::uint64_t> Reader::read_unsigned(std::uint64_t max,
                                                            std::string_view expected) {
    skip_whitespace();
    const std::size_t start = pos_;
    if (pos_ < text_.size() && (text_[pos_] == '-' || is_digit(text_[pos_]))) {
        auto number = scan_number();
        if (!number) return std::unexpected(std::move(number).error());
        const std::string found = describe_number(*number);
        switch (number->kind) {
            case NumberKind::Unsigned:
                if (number->value <= max) return number->value;
                return std::unexpected(fail(start, "invalid value", found, expected));
            case NumberKind::Negative:
                return std::unexpected(fail(start, "invalid value", found, expected));
            default:
                return std::unexpected(fail(start, "invalid type", found, expected));
        }
    }
    auto found = describe_next();
    if (!found) return std::unexpected(std::move(found).error());
    return std::unexpected(fail(start, "invalid type", *found, expected));
}

[[nodiscard]] Expected<std::string> Reader::read_string(std::string_view expected) {
    skip_whitespace();
    const std::size_t start = pos_;
    if (pos_ < text_.size() && text_[pos_] == '"') return scan_string();
    auto found = describe_next();
    if (!found) return std::unexpected(std::move(found).error());
    return std::unexpected(fail(start, "invalid type", *found, expected));
}

// Compares the literal bytes directly. Anything else goes through describe_next, so "tru" at the
// end reports an EOF error, not a type error.
[[nodiscard]] Expected<bool> Reader::read_bool(std::string_view expected) {
    skip_whitespace();
    const std::size_t start = pos_;
    if (text_.substr(pos_, 4) == "true") {
        pos_ += 4;
        return true;
    }
    if (text_.substr(pos_, 5) == "false") {
        pos_ += 5;
        return false;
    }
    auto found = describe_next();
    if (!found) return std::unexpected(std::move(found).error());
    return std::unexpected(fail(start, "invalid type", *found, expected));
}

[[nodiscard]] Expected<bool> Reader::consume_null() {
    skip_whitespace();
    // Only a leading 'n' is taken as null. Once it is seen, the rest must spell null, so "nope"
    // returns the literal's error here rather than false.
    if (pos_ >= text_.size() || text_[pos_] != 'n') return false;
    if (auto done = scan_literal("null"); !done) return std::unexpected(done.error());
    return true;
}

Reader::Next Reader::peek() {
    skip_whitespace();
    // End of text and a byte that cannot start a value both give Invalid and are not told apart.
    if (pos_ >= text_.size()) return Next::Invalid;
    switch (text_[pos_]) {
        case '{':
            return Next::Object;
        case '[':
            return Next::Array;
        case '"':
            return Next::String;
        case 't':
            return Next::True;
        case 'f':
            return Next::False;
        case 'n':
            return Next::Null;
        default:
            break;
    }
    if (text_[pos_] == '-' || is_digit(text_[pos_])) return Next::Number;
    return Next::Invalid;
}

Done Reader::begin_object(std::string_view expected) {
    skip_whitespace();
    const std::size_t start = pos_;
    if (pos_ < text_.size() && text_[pos_] == '{') return enter(start);
    auto found = describe_next();
    if (!found) return std::unexpected(std::move(found).error());
    return std::unexpected(fail(start, "invalid type", *found, expected));
}

// With first set, a '}' ends an empty object and no comma is expected. Otherwise a ',' must come
// before the key, and a '}' right after it is a trailing comma. The closing brace lowers depth_
// and records close_offset_, where missing-field errors point.
[[nodiscard]] Expected<std::optional<std::string>> Reader::next_key(bool first) {
    skip_whitespace();
    if (pos_ >= text_.size()) return std::unexpected(error_at(pos_, "EOF while parsing an object"));
    if (text_[pos_] == '}') {
        close_offset_ = pos_;
        ++pos_;
        --depth_;
        return std::nullopt;
    }
    if (!first) {
        if (text_[pos_] != ',') return std::unexpected(error_at(pos_, "expected `,` or `}`"));
        ++pos_;
        skip_whitespace();
        if (pos_ >= text_.size()) {
            return std::unexpected(error_at(pos_, "EOF while parsing an object"));
        }
        if (text_[pos_] == '}') return std::unexpected(error_at(pos_, "trailing comma"));
    }
    if (text_[pos_] != '"') return std::unexpected(error_at(pos_, "key must be a string"));
    // Recorded before scanning, so duplicate_key points at the key's opening quote.
    key_offset_ = pos_;
    auto key = scan_string();
    if (!key) return std::unexpected(std::move(key).error());
    skip_whitespace();
    if (pos_ >= text_.size()) return std::unexpected(error_at(pos_, "EOF while parsing an object"));
    if (text_[pos_] != ':') return std::unexpected(error_at(pos_, "expected `:`"));
    // Only the ':' is consumed; the caller's next read skips the whitespace that follows it.
    ++pos_;
    return std::optional<std::string>(std::move(*key));
}

Done Reader::begin_array(std::string_view expected) {
    skip_whitespace();
    const std::size_t start = pos_;
    if (pos_ < text_.size() && text_[pos_] == '[') return enter(start);
    auto found = describe_next();
    if (!found) return std::unexpected(std::move(found).error());
    return std::unexpected(fail(start, "invalid type", *found, expected));
}

// When it returns false, the ']' has been consumed, depth_ lowered and close_offset_ recorded,
// just as next_key does for objects.
[[nodiscard]] Expected<bool> Reader::next_element(bool first) {
    skip_whitespace();
    if (pos_ >= text_.size()) return std::unexpected(error_at(pos_, "EOF while parsing a list"));
    if (text_[pos_] == ']') {
        close_offset_ = pos_;
        ++pos_;
        --depth_;
        return false;
    }
    if (!first) {
        if (text_[pos_] != ',') return std::unexpected(error_at(pos_, "expected `,` or `]`"));
        ++pos_;
        skip_whitespace();
        if (pos_ >= text_.size()) {
            return std::unexpected(error_at(pos_, "EOF while parsing a list"));
        }
        if (text_[pos_] == ']') return std::unexpected(error_at(pos_, "trailing comma"));
    }
    return true;
}

// Recursion is bounded by the depth limit that enter() holds.
Done Reader::skip_value() {
    skip_whitespace();
    if (pos_ >= text_.size()) return std::unexpected(error_at(pos_, "EOF while parsing a value"));
    const char c = text_[pos_];
    // Objects and arrays go through the same next_key/next_element steps as typed reads, so
    // separators, depth and string syntax are checked. Keys are not kept, so repeated keys inside
    // a skipped value pass.
    if (c == '{') {
        if (auto done = enter(pos_); !done) return done;
        for (bool first = true;; first = false) {
            auto key = next_key(first);
            if (!key) return std::unexpected(std::move(key).error());
            if (!*key) return {};
            if (auto done = skip_value(); !done) return done;
        }
    }
    if (c == '[') {
        if (auto done = enter(pos_); !done) return done;
        for (bool first = true;; first = false) {
            auto more = next_element(first);
            if (!more) return std::unexpected(std::move(more).error());
            if (!*more) return {};
            if (auto done = skip_value(); !done) return done;
        }
    }
    // describe_next consumes and checks the scalar; its description is dropped.
    auto found = describe_next();
    if (!found) return std::unexpected(std::move(found).error());
    return {};
}

// Builds a nlohmann::json tree recursively. Unlike typed records, it refuses every repeated key
// whatever repeated_keys_ holds.
[[nodiscard]] Expected<nlohmann::json> Reader::read_value() {
    skip_whitespace();
    if (pos_ >= text_.size()) return std::unexpected(error_at(pos_, "EOF while parsing a value"));
    const std::size_t start = pos_;
    const char c = text_[pos_];
    if (c == '{') {
        if (auto done = enter(pos_); !done) return std::unexpected(std::move(done).error());
        nlohmann::json object = nlohmann::json::object();
        for (bool first = true;; first = false) {
            auto key = next_key(first);
            if (!key) return std::unexpected(std::move(key).error());
            if (!*key) return object;
            // The check runs before the value is read, so through key_offset_ the error points at
            // the repeated key's quote and not past its value.
            if (object.contains(**key)) return std::unexpected(duplicate_key(**key));
            auto value = read_value();
            if (!value) return std::unexpected(std::move(value).error());
            object[std::move(**key)] = std::move(*value);
        }
    }
    if (c == '[') {
        if (auto done = enter(pos_); !done) return std::unexpected(std::move(done).error());
        nlohmann::json array = nlohmann::json::array();
        for (bool first = true;; first = false) {
            auto more = next_element(first);
            if (!more) return std::unexpected(std::move(more).error());
            if (!*more) return array;
            auto value = read_value();
            if (!value) return std::unexpected(std::move(value).error());
            array.push_back(std::move(*value));
        }
    }
    if (c == '"') {
        auto text = scan_string();
        if (!text) return std::unexpected(std::move(text).error());
        return nlohmann::json(std::move(*text));
    }
    if (c == 'n' || c == 't' || c == 'f') {
        const std::string_view word = c == 'n' ? "null" : c == 't' ? "true" : "false";
        if (auto done = scan_literal(word); !done) return std::unexpected(std::move(done).error());
        if (c == 'n') return nlohmann::json(nullptr);
        return nlohmann::json(c == 't');
    }
    if (c == '-' || is_digit(c)) {
        auto number = scan_number();
        if (!number) return std::unexpected(std::move(number).error());
        const char* first = number->text.data();
        const char* last = first + number->text.size();
        // Unsigned keeps its uint64 value. Negative is parsed again with its sign into int64,
        // which the 2^63 bound in scan_number lets fit. Float and Big fall through to double, so
        // 18446744073709551616 becomes about 1.8446744073709552e19.
        if (number->kind == NumberKind::Unsigned) return nlohmann::json(number->value);
        if (number->kind == NumberKind::Negative) {
            std::int64_t value = 0;
            if (std::from_chars(first, last, value).ec == std::errc{}) return nlohmann::json(value);
        }
        double value = 0;
        // from_chars reports result_out_of_range for a value beyond double, e.g. 1e400, which is
        // refused with an error at the number's first byte.
        if (std::from_chars(first, last, value).ec != std::errc{}) {
            return std::unexpected(error_at(start, "number out of range"));
        }
        return nlohmann::json(value);
    }
    return std::unexpected(error_at(pos_, "expected value"));
}

[[nodiscard]] Expected<nlohmann::json> parse_value(std::string_view text, std::size_t max_depth) {
    Reader reader(text, max_depth);
    auto value = reader.read_value();
    if (!value) return value;
    if (auto done = reader.finish(); !done) return std::unexpected(std::move(done).error());
    return value;
}

// Call after the top-level value; a second value or any other byte after the whitespace is
// "trailing characters" at its first byte.
Done Reader::finish() {
    skip_whitespace();
    if (pos_ != text_.size()) return std::unexpected(error_at(pos_, "trailing characters"));
    return {};
}

namespace detail {

void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    append_escaped(out, text);
    out += '"';
}

// 24 bytes hold the 20 digits of the largest uint64_t, so end always marks the written digits.
void append_unsigned(std::string& out, std::uint64_t value) {
    char buffer[24];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    out.append(buffer, end);
}

}  // namespace detail

std::string quote(std::string_view text) {
    std::string out;
    detail::append_quoted(out, text);
    return out;
}

std::string to_compact(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string to_pretty(const nlohmann::json& value) {
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Uses the same wording as describe_number, so messages read alike whether the value came from
// text or from a nlohmann value. Numbers show their compact dump, and strings get the same 64-byte
// shortening.
std::string describe(const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
        case Type::null:
            return "null";
        case Type::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        case Type::number_integer:
        case Type::number_unsigned:
            return fmt::format("integer `{}`", to_compact(value));
        case Type::number_float:
            return fmt::format("floating point `{}`", to_compact(value));
        case Type::string:
            return quoted_for_message(value.get_ref<const std::string&>());
        case Type::array:
            return "array";
        case Type::object:
            return "object";
        case Type::binary:
            return "binary data";
        // discarded has no text of its own and falls through to "no value".
        case Type::discarded:
            break;
    }
    return "no value";
}

// Same form that Reader::fail builds, but without a location, since a nlohmann value carries no
// offset.
std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

}  // namespace json
