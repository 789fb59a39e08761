#include "platform/http/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <mutex>

#include "platform/util/outside.hpp"

#ifndef CURL_WRITEFUNC_ERROR
#define CURL_WRITEFUNC_ERROR 0xFFFFFFFF
#endif

namespace http {

namespace {

using Clock = std::chrono::steady_clock;

// Bigger than libcurl's 16 KiB default: fewer callbacks on long downloads.
constexpr long kReceiveBuffer = 128 * 1024;

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// libcurl's own global set-up, once per process, before the first handle.
[[nodiscard]] std::expected<void, std::string> global_init() {
    static std::once_flag once;
    static CURLcode code = CURLE_OK;
    std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (code != CURLE_OK) {
        return std::unexpected(
            fmt::format("libcurl could not start: {}", curl_easy_strerror(code)));
    }
    return {};
}

std::string to_lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view trim(std::string_view text) {
    constexpr std::string_view kBlank = " \t\r\n";
    const auto first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kBlank);
    return text.substr(first, last - first + 1);
}

std::string errbuf_text(CURLcode code, const char* errbuf) {
    // The error buffer names the details (host, port, OS error); fall back to the code's text.
    if (errbuf[0] != '\0') return errbuf;
    return curl_easy_strerror(code);
}

ErrorKind kind_of(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            return ErrorKind::Unreachable;
        case CURLE_OPERATION_TIMEDOUT:
            return ErrorKind::Timeout;
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return ErrorKind::InvalidUrl;
        default:
            return ErrorKind::Transport;
    }
}

// Parses and checks the URL before any transfer: libcurl would otherwise guess "http://" for a
// URL without a scheme, and every URL we fetch must be absolute http(s) with a host.
[[nodiscard]] std::expected<UrlHandle, Error> parse_url(const std::string& url) {
    UrlHandle handle(curl_url());
    if (!handle) return std::unexpected(Error{ErrorKind::Transport, "out of memory", 0});
    if (CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
        return std::unexpected(Error{
            ErrorKind::InvalidUrl,
            fmt::format("invalid URL {}: {}", util::mask_url_userinfo(url), curl_url_strerror(rc)),
            0});
    }
    char* scheme = nullptr;
    std::string scheme_text;
    if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
        scheme_text = to_lower(scheme);
        curl_free(scheme);
    }
    if (scheme_text != "http" && scheme_text != "https") {
        return std::unexpected(
            Error{ErrorKind::InvalidUrl,
                  fmt::format("invalid URL {}: only http and https are supported",
                              util::mask_url_userinfo(url)),
                  0});
    }
    char* host = nullptr;
    bool has_host = false;
    if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        has_host = host[0] != '\0';
        curl_free(host);
    }
    if (!has_host) {
        return std::unexpected(
            Error{ErrorKind::InvalidUrl,
                  fmt::format("invalid URL {}: no host", util::mask_url_userinfo(url)), 0});
    }
    return handle;
}

// Why a transfer ended before libcurl finished it on its own.
enum class Stop { None, ByReceiver, TooLarge, HeaderTimeout, IdleTimeout };

// The reason a transfer was ended. The first one stays: a transfer that has been ended gets no
// further callbacks and is no longer watched.
class StopReason {
public:
    void set(Stop why) {
        if (why_ == Stop::None) why_ = why;
    }
    Stop why() const { return why_; }

private:
    Stop why_ = Stop::None;
};

// One request on its own easy handle: its options, its callbacks' state and its outcome.
struct Transfer {
    CURL* easy = nullptr;
    const ClientOptions* options = nullptr;
    const StreamHandler* handler = nullptr;  // streamed requests only
    std::optional<std::size_t> body_cap;
    bool keep_body = true;

    UrlHandle url;
    Slist headers;
    std::array<char, CURL_ERROR_SIZE> errbuf{};
    Response response;

