/*
 * Runs an httplib server on a background thread that serves the files under a root folder, and
 * sends every GET path through Impl::handle. Each request is first recorded and handed to the
 * checker and observer. It may then take one use of a registered Fault, which either replaces the
 * whole answer (silent, status, endless, redirect) or shapes how the body is streamed (drop,
 * stall, drip, wrong bytes). Ranges are parsed here rather than by the library, and only their
 * start is honoured. One mutex guards the fault table, log, flags and callbacks; the stopping flag
 * and condition variable let the destructor end every paused answer before it joins the thread.
 */
#include "support/release_server.hpp"

#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace test_support {

namespace {

namespace fs = std::filesystem;

// The largest piece handed to the sink per provider call; DropAfter and Drip cut it smaller.
constexpr std::size_t kChunk = 64 * 1024;

// Lowercases both sides byte by byte, and strings of different lengths never match; clients may
// send header names in any case.
bool iequals(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// "bytes=N-" or "bytes=N-M"; anything else is ignored, as a server ignores a Range it does not
// understand. Gives the first byte only: answers always run to the end of the body.
std::optional<std::uint64_t> parse_range_start(std::string_view value) {
    constexpr std::string_view kUnit = "bytes=";
    if (!value.starts_with(kUnit)) return std::nullopt;
    value.remove_prefix(kUnit.size());
    const auto dash = value.find('-');
    // dash == 0 rejects suffix ranges such as "bytes=-500", which have no start.
    if (dash == std::string_view::npos || dash == 0) return std::nullopt;
    std::uint64_t start = 0;
    const auto* first = value.data();
    const auto* last = value.data() + dash;
    // from_chars must consume exactly the digits before the dash, so "bytes=12x-" or an
    // overflowing number gives nothing and the request is answered in full. Whatever follows the
    // dash is never read: "bytes=100-199" yields 100.
    auto [end, ec] = std::from_chars(first, last, start);
    if (ec != std::errc{} || end != last) return std::nullopt;
    return start;
}

// The file under root for a request path; nothing for paths that climb out or are not files.
std::optional<fs::path> resolve(const fs::path& root, std::string_view request_path) {
    // The leading slash is dropped so that root / relative stays under root; appending an absolute
    // path would replace root.
    if (!request_path.starts_with('/')) return std::nullopt;
    fs::path relative(std::string(request_path.substr(1)));
    for (const auto& part : relative) {
        // Any ".." component or backslash rejects the path, even when it would land inside root,
        // as "/blobs/../x" would.
        if (part == ".." || part.string().find('\\') != std::string::npos) return std::nullopt;
    }
    fs::path file = root / relative;
    std::error_code ec;
    // Directories, missing files and entries that cannot be examined all give nothing, which
    // handle() answers with 404.
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    return file;
}

// Where the bytes of one answer come from: a file on disk or a replacement body.
struct BodySource {
    // Exactly one of file and bytes is set. Shared pointers let the copies captured by the content
    // provider keep the stream or string alive across its calls.
    std::shared_ptr<std::ifstream> file;
    std::shared_ptr<const std::string> bytes;
    std::uint64_t size = 0;

    // Reads up to `count` bytes at `offset` into `out`; gives how many.
    std::size_t read(std::uint64_t offset, char* out, std::size_t count) const {
        if (bytes) {
            // The caller keeps offset below size, so the subtraction does not wrap; near the end n
            // shrinks: 10 bytes asked at offset 8 of 12 gives 4.
            const auto n = std::min<std::uint64_t>(count, bytes->size() - offset);
            std::copy_n(bytes->data() + offset, n, out);
            return static_cast<std::size_t>(n);
        }
        // Seeks before every read because each provider call names its own offset; gcount gives
        // the short count at the end of the file.
        file->seekg(static_cast<std::streamoff>(offset));
        file->read(out, static_cast<std::streamsize>(count));
        return static_cast<std::size_t>(file->gcount());
    }
};

}  // namespace

std::string RecordedRequest::header(std::string_view name) const {
    // Scans in arrival order, so when a header repeats, the first one wins.
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) return value;
    }
    return {};
}

