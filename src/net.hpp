#pragma once

// The launcher's HTTP clients: each sends the launcher's user agent, and one GET collects a body
// held under a cap. The check, the notes, the server status and the install run build on this.
//
// Thread contract: a client serves one caller at a time; get_capped() blocks the calling thread
// for the request.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/http/http.hpp"
#include "platform/util/result.hpp"

namespace net {

// Options with the launcher's user agent and nothing else of their own.
http::ClientOptions client_options();

// A client of the options. Error: "could not create an HTTP client: {}".
[[nodiscard]] Result<http::Client> make_client(const http::ClientOptions& options);

// A client with the launcher's user agent and a total time-out of `seconds` for each request
// (its body included), nothing else of its own.
[[nodiscard]] Result<http::Client> timed_client(std::uint64_t seconds);

// GETs the URL and collects its body while it holds at most `cap` bytes. A status from 400 to
// 599 fails at the head, before any of the body is read; every failure is the client's
// description. The chunk that passes the cap is kept and the transfer is stopped there, so the
// body given may exceed `cap` by at most that one chunk; what that means is the caller's choice.
[[nodiscard]] Result<std::string> get_capped(http::Client& client, const std::string& url,
                                             std::size_t cap);

}  // namespace net
