/*
 * Fetches the release notes with a 10 s client under a byte cap, reads them with a strict JSON
 * reader into a Document, and checks the schema, the release count and each release's version,
 * date and changes. The two json::Record specializations tell the reader which keys each struct
 * requires. fetch() chains fetch_capped() and parse() and turns either failure into one log line
 * and no notes, so callers get a list or nothing.
 */
#include "src/notes/notes.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "platform/json/json.hpp"
#include "platform/log/log.hpp"
#include "platform/util/outside.hpp"
#include "platform/util/text.hpp"
#include "src/config.hpp"
#include "src/net.hpp"

namespace notes {

namespace {

// Total time per request, body included.
constexpr std::uint64_t kTimeoutSeconds = 10;
constexpr std::uint64_t kSchemaVersion = 1;

// The whole document; only its releases leave parse().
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

// Counts UTF-8 code points rather than bytes, so the change limit is in characters: "é" is two
// bytes but counts once.
std::size_t code_points(std::string_view text) {
    std::size_t count = 0;
    util::for_each_code_point(text, [&](UChar32, std::string_view) { ++count; });
    return count;
}

bool valid_version(std::string_view version) {
    int parts = 0;
    while (true) {
        const auto dot = version.find('.');
        const std::string_view part = version.substr(0, dot);
        if (part.size() > 6 || !util::all_digits(part)) return false;
        if (++parts > 3) return false;
        if (dot == std::string_view::npos) break;
        version.remove_prefix(dot + 1);
    }
    return parts == 3;
}

// Callers check that both characters are digits first.
int two_digits(std::string_view text, std::size_t at) {
    return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

bool valid_date(std::string_view date) {
    if (date.size() != 10 || date[4] != '-' || date[7] != '-') return false;
    if (!util::all_digits(date.substr(0, 4)) || !util::all_digits(date.substr(5, 2)) ||
        !util::all_digits(date.substr(8, 2))) {
        return false;
    }
    const int month = two_digits(date, 5);
    const int day = two_digits(date, 8);
    // The day is held only to 1..31 whatever the month, so "2024-13-01" fails on the month, while
    // a month's own length is not checked.
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

bool valid_change(std::string_view change) {
    // Whitespace alone is not a change, but the length limit is measured on the untrimmed text.
    return !util::trim_white_space(change).empty() && code_points(change) <= kMaxChangeCharacters;
}

// The reason a release is refused, or nothing.
std::optional<std::string> refusal(const ReleaseNote& note) {
    if (!valid_version(note.version)) return "version is not MAJOR.MINOR.PATCH";
    if (!valid_date(note.date))
        return fmt::format("date {} is not YYYY-MM-DD", util::quote_text(note.date));
    const std::size_t count = note.changes.size();
    // Zero changes is refused just as more than kMaxChanges is.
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

[[nodiscard]] Result<std::string> fetch_capped(const std::string& url) {
    auto client = TRY(net::timed_client(kTimeoutSeconds));
    return net::get_capped(client, url, kMaxBytes);
}

[[nodiscard]] Result<std::vector<ReleaseNote>> parse(std::string_view body) {
    // fetch_capped() may return up to one chunk past kMaxBytes; such a body is refused here before
    // any JSON is read, while a body of exactly kMaxBytes is read.
    if (body.size() > kMaxBytes)
        return std::unexpected(fmt::format("larger than {} bytes", kMaxBytes));
    // Stricter than the manifest: a key given twice is refused whether the format knows it or not.
    auto document = json::read<Document>(body, json::RepeatedKeys::RefuseAll);
    if (!document)
        return std::unexpected(fmt::format("not the notes format: {}", document.error()));
    // Only schema 1 is read; any other number is refused.
    if (document->schema_version != kSchemaVersion) {
        return std::unexpected(
            fmt::format("schema_version {} is not {}", document->schema_version, kSchemaVersion));
    }
    const std::size_t count = document->releases.size();
    if (count < 1 || count > kMaxReleases) {
        return std::unexpected(fmt::format("{} releases, expected 1 to {}", count, kMaxReleases));
    }
    for (const ReleaseNote& note : document->releases) {
        // The first bad release in document order ends the check, and the message quotes its
        // version.
        if (auto reason = refusal(note)) {
            return std::unexpected(
                fmt::format("release {}: {}", util::quote_text(note.version), *reason));
        }
    }
    return std::move(document->releases);
}

std::optional<std::vector<ReleaseNote>> fetch() {
    const std::string url = notes_url();
    auto body = fetch_capped(url);
    if (!body) {
        // A failed fetch is logged at Info and an unusable document at Warn; both give no notes.
        logging::info(logging::kNotes, "{}",
                      util::log_safe(fmt::format("patch notes: none to show ({})", body.error())));
        return std::nullopt;
    }
    auto releases = parse(*body);
    if (!releases) {
        logging::warn(logging::kNotes, "{}",
                      util::log_safe(fmt::format(
                          "patch notes at {} are not usable, so the panel stays hidden: {}",
                          util::mask_url_userinfo(url), releases.error())));
        return std::nullopt;
    }
    return std::move(*releases);
}

}  // namespace notes