Fault Fault::drop_after(std::uint64_t bytes) {
    Fault f;
    f.kind = Kind::DropAfter;
    f.bytes = bytes;
    return f;
}

Fault Fault::stall() {
    Fault f;
    f.kind = Kind::Stall;
    return f;
}

Fault Fault::silent() {
    Fault f;
    f.kind = Kind::Silent;
    return f;
}

Fault Fault::drip(std::uint64_t bytes, std::chrono::milliseconds interval) {
    Fault f;
    f.kind = Kind::Drip;
    // Zero bytes per step would never progress, so each step sends at least 1 byte.
    f.bytes = std::max<std::uint64_t>(bytes, 1);
    f.interval = interval;
    return f;
}

Fault Fault::wrong_bytes(std::string body) {
    Fault f;
    f.kind = Kind::WrongBytes;
    f.data = std::move(body);
    return f;
}

Fault Fault::status_code(int status) {
    Fault f;
    f.kind = Kind::Status;
    f.status = status;
    return f;
}

Fault Fault::status_code(int status, std::string body) {
    Fault f = status_code(status);
    f.data = std::move(body);
    return f;
}

Fault Fault::endless(std::string piece) {
    Fault f;
    f.kind = Kind::Endless;
    f.data = std::move(piece);
    return f;
}

Fault Fault::redirect(std::string to_path, int status) {
    Fault f;
    f.kind = Kind::Redirect;
    f.data = std::move(to_path);
    f.status = status;
    return f;
}

// Rvalue-qualified so that it chains on a fresh factory result, as in Fault::stall().first(2).
// take_fault counts times down, and 0 marks the fault as spent.
Fault Fault::first(int requests) && {
    times = requests;
    return std::move(*this);
}

// State shared by the worker threads. Fields from mutex down are guarded by it, except
// endless_sent, which is atomic; root and port are set before the accept loop starts.
struct ReleaseServer::Impl {
    fs::path root;
    httplib::Server server;
    std::thread thread;
    std::uint16_t port = 0;

    mutable std::mutex mutex;
    std::condition_variable wake;  // ends pauses of stalled and dripping answers
    bool stopping = false;
    bool ignore_range = false;
    bool missing_zst = false;
    std::map<std::string, std::vector<Fault>, std::less<>> faults;
    std::vector<RecordedRequest> log;
    std::atomic<std::uint64_t> endless_sent{0};
    std::function<void(const RecordedRequest&)> observer;
    std::function<void(const RecordedRequest&)> checker;  // the expectations' (expect())

    // Takes one use of the first fault with uses left for the path, exact path first.
    std::optional<Fault> take_fault(const std::string& path) {
        std::lock_guard lock(mutex);
        // The exact path's list is searched before the "*" list, so a fault for the path wins over
        // a wildcard one even when it was added later.
        for (const std::string& key : {path, std::string("*")}) {
            auto it = faults.find(key);
            if (it == faults.end()) continue;
            for (Fault& fault : it->second) {
                // A spent fault is skipped so the next one in the list is used. times of -1 never
                // decreases, so an unlimited fault shadows every fault after it on the same key.
                if (fault.times == 0) continue;
                if (fault.times > 0) --fault.times;
                // Returns a copy, so an answer keeps its settings even when faults are cleared
                // while it streams.
                return fault;
            }
        }
        return std::nullopt;
    }

    // Waits for `pause` or until the server stops; gives false when it stops.
    bool pause(std::chrono::milliseconds pause) {
        std::unique_lock lock(mutex);
        // With a predicate, wait_for returns true once stopping is set, so the result is false on
        // shutdown and true when the whole pause has elapsed.
        return !wake.wait_for(lock, pause, [&] { return stopping; });
    }