    // The read time-out's clock: the moment the connection for the request was made (the wait
    // for the headers counts from there), the end of the final answer's headers, then each body
    // byte. Nothing until a connection is made: the connect has its own time-out.
    std::optional<Clock::time_point> connected;
    Clock::time_point last_activity;
    bool head_done = false;
    // The header block being received: its status and whether it names a redirect target.
    long block_status = 0;
    bool block_location = false;
    // The final answer's headers have all arrived; what fails from here on fails in the body.
    bool headers_complete = false;
    StopReason stop;
    bool done = false;
    CURLcode code = CURLE_OK;
    std::optional<Error> setup_error;
    // Last, so that it goes first: the handle points at the URL and header list above.
    EasyHandle handle;

    void touch() { last_activity = Clock::now(); }

    // Asks the caller's stop predicate; once it said stop, the answer stays.
    bool wants_stop() {
        if (stop.why() == Stop::None && handler && handler->should_stop && handler->should_stop()) {
            stop.set(Stop::ByReceiver);
        }
        return stop.why() == Stop::ByReceiver;
    }

    void fill_head() {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        response.status = status;
        char* effective = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
            response.url = effective;
        }
    }

    // Gives false when the caller's on_head asked to stop.
    bool finish_head() {
        head_done = true;
        headers_complete = true;
        fill_head();
        if (handler && handler->on_head && !handler->on_head(response)) {
            stop.set(Stop::ByReceiver);
            return false;
        }
        return true;
    }

    static size_t on_header(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Transfer*>(user);
        const size_t n = size * count;
        std::string_view line(data, n);
        if (line.starts_with("HTTP/")) {
            // A new answer starts (after a redirect or an interim 1xx): forget the previous one.
            self->response.headers.clear();
            self->response.reason.clear();
            self->block_status = 0;
            self->block_location = false;
            std::string_view rest = trim(line);
            // "HTTP/1.1 404 Not Found": the reason is whatever follows the code.
            if (auto sp = rest.find(' '); sp != std::string_view::npos) {
                rest = rest.substr(sp + 1);
                const std::string_view code = rest.substr(0, rest.find(' '));
                std::from_chars(code.data(), code.data() + code.size(), self->block_status);
                if (auto sp2 = rest.find(' '); sp2 != std::string_view::npos) {
                    self->response.reason = std::string(trim(rest.substr(sp2 + 1)));
                }
            }
        } else if (trim(line).empty()) {
            // The end of one answer's headers. Interim 1xx answers and redirects that will be
            // followed are not the final answer: its headers are still to come.
            const bool redirect =
                self->block_status >= 300 && self->block_status < 400 && self->block_location;
            if (self->block_status >= 200 && !redirect && !self->headers_complete) {
                self->headers_complete = true;
                self->touch();
            }
        } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            std::string name = to_lower(trim(line.substr(0, colon)));
            if (name == "location") self->block_location = true;
            self->response.headers.emplace_back(std::move(name),
                                                std::string(trim(line.substr(colon + 1))));
        }
        // Header lines do not restart the read time-out: a server that trickles them, or sends
        // interim answers for ever, must still run into the header deadline.
        return n;
    }

    static size_t on_body(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Transfer*>(user);
        const size_t n = size * count;
        if (!self->head_done && !self->finish_head()) return CURL_WRITEFUNC_ERROR;
        std::string_view chunk(data, n);
        if (self->keep_body) {
            if (self->body_cap && self->response.body.size() + n > *self->body_cap) {
                self->stop.set(Stop::TooLarge);
                return CURL_WRITEFUNC_ERROR;
            }
            self->response.body.append(chunk);
        } else if (self->handler && self->handler->on_chunk && n > 0 &&
                   !self->handler->on_chunk(chunk)) {
            self->stop.set(Stop::ByReceiver);
            return CURL_WRITEFUNC_ERROR;
        }
        // Time spent in our own callback does not count against the server.
        self->touch();
        return n;
    }

    // libcurl calls this once a connection is made (or reused) for a request of the chain, just
    // before the request is sent on it; each request's headers are awaited from there.
    static int on_connected(void* user, char*, char*, int, int) {
        static_cast<Transfer*>(user)->connected = Clock::now();
        return CURL_PREREQFUNC_OK;
    }

    // libcurl calls this often while the transfer runs, and about once a second when nothing
    // moves; non-zero aborts the transfer.
    static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<Transfer*>(user)->wants_stop() ? 1 : 0;
    }

    // Makes the handle and sets every option of this request; errors go to setup_error.
    void configure(const Request& request) {
        handle.reset(curl_easy_init());
        easy = handle.get();
        if (!easy) {
            setup_error = Error{ErrorKind::Transport, "libcurl could not create a handle", 0};
            return;
        }
        auto parsed = parse_url(request.url);
        if (!parsed) {
            setup_error = parsed.error();
            return;
        }
        url = std::move(*parsed);
        if (!add_headers(request.headers)) {
            setup_error = Error{ErrorKind::Transport, "out of memory", 0};
            return;
        }
        response.url = request.url;
        body_cap = request.body_cap;
        if (CURLcode rc = set_options(); rc != CURLE_OK) {
            setup_error =
                Error{ErrorKind::Transport,
                      fmt::format("could not set up the request: {}", curl_easy_strerror(rc)), 0};
        }
    }

    // False when the list cannot grow.
    [[nodiscard]] bool add_headers(const Headers& request_headers) {
        for (const auto& [name, value] : request_headers) {
            const std::string line = fmt::format("{}: {}", name, value);
            curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
            if (!grown) return false;
            (void)headers.release();
            headers.reset(grown);
        }
        return true;
    }

    // The handle's options, from the client's and this transfer's; the first failure stops it.
    [[nodiscard]] CURLcode set_options() {
        CURLcode rc = CURLE_OK;
        auto set = [&](CURLoption option, auto value) {
            if (rc == CURLE_OK) rc = curl_easy_setopt(easy, option, value);
        };
        set(CURLOPT_CURLU, url.get());
        set(CURLOPT_HTTPGET, 1L);
        set(CURLOPT_NOSIGNAL, 1L);
        if (!options->user_agent.empty()) set(CURLOPT_USERAGENT, options->user_agent.c_str());
        set(CURLOPT_FOLLOWLOCATION, 1L);
        set(CURLOPT_MAXREDIRS, options->max_redirects);
        set(CURLOPT_PROTOCOLS_STR, "http,https");
        set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        set(CURLOPT_BUFFERSIZE, kReceiveBuffer);
        if (options->connect_timeout.count() > 0) {
            set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options->connect_timeout.count()));
        }
        if (options->total_timeout.count() > 0) {
            set(CURLOPT_TIMEOUT_MS, static_cast<long>(options->total_timeout.count()));
        }
        if (options->low_speed_limit > 0 && options->low_speed_time.count() > 0) {
            set(CURLOPT_LOW_SPEED_LIMIT, options->low_speed_limit);
            set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(options->low_speed_time.count()));
        }
        if (headers) set(CURLOPT_HTTPHEADER, headers.get());
        set(CURLOPT_ERRORBUFFER, errbuf.data());
        set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
        set(CURLOPT_HEADERDATA, this);
        set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
        set(CURLOPT_WRITEDATA, this);
        set(CURLOPT_PRIVATE, this);
        set(CURLOPT_PREREQFUNCTION, &Transfer::on_connected);
        set(CURLOPT_PREREQDATA, this);
        if (handler && handler->should_stop) {
            set(CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
            set(CURLOPT_XFERINFODATA, this);
            set(CURLOPT_NOPROGRESS, 0L);
        }
        return rc;
    }

    // Ends the transfer when its caller asks to stop, or when the header deadline or the read
    // time-out (`idle_limit`, 0 for none) has passed at `now`; otherwise lowers `wait` to the time
    // until the next of them is due.
    void check_deadlines(Clock::time_point now, std::chrono::milliseconds idle_limit,
                         std::chrono::milliseconds& wait) {
        if (handler && handler->should_stop) {
            // Asked here too, so that a stop never waits for libcurl to call back.
            if (wants_stop()) {
                done = true;
                return;
            }
            wait = std::min(wait, kStopPollInterval);
        }
        if (idle_limit.count() <= 0) return;
        if (!headers_complete) {
            // Still connecting: only the connect time-out applies.
            if (!connected) return;
            const auto deadline = *connected + idle_limit;
            if (now >= deadline) {
                stop.set(Stop::HeaderTimeout);
                done = true;
            } else {
                wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
            }
            return;
        }
        const auto idle = now - last_activity;
        if (idle >= idle_limit) {
            stop.set(Stop::IdleTimeout);
            done = true;
        } else {
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(idle_limit - idle));
        }
    }

    // A failure, marked as one of the body once the final answer's headers were in.
    std::unexpected<Error> failure(ErrorKind kind, std::string message) {
        Error error{kind, std::move(message), 0};
        if (headers_complete) {
            fill_head();
            error.in_body = true;
            error.status = response.status;
        }
        return std::unexpected(std::move(error));
    }

    [[nodiscard]] Result<Response> outcome() {
        if (setup_error) return std::unexpected(*setup_error);
        switch (stop.why()) {
            case Stop::HeaderTimeout:
                return failure(
                    ErrorKind::Timeout,
                    fmt::format("Operation timed out: the server's answer did not arrive "
                                "within {} ms of the connection",
                                options->read_timeout.count()));
            case Stop::IdleTimeout:
                return failure(
                    ErrorKind::Timeout,
                    fmt::format("Operation timed out: nothing received from the server for {} ms",
                                options->read_timeout.count()));
            case Stop::ByReceiver:
                return failure(ErrorKind::Stopped, "the transfer was stopped by its receiver");
            case Stop::TooLarge:
                return failure(
                    ErrorKind::TooLarge,
                    fmt::format("the response body is larger than {} bytes", body_cap.value_or(0)));
            case Stop::None:
                break;
        }
        if (code != CURLE_OK) return failure(kind_of(code), errbuf_text(code, errbuf.data()));
        if (!head_done && !finish_head()) {
            return failure(ErrorKind::Stopped, "the transfer was stopped by its receiver");
        }
        return std::move(response);
    }
};

}  // namespace

