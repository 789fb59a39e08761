#pragma once

// The server status: whether the service API's "/version" endpoint answers with a JSON document,
// and whether that document declares maintenance. Never fails and never logs: every failure
// reads as an unreachable endpoint.
//
// Thread contract: server_status() blocks the calling thread (a task of the runtime) for the
// request, at most the client's 10 s; read_status() is pure.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace update {

// A status body larger than this is not read to its end and counts as unreachable.
inline constexpr std::size_t kStatusBodyCap = 1024 * 1024;

// The answer of `server_status`. JSON keys in declaration order.
struct ServerStatus {
    bool reachable = false;
    bool maintenance = false;              // the top-level "maintenance" is the literal true
    std::optional<std::string> message{};  // the top-level "maintenanceMessage" when a string

    bool operator==(const ServerStatus&) const = default;
};

void to_json(nlohmann::ordered_json& out, const ServerStatus& status);

// "{base}/version", the base being VASK_AUTH_BASE (or the build-time default) without its
// trailing slashes.
std::string status_url();

// A body that was served with a status outside 400 to 599: reachable when it is exactly one JSON
// value nested at most 128 levels deep, with JSON white space only around it. Of a top-level
// object, the last occurrence of each key counts, as in a free-form JSON value.
ServerStatus read_status(std::string_view body);

ServerStatus server_status();

}  // namespace update