    void record(const httplib::Request& req) {
        RecordedRequest entry;
        entry.method = req.method;
        entry.path = req.path;
        for (const auto& [key, value] : req.headers) entry.headers.emplace_back(key, value);
        // Taken from the recorded headers, so it is the first Range value in any case, or empty.
        entry.range = entry.header("Range");
        std::function<void(const RecordedRequest&)> notify;
        std::function<void(const RecordedRequest&)> check;
        {
            std::lock_guard lock(mutex);
            // The callbacks are copied under the lock and run outside it, so a checker or observer
            // may call the server's locking members without deadlock; the checker runs before the
            // observer.
            log.push_back(entry);
            notify = observer;
            check = checker;
        }
        if (check) check(entry);
        if (notify) notify(entry);
    }

    void handle(const httplib::Request& req, httplib::Response& res) {
        record(req);
        // Ranges are answered here, so that faults and "ignore Range" see the request as sent;
        // the library would otherwise cut the body by the header on its own. The request object
        // is the library's own non-const one, handed to us as const.
        const_cast<httplib::Request&>(req).ranges.clear();

        std::optional<Fault> fault = take_fault(req.path);
        if (fault && fault->kind == Fault::Kind::Silent) {
            // Holds the worker without writing anything, looking at stopping every 200 ms; the 503
            // is set only once the server stops.
            while (pause(std::chrono::milliseconds(200))) {
            }
            res.status = 503;
            return;
        }
        if (fault && fault->kind == Fault::Kind::Status) {
            res.status = fault->status;
            if (fault->data.empty()) {
                res.set_content("fault injected by the test server\n", "text/plain");
            } else {
                res.set_content(fault->data, "application/json");
            }
            return;
        }
        if (fault && fault->kind == Fault::Kind::Endless) {
            res.status = 200;
            // An empty piece would write nothing for ever, so "x" is sent instead.
            auto piece = std::make_shared<const std::string>(fault->data.empty() ? std::string("x")
                                                                                 : fault->data);
            res.set_chunked_content_provider("application/json",
                                             [this, piece](std::size_t, httplib::DataSink& sink) {
                                                 {
                                                     std::lock_guard lock(mutex);
                                                     // Checked before each chunk so that shutdown ends
                                                     // the stream; a failed write means the client has
                                                     // gone away.
                                                     if (stopping) return false;
                                                 }
                                                 if (!sink.write(piece->data(), piece->size()))
                                                     return false;
                                                 endless_sent += piece->size();
                                                 return true;
                                             });
            return;
        }
        if (fault && fault->kind == Fault::Kind::Redirect) {
            res.status = fault->status;
            // A target starting with '/' is made absolute against this server's own port; anything
            // else is sent as given.
            const bool local = fault->data.starts_with('/');
            res.set_header(
                "Location",
                local ? "http://127.0.0.1:" + std::to_string(port) + fault->data : fault->data);
            return;
        }
        bool zst_gone = false;
        bool honour_range = true;
        {
            std::lock_guard lock(mutex);
            // Both flags are read once under the lock, so one request sees a consistent pair even
            // if a test flips them meanwhile. Faults handled above win over missing_zst.
            zst_gone = missing_zst && req.path.ends_with(".zst");
            honour_range = !ignore_range;
        }
        // This is decided before the file is looked up, so a ".zst" path gets 404 even when the
        // file exists.
        if (zst_gone) {
            res.status = 404;
            res.set_content("not found\n", "text/plain");
            return;
        }

        BodySource source;
        if (fault && fault->kind == Fault::Kind::WrongBytes) {
            // The fault's bytes stand in for the file, and the Range handling below applies to
            // them.
            source.bytes = std::make_shared<const std::string>(fault->data);
            source.size = fault->data.size();
        } else {
            auto file = resolve(root, req.path);
            if (!file) {
                res.status = 404;
                res.set_content("not found\n", "text/plain");
                return;
            }
            source.file = std::make_shared<std::ifstream>(*file, std::ios::binary);
            std::error_code ec;
            source.size = fs::file_size(*file, ec);
            // A file that cannot be opened, or whose size cannot be read, gets 500 rather than
            // 404.
            if (!*source.file || ec) {
                res.status = 500;
                res.set_content("cannot read the file\n", "text/plain");
                return;
            }
        }

        std::uint64_t start = 0;
        res.status = 200;
        // A Range that does not parse leaves status 200 and the full body. A start at or past the
        // end gives 416 and no body: "bytes=10-" on a 10-byte file.
        if (auto range = req.get_header_value("Range"); honour_range && !range.empty()) {
            if (auto first = parse_range_start(range)) {
                if (*first >= source.size) {
                    res.status = 416;
                    res.set_header("Content-Range", "bytes */" + std::to_string(source.size));
                    return;
                }
                start = *first;
                res.status = 206;
                // The range always runs to the last byte: "bytes=4-" on a 10-byte file gives 206,
                // "bytes 4-9/10" and a 6-byte body.
                res.set_header("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                    std::to_string(source.size - 1) + "/" +
                                                    std::to_string(source.size));
            }
        }
        res.set_header("Accept-Ranges", "bytes");
        const std::uint64_t length = source.size - start;
        // An empty body with no fault is answered directly instead of through a content provider.
        if (length == 0 && !fault) {
            res.set_content("", "application/octet-stream");
            return;
        }

        // Silent, Status, Endless and Redirect have already returned, so only DropAfter, Stall,
        // Drip and WrongBytes reach here, and WrongBytes needs no shaping.
        std::optional<Fault> shaping = fault;
        res.set_content_provider(
            static_cast<std::size_t>(length), "application/octet-stream",
            [this, source, start, shaping](std::size_t offset, std::size_t left,
                                           httplib::DataSink& sink) {
                std::size_t want = std::min(left, kChunk);
                if (shaping) {
                    switch (shaping->kind) {
                        case Fault::Kind::DropAfter:
                            // offset counts bytes of this answer, not of the file: with
                            // drop_after(100) and a 206 from byte 50, the body stops after its
                            // first 100 bytes while Content-Length promised the full length.
                            if (offset >= shaping->bytes) return false;
                            want = static_cast<std::size_t>(
                                std::min<std::uint64_t>(want, shaping->bytes - offset));
                            break;
                        case Fault::Kind::Stall:
                            // The headers are already out when the provider first runs; this waits
                            // until shutdown, then ends the answer with no body bytes.
                            while (pause(std::chrono::milliseconds(200))) {
                            }
                            return false;
                        case Fault::Kind::Drip:
                            // The first step goes at once and each later one waits interval:
                            // drip(3, 50ms) on 10 bytes sends 3, 3, 3 and 1 bytes, with three
                            // pauses.
                            if (offset > 0 && !pause(shaping->interval)) return false;
                            want = static_cast<std::size_t>(
                                std::min<std::uint64_t>(want, shaping->bytes));
                            break;
                        default:
                            break;
                    }
                }
                std::string buffer(want, '\0');
                const std::size_t got = source.read(start + offset, buffer.data(), want);
                // Reading nothing ends the answer rather than handing the sink zero bytes.
                if (got == 0) return false;
                return sink.write(buffer.data(), got);
            });
    }
};