std::string_view to_string(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Unreachable:
            return "Unreachable";
        case ErrorKind::Timeout:
            return "Timeout";
        case ErrorKind::InvalidUrl:
            return "InvalidUrl";
        case ErrorKind::Transport:
            return "Transport";
        case ErrorKind::TooLarge:
            return "TooLarge";
        case ErrorKind::Stopped:
            return "Stopped";
        case ErrorKind::Status:
            return "Status";
        case ErrorKind::Range:
            return "Range";
        case ErrorKind::File:
            return "File";
    }
    return "Transport";
}

std::optional<std::string_view> Response::header(std::string_view name) const {
    const std::string wanted = to_lower(name);
    for (const auto& [key, value] : headers) {
        if (key == wanted) return value;
    }
    return std::nullopt;
}

std::pair<std::string, std::string> range_from(std::uint64_t offset) {
    return {"Range", fmt::format("bytes={}-", offset)};
}

namespace {

// The decimal number that `text` begins with, and the rest after it.
std::optional<std::pair<std::uint64_t, std::string_view>> leading_number(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data()) return std::nullopt;
    return std::pair{value, text.substr(static_cast<std::size_t>(end - text.data()))};
}

}  // namespace

std::optional<ContentRange> content_range(const Response& response) {
    auto header = response.header("content-range");
    if (!header || !header->starts_with("bytes ")) return std::nullopt;
    auto first = leading_number(header->substr(6));
    if (!first || !first->second.starts_with('-')) return std::nullopt;
    auto last = leading_number(first->second.substr(1));
    if (!last || !last->second.starts_with('/') || last->first < first->first) return std::nullopt;
    ContentRange range{first->first, last->first, std::nullopt};
    const std::string_view length = last->second.substr(1);
    if (length == "*") return range;
    auto total = leading_number(length);
    if (!total || !total->second.empty() || total->first <= range.last) return std::nullopt;
    range.length = total->first;
    return range;
}

