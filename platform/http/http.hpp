#pragma once

// HTTP(S) client over libcurl. Every request sends the client's user agent
// (ClientOptions::user_agent; an empty one sends no User-Agent header), follows redirects to http
// and https URLs only, takes proxies from the environment and verifies servers against the
// system trust store. A status from 400 up is not an error here: callers see the status and
// apply check_status() where they want the usual status rule.
//
// Thread contract: a Client may be used from one thread at a time (it may move between
// threads). Every callback runs on the thread that called the request function, inside it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

enum class ErrorKind {
    Unreachable,  // DNS failure, connection refused, no route: no answer from the server
    Timeout,      // connect, total, header deadline or read (idle) time-out
    InvalidUrl,   // the URL does not parse, has no host, or is not http/https
    Transport,    // TLS, a broken or truncated answer, too many redirects, and the rest
    TooLarge,     // the body passed the caller's size cap; the transfer was stopped there
    Stopped,      // a caller's callback asked to stop
    Status,       // from check_status(): the answer's status is 400 or above
    Range,        // fetch_resumable: a partial answer that does not start where it was asked
    File,         // fetch_resumable: the part file could not be opened, written or flushed
};

// The enumerator's name as written here ("Unreachable", "Timeout", ...).
std::string_view to_string(ErrorKind kind);

struct Error {
    ErrorKind kind = ErrorKind::Transport;
    std::string message;  // readable, e.g. "Couldn't connect to server: Failed to connect to ..."
    long status = 0;      // Status: that status; a body failure: the status of the final answer
    // The final answer's headers had all arrived: the failure came while reading its body (a
    // cut connection, the body cap, a read time-out between body bytes, a stop). False for a
    // failure to connect, to send, or to receive the headers.
    bool in_body = false;
    std::string reason{};  // Status: the answer's reason phrase, empty when it had none

    // True when the server could not be reached at all or did not answer in time; callers map
    // these to their "cannot reach" messages.
    bool unreachable() const {
        return kind == ErrorKind::Unreachable || kind == ErrorKind::Timeout;
    }
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Response {
    long status = 0;
    std::string reason;  // the status line's reason phrase; empty when the server sent none
    std::string url;     // the URL of the final answer, after redirects
    Headers headers;     // the final answer's headers, names in lower case, in arrival order
    std::string body;    // empty for streamed requests

    // The first header of that name (case-insensitive), or nothing.
    std::optional<std::string_view> header(std::string_view name) const;
};

template <typename T>
using Result = std::expected<T, Error>;

// The header that asks for the body from byte `offset` on, for a download that resumes what an
// earlier one kept: {"Range", "bytes=<offset>-"}.
std::pair<std::string, std::string> range_from(std::uint64_t offset);

// A partial answer's "Content-Range: bytes <first>-<last>/<length>"; the length is nothing when
// the server sent "*".
struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::optional<std::uint64_t> length;
};
// The answer's Content-Range, or nothing when it has none of that form (last before first, a
// length not past last).
std::optional<ContentRange> content_range(const Response& response);

// Status from 400 up -> Error{Status, "HTTP status {code} {reason} for {url}"}.
[[nodiscard]] std::expected<void, Error> check_status(const Response& response);

struct Request {
    std::string url{};
    Headers headers{};  // sent as given, e.g. {"Range", "bytes=100-"}
    // Whole-body reads only: more than this many body bytes stops the transfer at once with
    // TooLarge. Nothing means no cap.
    std::optional<std::size_t> body_cap{};
};

struct ClientOptions {
    using Ms = std::chrono::milliseconds;
    Ms connect_timeout{0};  // 0: libcurl's default
    Ms total_timeout{0};    // 0: none; from the start of a request to the end of its body
    // 0: none. Otherwise the final answer's headers (interim 1xx answers included) must all have
    // arrived within read_timeout of the moment the connection was made (the connect has its
    // own time-out; each request of a redirect chain counts from its own connection), and
    // after them the body fails when no body byte arrives for this long; header lines never
    // restart it.
    Ms read_timeout{0};
    // 0: none. libcurl's low-speed limit: the request fails when it receives fewer than
    // low_speed_limit bytes a second over any low_speed_time (waiting for the answer's headers
    // counts as receiving nothing), with a Timeout error in libcurl's words.
    long low_speed_limit = 0;
    std::chrono::seconds low_speed_time{0};
    long max_redirects = 10;
    std::string user_agent{};  // empty: no User-Agent header
};

// Callbacks of a streamed request. on_head runs once with the final answer's status and headers,
// just before its first body chunk (or at the end when the body is empty); on_chunk runs for
// every piece of the body as it arrives. Returning false from either stops the transfer, and the
// request gives Error{Stopped}. should_stop is asked at least every kStopPollInterval while the
// request runs, whether or not bytes arrive (before the headers too); true stops it the same way.
// Any may be empty.
struct StreamHandler {
    std::function<bool(const Response& head)> on_head{};
    std::function<bool(std::string_view chunk)> on_chunk{};
    std::function<bool()> should_stop{};
};

inline constexpr std::chrono::milliseconds kStopPollInterval{200};

class Client {
public:
    // Fails only when libcurl cannot set up its handles; the text describes why.
    [[nodiscard]] static std::expected<Client, std::string> create(ClientOptions options = {});

    ~Client();
    Client(Client&&) noexcept;
    Client& operator=(Client&&) noexcept;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    const ClientOptions& options() const;

    // GET with the whole body in Response::body.
    [[nodiscard]] Result<Response> get(const Request& request);
    [[nodiscard]] Result<Response> get(std::string_view url) {
        return get(Request{std::string(url), {}, {}});
    }

    // GET with the body handed to the handler piece by piece; Response::body stays empty.
    [[nodiscard]] Result<Response> stream(const Request& request, const StreamHandler& handler);

    // Two whole-body GETs run at the same time on this thread; gives when both have finished.
    // Neither is cancelled when the other fails.
    [[nodiscard]] std::pair<Result<Response>, Result<Response>> get_both(const Request& first,
                                                                         const Request& second);

private:
    struct Impl;
    explicit Client(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace http
