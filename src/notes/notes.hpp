#pragma once

// The release notes: "notes.json" beside the channel's manifest, fetched under a size cap and
// checked strictly. Optional by design: every failure gives no notes and one log line on the
// notes target, never an error for the page. Nothing is kept between calls.
//
// Thread contract: fetch() and fetch_capped() block the calling thread (a task of the runtime)
// for the request, at most the client's 10 s; parse() is pure. All may run concurrently.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/util/result.hpp"

namespace notes {

// A body of exactly this many bytes is still read.
inline constexpr std::size_t kMaxBytes = 262'144;
inline constexpr std::size_t kMaxReleases = 300;
inline constexpr std::size_t kMaxChanges = 50;
inline constexpr std::size_t kMaxChangeCharacters = 1000;

// One release. The texts are kept exactly as received.
struct ReleaseNote {
    std::string version;  // "MAJOR.MINOR.PATCH", 1 to 6 ASCII digits each
    std::string date;     // "YYYY-MM-DD"
    std::vector<std::string> changes;

    bool operator==(const ReleaseNote&) const = default;
};

// The answer's form: {"version":…,"date":…,"changes":[…]} in this order.
void to_json(nlohmann::ordered_json& out, const ReleaseNote& note);

// "{release base without trailing slashes}/rel/{channel}/macos/notes.json".
std::string notes_url();

// The whole of `patch_notes`: nothing when there is nothing to show (logged at Info for a failed
// fetch, at Warn for an unusable document).
std::optional<std::vector<ReleaseNote>> fetch();

// GETs the URL with the launcher's client (10 s in total) and collects the body until it holds
// more than kMaxBytes; the chunk that passes the cap is kept, nothing is cut off. Error: the
// client's description.
[[nodiscard]] Result<std::string> fetch_capped(const std::string& url);

// Size, then the whole document by the JSON reading rules (a key given twice in the document or
// in a release is refused, known or not), then schema, count and each release in document order;
// the first failure is the message.
[[nodiscard]] Result<std::vector<ReleaseNote>> parse(std::string_view body);

}  // namespace notes
