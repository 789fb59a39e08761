// Masking of credentials in log lines, for the problem report.
// One line in, the same line with its secrets replaced; no state.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "src/report/redact.hpp"

namespace report {

namespace {

bool token_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

bool credential_char(unsigned char c) {
    return token_char(c) || c == '+' || c == '.' || c == '/' || c == '=' || c == '~';
}

unsigned char ascii_lower(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// The end of the run of token characters that starts at `at`.
std::size_t token_run(std::string_view s, std::size_t at) {
    while (at < s.size() && token_char(static_cast<unsigned char>(s[at]))) ++at;
    return at;
}

// After a token part ending at `end`: a dot followed by a token character.
bool dot_then_token(std::string_view s, std::size_t end) {
    return end + 1 < s.size() && s[end] == '.' &&
           token_char(static_cast<unsigned char>(s[end + 1]));
}

// The end of a three-part token starting at `at`, or nothing.
std::optional<std::size_t> token_at(std::string_view s, std::size_t at) {
    if (s.substr(at, 3) != "eyJ") return std::nullopt;
    const std::size_t first = token_run(s, at);
    if (!dot_then_token(s, first)) return std::nullopt;
    const std::size_t second = token_run(s, first + 1);
    if (!dot_then_token(s, second)) return std::nullopt;
    return token_run(s, second + 1);
}

bool blank(char c) {
    return c == ' ' || c == '\t';
}

std::size_t skip_blanks(std::string_view s, std::size_t at) {
    while (at < s.size() && blank(s[at])) ++at;
    return at;
}

std::size_t word_end(std::string_view s, std::size_t at) {
    while (at < s.size() && !blank(s[at])) ++at;
    return at;
}

// Whether the text at `at` spells `word`, ASCII letters compared without regard to case.
bool spells(std::string_view s, std::size_t at, std::string_view word) {
    if (s.size() - at < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (ascii_lower(static_cast<unsigned char>(s[at + i])) != word[i]) return false;
    }
    return true;
}

// The end of "bearer" (ASCII letters in any case), a run of blanks or tabs and at least 8
// credential characters.
std::optional<std::size_t> credential_at(std::string_view s, std::size_t at) {
    if (!spells(s, at, "bearer")) return std::nullopt;
    const std::size_t start = skip_blanks(s, at + 6);
    if (start == at + 6) return std::nullopt;
    std::size_t end = start;
    while (end < s.size() && credential_char(static_cast<unsigned char>(s[end]))) ++end;
    if (end - start < 8) return std::nullopt;
    return end;
}

// Text of a line that a further rule masks: [from, to) becomes `mask`.
struct Masked {
    std::size_t from;
    std::size_t to;
    std::string_view mask;
};

constexpr std::string_view kCredentialMask = "<redacted credential>";
constexpr std::string_view kTokenMask = "<redacted token>";

// [from, to) masked, as a token when it is one as a whole.
Masked masked_span(std::string_view s, std::size_t from, std::size_t to) {
    return Masked{from, to, token_at(s, from) == to ? kTokenMask : kCredentialMask};
}

bool quote_char(char c) {
    return c == '"' || c == '\'';
}

// A quote and the backslashes that escape it, as JSON inside a JSON string writes it.
struct Quote {
    std::size_t escapes;
    char mark;
    bool operator==(const Quote&) const = default;
};

// The quote that the backslashes from `at` lead to, or nothing.
std::optional<Quote> quote_at(std::string_view s, std::size_t at) {
    std::size_t mark = at;
    while (mark < s.size() && s[mark] == '\\') ++mark;
    if (mark == s.size() || !quote_char(s[mark])) return std::nullopt;
    return Quote{mark - at, s[mark]};
}

// The quote that ends just before `at`, with its escapes, or nothing.
std::optional<Quote> quote_before(std::string_view s, std::size_t at) {
    if (at == 0 || !quote_char(s[at - 1])) return std::nullopt;
    std::size_t escapes = 0;
    while (escapes + 1 < at && s[at - 2 - escapes] == '\\') ++escapes;
    return Quote{escapes, s[at - 1]};
}

// The end of a quoted text whose first character is at `from`: where the backslashes of its
// closing quote start, or the line end when it is not closed. Each level of escaping doubles a
// backslash and puts one before a quote, so behind a quote of k escapes the text's own quotes
// follow a number of backslashes that is not k modulo 2(k + 1) (at k = 0: an odd number).
std::size_t quoted_end(std::string_view s, std::size_t from, Quote quote) {
    std::size_t run = 0;
    for (std::size_t at = from; at < s.size(); ++at) {
        if (s[at] == '\\') {
            ++run;
            continue;
        }
        if (s[at] == quote.mark && run % (2 * (quote.escapes + 1)) == quote.escapes) {
            return at - quote.escapes;
        }
        run = 0;
    }
    return s.size();
}

// ASCII letters compared without regard to case, and "-" and "_" alike.
bool names(std::string_view word, std::size_t at, std::string_view name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        unsigned char c = ascii_lower(static_cast<unsigned char>(word[at + i]));
        if (c == '-') c = '_';
        if (c != name[i]) return false;
    }
    return true;
}

// What a key says its value holds.
enum class Secret { Authorization, Cookie, Other };

// The ends of the names of keys that hold a secret ("x-api-key", "client_secret" and
// "user_session" among them).
constexpr std::string_view kSecretEnds[] = {
    "password",   "passwd",     "pwd",         "secret",  "token",     "api_key",   "apikey",
    "access_key", "secret_key", "private_key", "session", "sessionid", "session_id"};

// The headers that carry credentials, by name; then any word whose name ends in a secret's.
std::optional<Secret> secret_named(std::string_view word) {
    const auto is = [&](std::string_view name) {
        return word.size() == name.size() && names(word, 0, name);
    };
    if (is("authorization") || is("proxy_authorization")) return Secret::Authorization;
    if (is("cookie") || is("set_cookie")) return Secret::Cookie;
    for (std::string_view suffix : kSecretEnds) {
        if (word.size() >= suffix.size() && names(word, word.size() - suffix.size(), suffix)) {
            return Secret::Other;
        }
    }
    return std::nullopt;
}

// How a value follows its key: after "=" or ":", or as a command line's next word.
enum class Form { Key, Flag };

// The end of an unquoted value that starts at `from`.
std::size_t unquoted_end(std::string_view s, std::size_t from, Secret secret, Form form) {
    if (form == Form::Flag) return word_end(s, from);
    switch (secret) {
        case Secret::Authorization: {
            // The scheme word and the word after it.
            std::size_t end = word_end(s, from);
            if (end == from) return from;
            const std::size_t next = skip_blanks(s, end);
            if (const std::size_t next_end = word_end(s, next); next_end > next) end = next_end;
            return end;
        }
        case Secret::Cookie:
            return s.size();
        case Secret::Other:
            return std::min(s.find_first_of("&,; \t)]}", from), s.size());
    }
    return from;
}

// The value that starts at `at`: inside its quotes, whole, when it is quoted (also with escaped
// quotes); otherwise as unquoted_end() reads it.
std::optional<Masked> value_at(std::string_view s, std::size_t at, Secret secret, Form form) {
    std::size_t from = at;
    std::size_t to = 0;
    if (const auto quote = quote_at(s, at)) {
        from = at + quote->escapes + 1;
        to = quoted_end(s, from, *quote);
    } else {
        to = unquoted_end(s, at, secret, form);
    }
    if (to == from) return std::nullopt;
    return masked_span(s, from, to);
}

// A key that names a secret, as a whole word in any case, quoted or not (also with escaped
// quotes), then "=" or ":" with blanks around it, then its value. A key that is a flag ("-" or
// "--" before the name) without them takes the next word after blanks as its value.
std::optional<Masked> secret_value_at(std::string_view s, std::size_t at) {
    const std::size_t key_end = token_run(s, at);
    std::string_view key = s.substr(at, key_end - at);
    const Form form = key.starts_with('-') ? Form::Flag : Form::Key;
    for (int dash = 0; dash < 2 && key.starts_with('-'); ++dash) key.remove_prefix(1);
    if (key.empty()) return std::nullopt;
    const auto secret = secret_named(key);
    if (!secret) return std::nullopt;
    std::size_t next = key_end;
    if (const auto quote = quote_before(s, at); quote && quote_at(s, next) == quote) {
        next += quote->escapes + 1;
    }
    const std::size_t after = skip_blanks(s, next);
    if (after == s.size()) return std::nullopt;
    if (s[after] == '=' || s[after] == ':') {
        return value_at(s, skip_blanks(s, after + 1), *secret, Form::Key);
    }
    if (form == Form::Flag && after > next) return value_at(s, after, *secret, Form::Flag);
    return std::nullopt;
}

// "bearer" in any case, then ":", "=" or "%20" and at least 8 credential characters: those.
// (After a blank the rule of the bearer word has masked it already, with the word.)
std::optional<Masked> bearer_value_at(std::string_view s, std::size_t at) {
    if (!spells(s, at, "bearer")) return std::nullopt;
    std::size_t from = at + 6;
    if (from < s.size() && (s[from] == ':' || s[from] == '=')) {
        ++from;
    } else if (s.substr(from, 3) == "%20") {
        from += 3;
    } else {
        return std::nullopt;
    }
    std::size_t to = from;
    while (to < s.size() && credential_char(static_cast<unsigned char>(s[to]))) ++to;
    if (to - from < 8) return std::nullopt;
    return masked_span(s, from, to);
}

// A URL as written, JSON-escaped (":\/\/") or percent-encoded as a whole ("%3A%2F%2F"), in which
// the authority's own characters are percent-encoded too.
enum class Encoding { Plain, Percent };

// Whether the byte at `at` is `c`, or, percent-encoded, starts its "%XX" (in any case).
bool is_char(std::string_view s, std::size_t at, char c, std::string_view hex, Encoding encoding) {
    return s[at] == c || (encoding == Encoding::Percent && s[at] == '%' && spells(s, at + 1, hex));
}

// Where an authority that starts at `from` ends: at the path, the query, the fragment, a blank, a
// quote or the line end.
std::size_t authority_end(std::string_view s, std::size_t from, Encoding encoding) {
    for (std::size_t at = from; at < s.size(); ++at) {
        if (s[at] == ' ' || s[at] == '\t' || quote_char(s[at]) ||
            is_char(s, at, '/', "2f", encoding) || is_char(s, at, '?', "3f", encoding) ||
            is_char(s, at, '#', "23", encoding)) {
            return at;
        }
    }
    return s.size();
}

// "scheme://user:pass@host": the user-info, from "://" to the authority's last "@" that has a ":"
// before it, commas and all. Without such a ":" nothing is masked, so a list such as
// "url=https://host,contact=ops@host" keeps its host. `at` is the ":" (or "%") after the scheme.
std::optional<Masked> url_userinfo_at(std::string_view s, std::size_t at) {
    if (s[at] != ':' && s[at] != '%') return std::nullopt;
    if (at == 0 || !token_char(static_cast<unsigned char>(s[at - 1]))) return std::nullopt;
    std::size_t from = 0;
    Encoding encoding = Encoding::Plain;
    if (s.substr(at, 3) == "://") {
        from = at + 3;
    } else if (s.substr(at, 5) == R"(:\/\/)") {
        from = at + 5;
    } else if (spells(s, at, "%3a%2f%2f")) {
        from = at + 9;
        encoding = Encoding::Percent;
    } else {
        return std::nullopt;
    }
    const std::size_t end = authority_end(s, from, encoding);
    std::optional<std::size_t> colon;
    std::optional<std::size_t> last_at;
    for (std::size_t i = from; i < end; ++i) {
        if (!colon) {
            if (is_char(s, i, ':', "3a", encoding)) colon = i;
        } else if (is_char(s, i, '@', "40", encoding)) {
            last_at = i;
        }
    }
    if (!last_at) return std::nullopt;
    return masked_span(s, from, *last_at);
}

}  // namespace

std::string redact(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    std::size_t at = 0;
    while (at < line.size()) {
        const bool word_start = at == 0 || !token_char(static_cast<unsigned char>(line[at - 1]));
        if (word_start && line.size() - at >= 3) {
            if (auto end = token_at(line, at)) {
                out += kTokenMask;
                at = *end;
                continue;
            }
            if (auto end = credential_at(line, at)) {
                out += kCredentialMask;
                at = *end;
                continue;
            }
        }
        // Where the two rules above do not match: the values of keys and flags that name a
        // secret, of the bearer word in other forms, and the user-info of URLs.
        std::optional<Masked> masked;
        if (word_start) masked = secret_value_at(line, at);
        if (!masked && word_start) masked = bearer_value_at(line, at);
        if (!masked) masked = url_userinfo_at(line, at);
        if (masked) {
            out += line.substr(at, masked->from - at);
            out += masked->mask;
            at = masked->to;
            continue;
        }
        out += line[at++];
    }
    return out;
}

}  // namespace report
