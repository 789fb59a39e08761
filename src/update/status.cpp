/*
 * Fetches the service's "/version" document and reduces it to a ServerStatus. server_status()
 * opens a client with a 10-second timeout, gets the body from status_url() capped at
 * kStatusBodyCap, and hands it to read_status(). read_status() lets read_document() fill
 * maintenance and message straight into its local status, and the reader's finish() must then
 * succeed. Any failure returns a default ServerStatus, so an unreachable answer never keeps a
 * half-read maintenance flag or message; reachable is set only after the whole body was accepted.
 */
#include "src/update/status.hpp"

#include <string>
#include <utility>

#include "build_settings.hpp"
#include "platform/json/json.hpp"
#include "src/config.hpp"
#include "src/net.hpp"

namespace update {

namespace {

constexpr std::uint64_t kStatusTimeoutSeconds = 10;

// Walks the document and keeps the two keys of a top-level object; every other value is only
// checked and skipped.
json::Done read_document(json::Reader& reader, ServerStatus& status) {
    using Next = json::Reader::Next;
    // A top-level array, string or number is still walked and checked as one JSON value, but it
    // leaves maintenance and message at their defaults.
    if (reader.peek() != Next::Object) return reader.skip_value();
    if (auto begun = reader.begin_object("an object"); !begun) return begun;
    for (bool first = true;; first = false) {
        auto key = reader.next_key(first);
        if (!key) return std::unexpected(std::move(key).error());
        if (!*key) return {};
        const Next next = reader.peek();
        if (**key == "maintenance") {
            // Cleared before the type check, so with duplicate keys the last one decides:
            // {"maintenance":true,"maintenance":1} ends false.
            status.maintenance = false;
            if (next == Next::True) {
                auto value = reader.read_bool("a boolean");
                if (!value) return std::unexpected(std::move(value).error());
                status.maintenance = *value;
                continue;
            }
        } else if (**key == "maintenanceMessage") {
            // Same rule as maintenance: a later non-string "maintenanceMessage" drops an earlier
            // string.
            status.message.reset();
            if (next == Next::String) {
                auto text = reader.read_string("a string");
                if (!text) return std::unexpected(std::move(text).error());
                status.message = std::move(*text);
                continue;
            }
        }
        // A known key with the wrong type and any unknown key fall through to here, so their
        // values are still checked for well-formedness.
        if (auto skipped = reader.skip_value(); !skipped) return skipped;
    }
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const ServerStatus& status) {
    out = nlohmann::ordered_json{
        {"reachable", status.reachable},
        {"maintenance", status.maintenance},
        {"message", status.message ? nlohmann::ordered_json(*status.message)
                                   : nlohmann::ordered_json(nullptr)},
    };
}

std::string status_url() {
    std::string base = config::env_or("VASK_AUTH_BASE", build_settings::kAuthBaseDefault);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/version";
}

ServerStatus read_status(std::string_view body) {
    json::Reader reader(body);
    ServerStatus status;
    if (!read_document(reader, status) || !reader.finish()) return {};
    status.reachable = true;
    return status;
}

ServerStatus server_status() {
    auto client = net::timed_client(kStatusTimeoutSeconds);
    if (!client) return {};
    auto body = net::get_capped(*client, status_url(), kStatusBodyCap);
    // A body longer than the cap means the read stopped short, so it counts as unreachable rather
    // than being parsed in part.
    if (!body || body->size() > kStatusBodyCap) return {};
    return read_status(*body);
}

}  // namespace update
