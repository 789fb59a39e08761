#include "notes/notes.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "config.hpp"
#include "platform/json/json.hpp"
#include "platform/log/log.hpp"
#include "platform/util/text.hpp"
#include "update/check.hpp"

namespace notes {

namespace {

constexpr std::uint64_t kTimeoutSeconds = 10;
constexpr std::uint64_t kSchemaVersion = 1;

struct Document {
    std::uint64_t schema_version = 0;
    std::vector<ReleaseNote> releases;
};

}  // namespace
}  // namespace notes

template <>
struct json::Record<notes::ReleaseNote> {
    static constexpr std::string_view expected = "struct ReleaseNote";
    static constexpr auto fields =
        std::tuple{json::required("version", &notes::ReleaseNote::version),
                   json::required("date", &notes::ReleaseNote::date),
                   json::required("changes", &notes::ReleaseNote::changes)};
};

template <>
struct json::Record<notes::Document> {
    static constexpr std::string_view expected = "struct Document";
    static constexpr auto fields =
        std::tuple{json::required("schema_version", &notes::Document::schema_version),
                   json::required("releases", &notes::Document::releases)};
};

namespace notes {

namespace {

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

std::size_t code_points(std::string_view text) {
    std::size_t count = 0;
    for_each_code_point(text, [&](UChar32, std::string_view) { ++count; });
    return count;
}

// Controls, format characters, surrogates, private use, unassigned code points and every
// separator but the blank.
bool printable(UChar32 c) {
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
std::optional<std::string> escape_of(UChar32 c) {
    switch (c) {
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        case '\0':
            return "\\0";
        default:
            if (printable(c)) return std::nullopt;
            return fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    }
}

// The text in double quotes; quotes and backslashes escaped, and every character that is not
// printable.
std::string quote_text(std::string_view text) {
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

// A log line's message with its network texts made harmless: line breaks and other characters
// that are not printable are shown escaped, so the text cannot start a line of its own.
std::string log_safe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for_each_code_point(text, [&](UChar32 c, std::string_view bytes) {
        if (auto escape = escape_of(c)) {
            out += *escape;
        } else if (c == 0xFFFD && bytes != "\xEF\xBF\xBD") {
            out += "\xEF\xBF\xBD";
        } else {
            out += bytes;
        }
    });
    return out;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool all_digits(std::string_view text) {
    for (char c : text) {
        if (!is_digit(c)) return false;
    }
    return true;
}

bool valid_version(std::string_view version) {
    int parts = 0;
    while (true) {
        const auto dot = version.find('.');
        const std::string_view part = version.substr(0, dot);
        if (part.empty() || part.size() > 6 || !all_digits(part)) return false;
        if (++parts > 3) return false;
        if (dot == std::string_view::npos) break;
        version.remove_prefix(dot + 1);
    }
    return parts == 3;
}

int two_digits(std::string_view text, std::size_t at) {
    return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

bool valid_date(std::string_view date) {
    if (date.size() != 10 || date[4] != '-' || date[7] != '-') return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (!is_digit(date[i])) return false;
    }
    const int month = two_digits(date, 5);
    const int day = two_digits(date, 8);
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

bool valid_change(std::string_view change) {
    return !util::trim_white_space(change).empty() && code_points(change) <= kMaxChangeCharacters;
}

// The reason a release is refused, or nothing.
std::optional<std::string> refusal(const ReleaseNote& note) {
    if (!valid_version(note.version)) return "version is not MAJOR.MINOR.PATCH";
    if (!valid_date(note.date))
        return fmt::format("date {} is not YYYY-MM-DD", quote_text(note.date));
    const std::size_t count = note.changes.size();
    if (count < 1 || count > kMaxChanges) {
        return fmt::format("{} changes, expected 1 to {}", count, kMaxChanges);
    }
    for (const std::string& change : note.changes) {
        if (!valid_change(change)) {
            return fmt::format("a change is empty or longer than {} characters",
                               kMaxChangeCharacters);
        }
    }
    return std::nullopt;
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const ReleaseNote& note) {
    out = nlohmann::ordered_json{
        {"version", note.version}, {"date", note.date}, {"changes", note.changes}};
}

std::string notes_url() {
    return config::ReleaseConfig::from_env().document_url("notes.json");
}

Result<std::string> fetch_capped(const std::string& url) {
    auto client = TRY(update::http_client(kTimeoutSeconds));
    return update::get_capped(client, url, kMaxBytes);
}

Result<std::vector<ReleaseNote>> parse(std::string_view body) {
    if (body.size() > kMaxBytes)
        return std::unexpected(fmt::format("larger than {} bytes", kMaxBytes));
    auto document = json::read<Document>(body);
    if (!document)
        return std::unexpected(fmt::format("not the notes format: {}", document.error()));
    if (document->schema_version != kSchemaVersion) {
        return std::unexpected(
            fmt::format("schema_version {} is not {}", document->schema_version, kSchemaVersion));
    }
    const std::size_t count = document->releases.size();
    if (count < 1 || count > kMaxReleases) {
        return std::unexpected(fmt::format("{} releases, expected 1 to {}", count, kMaxReleases));
    }
    for (const ReleaseNote& note : document->releases) {
        if (auto reason = refusal(note)) {
            return std::unexpected(
                fmt::format("release {}: {}", quote_text(note.version), *reason));
        }
    }
    return std::move(document->releases);
}

std::optional<std::vector<ReleaseNote>> fetch() {
    const std::string url = notes_url();
    auto body = fetch_capped(url);
    if (!body) {
        logging::info(logging::kNotes, "{}",
                      log_safe(fmt::format("patch notes: none to show ({})", body.error())));
        return std::nullopt;
    }
    auto releases = parse(*body);
    if (!releases) {
        logging::warn(
            logging::kNotes, "{}",
            log_safe(fmt::format("patch notes at {} are not usable, so the panel stays hidden: {}",
                                 url, releases.error())));
        return std::nullopt;
    }
    return std::move(*releases);
}

}  // namespace notes
