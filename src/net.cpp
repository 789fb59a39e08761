/*
 * Builds the launcher's HTTP clients, each with its user agent and optionally a total time-out,
 * and runs a GET that streams the body into memory until it passes a cap, refusing 4xx and 5xx
 * statuses as soon as the head arrives.
 */
#include "src/net.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "src/config.hpp"

namespace net {

http::ClientOptions client_options() {
    http::ClientOptions options;
    options.user_agent = config::user_agent();
    return options;
}

[[nodiscard]] Result<http::Client> make_client(const http::ClientOptions& options) {
    auto client = http::Client::create(options);
    if (!client) {
        return std::unexpected(fmt::format("could not create an HTTP client: {}", client.error()));
    }
    return std::move(*client);
}

[[nodiscard]] Result<http::Client> timed_client(std::uint64_t seconds) {
    http::ClientOptions options = client_options();
    // Clamps to the most whole seconds that still fit std::chrono::milliseconds, so a huge value
    // such as UINT64_MAX cannot overflow the duration.
    const std::uint64_t max_seconds =
        static_cast<std::uint64_t>(std::chrono::milliseconds::max().count() / 1000);
    options.total_timeout = std::chrono::seconds(
        static_cast<std::chrono::seconds::rep>(std::min(seconds, max_seconds)));
    return make_client(options);
}

[[nodiscard]] Result<std::string> get_capped(http::Client& client, const std::string& url,
                                             std::size_t cap) {
    std::optional<http::Error> refused;
    bool capped = false;
    std::string body;
    http::StreamHandler handler;
    handler.on_head = [&](const http::Response& head) {
        if (head.status < 400 || head.status > 599) return true;
        refused = http::check_status(head).error();
        return false;
    };
    handler.on_chunk = [&](std::string_view chunk) {
        body.append(chunk);
        // A body of exactly cap bytes still passes; one byte more stops the stream, and the chunk
        // that crossed the cap stays in the body.
        capped = body.size() > cap;
        return !capped;
    };
    auto answer = client.stream(http::Request{url, {}, {}}, handler);
    // A refused head and a cap stop both end the stream early, so they are checked before
    // stream()'s own result, which is then set aside; only otherwise is its error reported.
    if (refused) return std::unexpected(std::move(refused->message));
    if (capped) return body;
    if (!answer) return std::unexpected(std::move(answer.error().message));
    return body;
}

}  // namespace net