ReleaseServer::ReleaseServer(std::filesystem::path root, std::uint16_t port)
    : impl_(std::make_unique<Impl>()) {
    impl_->root = std::move(root);
    auto& server = impl_->server;
    // Enough workers that stalled answers cannot starve the others.
    server.new_task_queue = [] { return new httplib::ThreadPool(16); };
    // Idle keep-alive connections hold up stop() for at most this long.
    server.set_keep_alive_timeout(1);
    // The library's 5 s for a request to arrive and for each write is too short on a machine
    // loaded by parallel sanitizer runs: a request that came late was answered with nothing.
    server.set_read_timeout(15);
    server.set_write_timeout(15);
    // The ".*" pattern sends every GET path to handle().
    server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        impl_->handle(req, res);
    });
    // bind_to_any_port gives the chosen port or a negative value; the bool of bind_to_port is
    // mapped to the same convention, so one check covers both.
    int bound = 0;
    if (port == 0) {
        bound = server.bind_to_any_port("127.0.0.1");
    } else {
        bound = server.bind_to_port("127.0.0.1", port) ? port : -1;
    }
    if (bound <= 0) {
        std::fprintf(stderr, "release server: cannot listen on 127.0.0.1:%u\n", port);
        std::abort();
    }
    // The port is stored before the accept loop starts, so redirects built in handle() already see
    // it.
    impl_->port = static_cast<std::uint16_t>(bound);
    impl_->thread = std::thread([this] {
        // A client that goes away mid-answer must give the writer EPIPE, not end the test: the
        // library sends without MSG_NOSIGNAL. The worker threads inherit this mask.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        impl_->server.listen_after_bind();
    });
    // The socket already listens, but stop() does nothing until the accept loop has started:
    // wait for it, or a quick destruction would leave the loop running for ever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server.is_running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "release server: the accept loop did not start\n");
            std::abort();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// stopping is set and the waiters are woken before stop(), so stalled, silent, dripping and