[[nodiscard]] std::expected<void, Error> check_status(const Response& response) {
    if (response.status < 400) return {};
    std::string code = std::to_string(response.status);
    if (!response.reason.empty()) code += " " + response.reason;
    Error error{ErrorKind::Status,
                fmt::format("HTTP status {} for {}", code, util::mask_url_userinfo(response.url)),
                response.status};
    error.reason = response.reason;
    return std::unexpected(std::move(error));
}

struct Client::Impl {
    ClientOptions options;
    // Owns the connection pool and DNS cache, so requests of one client reuse connections.
    MultiHandle multi;

    // Runs the transfers together until all have finished, enforcing the header deadline, the
    // read time-out and the callers' stop predicates.
    void run(std::initializer_list<Transfer*> transfers) {
        const auto start = Clock::now();
        std::vector<Transfer*> active;
        for (Transfer* t : transfers) {
            if (t->setup_error) {
                t->done = true;
                continue;
            }
            t->last_activity = start;
            if (CURLMcode mc = curl_multi_add_handle(multi.get(), t->easy); mc != CURLM_OK) {
                t->setup_error = Error{ErrorKind::Transport, curl_multi_strerror(mc), 0};
                t->done = true;
                continue;
            }
            active.push_back(t);
        }
        while (!active.empty()) {
            int running = 0;
            if (CURLMcode mc = curl_multi_perform(multi.get(), &running); mc != CURLM_OK) {
                for (Transfer* t : active) {
                    t->setup_error = Error{ErrorKind::Transport, curl_multi_strerror(mc), 0};
                    t->done = true;
                }
            }
            int queued = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
                if (msg->msg != CURLMSG_DONE) continue;
                Transfer* t = nullptr;
                curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
                if (t) {
                    t->code = msg->data.result;
                    t->done = true;
                }
            }
            const auto now = Clock::now();
            auto wait = std::chrono::milliseconds(1000);
            for (Transfer* t : active) {
                if (!t->done) t->check_deadlines(now, options.read_timeout, wait);
            }
            std::erase_if(active, [&](Transfer* t) {
                if (!t->done) return false;
                curl_multi_remove_handle(multi.get(), t->easy);
                return true;
            });
            if (active.empty()) break;
            curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
        }
    }
};

