#pragma once

// A real HTTP release server on 127.0.0.1 for tests and the demo: serves the files of a folder
// (as written by the release publisher) at their relative paths, answers "Range: bytes=N-" with
// 206 and Content-Range (416 when N is at or past the end), records every request, can be
// told to misbehave the way real release servers and networks do, and takes expectations: the
// requests a test expects, in the order the product sends them, with any other request failing
// the test.
//
// Thread contract: every member may be called from any thread while the server runs; changes
// apply to requests that arrive afterwards. The destructor stops the server and waits for its
// threads (stalled and dripping answers end at once).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test_support {

struct RecordedRequest {
    std::string method;
    std::string path;
    std::string range;  // the "Range" header as sent; empty when there was none
    std::vector<std::pair<std::string, std::string>> headers;

    // The first header of that name (case-insensitive); empty when absent.
    std::string header(std::string_view name) const;
};

// One misbehaviour for the requests of one path.
struct Fault {
    enum class Kind { DropAfter, Stall, Drip, WrongBytes, Status, Redirect, Endless, Silent };
    Kind kind = Kind::Status;
    std::uint64_t bytes = 0;                // DropAfter: body bytes sent before closing;
                                            // Drip: bytes sent per step
    std::chrono::milliseconds interval{0};  // Drip: pause between steps
    std::string data;                       // WrongBytes, Status: the body served; Redirect:
                                            // target
    int status = 0;                         // Status, Redirect
    int times = -1;                         // how many requests it hits; -1 for all

    // Sends the headers (full Content-Length) and this many body bytes, then closes.
    static Fault drop_after(std::uint64_t bytes);
    // Sends the headers, then nothing until the server stops.
    static Fault stall();
    // Sends nothing, not even the headers, until the server stops.
    static Fault silent();
    // Sends the body a few bytes at a time with a pause between.
    static Fault drip(std::uint64_t bytes, std::chrono::milliseconds interval);
    // Serves these bytes instead of the file (ranges apply to them).
    static Fault wrong_bytes(std::string body);
    // Answers this status with a short text body, or with these bytes.
    static Fault status_code(int status);
    static Fault status_code(int status, std::string body);
    // Answers 200 with a chunked body that never ends: these bytes over and over, until the
    // client goes away or the server stops (endless_bytes_sent() counts it).
    static Fault endless(std::string piece);
    // Redirects to another path of this server ("/..."), or to any absolute URL.
    static Fault redirect(std::string to_path, int status = 302);

    // Limits the fault to the next `requests` requests of its path.
    Fault first(int requests) &&;
};

// One request a test expects: its path and, where the test cares, its "Range" header. A path
// alone converts, so that a step reads as a list of paths.
struct ExpectedRequest {
    ExpectedRequest(const char* request_path) : path(request_path) {}
    ExpectedRequest(std::string request_path) : path(std::move(request_path)) {}
    ExpectedRequest(std::string_view request_path) : path(request_path) {}

    std::string path;
    std::optional<std::string> range;  // nothing: any "Range" header or none; "": none at all
};

// The request of this path with exactly this "Range" header ("": without one).
ExpectedRequest with_range(std::string path, std::string range);

// Requests that may arrive in any order among themselves (the check's manifest and signature,
// blobs fetched in parallel), each as often as listed.
using ExpectedStep = std::vector<ExpectedRequest>;

// What ReleaseServer::expect() gives. While it lives, every request is matched against the
// expected steps as it arrives, on the server thread that takes it. When it goes, anything amiss
// fails the running test at the line of the expect() call, in one message naming the requests
// that were expected and never came, those nobody expected (with what was expected instead) and
// those that came before an earlier step was complete. Thread contract: destroy it on the test's
// thread (the failure is reported there), once the product has stopped asking; it may outlive
// its server.
class [[nodiscard]] ExpectedRequests {
public:
    ~ExpectedRequests();
    ExpectedRequests(const ExpectedRequests&) = delete;
    ExpectedRequests& operator=(const ExpectedRequests&) = delete;

private:
    friend class ReleaseServer;
    struct State;
    ExpectedRequests(std::shared_ptr<State> state, std::source_location where);
    std::shared_ptr<State> state_;
    std::source_location where_;
};

class ReleaseServer {
public:
    // Serves `root` on 127.0.0.1:`port` (0: an ephemeral port). Aborts with a message when the
    // port cannot be bound: there is no test to run without the server.
    explicit ReleaseServer(std::filesystem::path root, std::uint16_t port = 0);
    ~ReleaseServer();
    ReleaseServer(const ReleaseServer&) = delete;
    ReleaseServer& operator=(const ReleaseServer&) = delete;

    std::uint16_t port() const;
    std::string base_url() const;                  // "http://127.0.0.1:<port>"
    std::string url(std::string_view path) const;  // base_url() + path ("/rel/...")
    const std::filesystem::path& root() const;

    // Answers every request in full with 200, whatever its "Range" header says.
    void set_ignore_range(bool on);
    // Answers 404 for every path ending in ".zst".
    void set_missing_zst(bool on);
    // Faults of one path (exact request path, or "*" for every path), used in the order added;
    // a fault with times left is used before the next one.
    void add_fault(std::string path, Fault fault);
    void clear_faults();

    // From now on until the result goes, expects these requests and no others: each step's
    // requests in any order, all of one step before any of the next. The requests of one call of
    // the product form a step where it sends them together; the calls that follow one another
    // form the steps in turn. No steps: no request at all. Requests are recorded as always.
    //   const auto expected = server.expect({{manifest, signature}, {blob_a, blob_b}});
    //   const auto nothing = server.expect({});
    // One set of expectations at a time: a later expect() takes the requests from an earlier one
    // that still lives. Built on GoogleTest (support/expected_requests.cpp), which the demo's
    // server program, built from this file's server alone, does without.
    ExpectedRequests expect(std::vector<ExpectedStep> steps,
                            std::source_location where = std::source_location::current());

    // Called for every request as it arrives, on a server thread.
    void on_request(std::function<void(const RecordedRequest&)> observer);

    std::vector<RecordedRequest> requests() const;
    // Body bytes handed to the network by endless answers so far.
    std::uint64_t endless_bytes_sent() const;
    std::vector<std::string> requested_paths() const;  // in arrival order
    std::vector<RecordedRequest> requests_for(std::string_view path) const;
    void clear_requests();

private:
    // Hands every request from now on to `checker` as well, on the server thread that takes it
    // (expect() is built on it).
    void check_requests_with(std::function<void(const RecordedRequest&)> checker);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The request path of a blob: "/blobs/<first two hex digits>/<sha256>", ".zst" appended when
// asked for the compressed form.
std::string blob_path(std::string_view sha256, bool zst = false);
// The request path of a release document: "/rel/<channel>/macos/<name>".
std::string release_path(std::string_view channel, std::string_view name);

}  // namespace test_support