// endless answers return and free their workers; then the listening thread can be joined.
ReleaseServer::~ReleaseServer() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->wake.notify_all();
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t ReleaseServer::port() const {
    return impl_->port;
}

std::string ReleaseServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port);
}

std::string ReleaseServer::url(std::string_view path) const {
    return base_url() + std::string(path);
}

const std::filesystem::path& ReleaseServer::root() const {
    return impl_->root;
}

void ReleaseServer::set_ignore_range(bool on) {
    std::lock_guard lock(impl_->mutex);
    impl_->ignore_range = on;
}

void ReleaseServer::set_missing_zst(bool on) {
    std::lock_guard lock(impl_->mutex);
    impl_->missing_zst = on;
}

// Faults pile up per key in the order added; take_fault uses the first one with uses left.
void ReleaseServer::add_fault(std::string path, Fault fault) {
    std::lock_guard lock(impl_->mutex);
    impl_->faults[std::move(path)].push_back(std::move(fault));
}

void ReleaseServer::clear_faults() {
    std::lock_guard lock(impl_->mutex);
    impl_->faults.clear();
}

// Replaces any earlier checker, so only one set of expectations sees requests at a time.
void ReleaseServer::check_requests_with(std::function<void(const RecordedRequest&)> checker) {
    std::lock_guard lock(impl_->mutex);
    impl_->checker = std::move(checker);
}

void ReleaseServer::on_request(std::function<void(const RecordedRequest&)> observer) {
    std::lock_guard lock(impl_->mutex);
    impl_->observer = std::move(observer);
}

std::uint64_t ReleaseServer::endless_bytes_sent() const {
    return impl_->endless_sent.load();
}

// Returns a copy, so the caller can read it while requests keep arriving.
std::vector<RecordedRequest> ReleaseServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->log;
}

std::vector<std::string> ReleaseServer::requested_paths() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<std::string> paths;
    for (const auto& entry : impl_->log) paths.push_back(entry.path);
    return paths;
}

std::vector<RecordedRequest> ReleaseServer::requests_for(std::string_view path) const {
    std::lock_guard lock(impl_->mutex);
    std::vector<RecordedRequest> found;
    for (const auto& entry : impl_->log) {
        if (entry.path == path) found.push_back(entry);
    }
    return found;
}

void ReleaseServer::clear_requests() {
    std::lock_guard lock(impl_->mutex);
    impl_->log.clear();
}

std::string blob_path(std::string_view sha256, bool zst) {
    // The first two characters name the folder: a sha256 starting "ab12" gives
    // "/blobs/ab/ab12...".
    std::string path = "/blobs/" + std::string(sha256.substr(0, 2)) + "/" + std::string(sha256);
    if (zst) path += ".zst";
    return path;
}

std::string release_path(std::string_view channel, std::string_view name) {
    return "/rel/" + std::string(channel) + "/macos/" + std::string(name);
}

}  // namespace test_support