[[nodiscard]] std::expected<Client, std::string> Client::create(ClientOptions options) {
    if (auto ok = global_init(); !ok) return std::unexpected(ok.error());
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    impl->multi.reset(curl_multi_init());
    if (!impl->multi) {
        return std::unexpected(std::string("libcurl could not create its handles"));
    }
    return Client(std::move(impl));
}

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

const ClientOptions& Client::options() const {
    return impl_->options;
}

[[nodiscard]] Result<Response> Client::get(const Request& request) {
    Transfer t;
    t.options = &impl_->options;
    t.configure(request);
    impl_->run({&t});
    return t.outcome();
}

[[nodiscard]] Result<Response> Client::stream(const Request& request,
                                              const StreamHandler& handler) {
    Transfer t;
    t.options = &impl_->options;
    t.handler = &handler;
    t.keep_body = false;
    t.configure(request);
    // A cap only applies to bodies we collect.
    t.body_cap.reset();
    impl_->run({&t});
    return t.outcome();
}

std::pair<Result<Response>, Result<Response>> Client::get_both(const Request& first,
                                                               const Request& second) {
    Transfer a;
    a.options = &impl_->options;
    a.configure(first);
    Transfer b;
    b.options = &impl_->options;
    b.configure(second);
    impl_->run({&a, &b});
    return {a.outcome(), b.outcome()};
}

}  // namespace http
