// The HTTP client against the real release server on 127.0.0.1.

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>

#include "platform/http/http.hpp"
#include "src/config.hpp"
#include "support/closed_port.hpp"
#include "support/release_server.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::Fault;
using test_support::ReleaseServer;
using test_support::TempDir;
using test_support::with_range;

// Fills `size` bytes with the alphabet over and over, byte i being 'a' + i % 26, so pattern(28) is
// "abcdefghijklmnopqrstuvwxyzab". A body that is cut short, shifted by a Range or started at the
// wrong offset then fails the comparison with body_ or with one of its substrings.
std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    return bytes;
}

// Each test gets a fresh temporary folder and a release server that serves it. /file.bin holds the
// 300,000 pattern bytes and /small.txt holds "hello\n". Tests add more files with write() and
// shape the server's answers with its faults.
class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        write("/file.bin", body_);
        write("/small.txt", "hello\n");
    }

    // The leading '/' is dropped before the join, because std::filesystem's operator/ with an
    // absolute right side would throw dir_ away and write outside the temporary folder. The stream
    // is a temporary, so the file is flushed and closed before write() returns and the server can
    // serve it at once.
    void write(const std::string& path, const std::string& bytes) {
        std::ofstream(dir_.path() / path.substr(1), std::ios::binary) << bytes;
    }

    // Every client carries the launcher's user agent, which the first test reads back from the
    // recorded request. A total_timeout of zero becomes 30 s, and that includes the explicit 0ms
    // of the read time-out test, so a request that never ends still fails the test instead of
    // hanging it.
    static http::Client client(http::ClientOptions options = {}) {
        options.user_agent = config::user_agent();
        // A safety net only: no test below should come near it.
        if (options.total_timeout.count() == 0) options.total_timeout = 30s;
        auto made = http::Client::create(options);
        // This is EXPECT rather than ASSERT because gtest's fatal assertions return from the
        // function, so they only compile in functions that return void.
        EXPECT_TRUE(made) << made.error();
        return std::move(*made);
    }

    // Members are initialised in declaration order, so dir_ exists before server_ is given its
    // path. They are destroyed in reverse, so the server stops before the folder is removed. body_
    // comes first because SetUp writes it.
    const std::string body_ = pattern(300'000);
    TempDir dir_;
    ReleaseServer server_{dir_.path()};
};

TEST_F(HttpClientTest, SendsTheLauncherUserAgentAndReadsTheWholeBody) {
    auto response = client().get(server_.url("/file.bin"));
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, body_);
    EXPECT_TRUE(http::check_status(*response));
    const auto requests = server_.requests();
    // Exactly one request must arrive: a client that retried, or sent a preliminary request, would
    // show up here.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("User-Agent"), "ZorvaneLauncher/0.6.5");
    // An empty range means the request carried no Range header at all.
    EXPECT_EQ(requests[0].range, "");
}

// A 404 or a 503 is a successful get that carries the status in the response. Only check_status
// turns it into an error of kind Status. That error's message names both the status and the URL,
// and it does not count as the server being unreachable.
TEST_F(HttpClientTest, ErrorStatusesAreAnswersAndCheckStatusNamesThem) {
    // The fault makes the server answer /broken with 503. /missing gets its 404 only because no
    // such file was written.
    server_.add_fault("/broken", Fault::status_code(503));
    for (auto [path, status] : {std::pair{"/missing", 404}, std::pair{"/broken", 503}}) {
        SCOPED_TRACE(path);
        auto response = client().get(server_.url(path));
        ASSERT_TRUE(response) << response.error().message;
        EXPECT_EQ(response->status, status);
        auto checked = http::check_status(*response);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().kind, http::ErrorKind::Status);
        EXPECT_EQ(checked.error().status, status);
        EXPECT_NE(checked.error().message.find(std::to_string(status)), std::string::npos);
        EXPECT_NE(checked.error().message.find(server_.url(path)), std::string::npos);
        EXPECT_FALSE(checked.error().unreachable());
    }
}

// The request's third member caps the body. A cap of 300,000 on the 300,000-byte file succeeds,
// while a cap of 299,999 fails with TooLarge.
TEST_F(HttpClientTest, BodyCapAllowsExactlyTheCapAndStopsAtOncePastIt) {
    const std::size_t size = body_.size();
    auto c = client();
    auto exact = c.get({server_.url("/file.bin"), {}, size});
    ASSERT_TRUE(exact) << exact.error().message;
    EXPECT_EQ(exact->body.size(), size);

    auto over = c.get({server_.url("/file.bin"), {}, size - 1});
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind, http::ErrorKind::TooLarge);

    // The server sends 4 KiB and then nothing more until it stops: only stopping on the cap,
    // not waiting for the rest, can end this request before the client's safety time-out.
    server_.add_fault("/file.bin", Fault::drip(4096, 1h));
    // The cap of 1000 is below the 4096 bytes sent before the pause, so the first chunk alone
    // exceeds it.
    auto endless = c.get({server_.url("/file.bin"), {}, 1000});
    ASSERT_FALSE(endless);
    EXPECT_EQ(endless.error().kind, http::ErrorKind::TooLarge);
}

TEST_F(HttpClientTest, AStopFromACallbackIsToldApartFromABrokenConnection) {
    // Every answer sends its first 4 KiB and then holds the rest back, so a stop that did not
    // end the transfer would wait for the safety time-out.
    server_.add_fault("/file.bin", Fault::drip(4096, 1h).first(2));
    // drop_after(1000) closes the connection after 1000 bytes of /cut.bin's body.
    server_.add_fault("/cut.bin", Fault::drop_after(1000));
    write("/cut.bin", body_);
    auto c = client();

    std::size_t received = 0;
    auto stopped_in_chunk = c.stream({server_.url("/file.bin"), {}, {}},
                                     {.on_head = {}, .on_chunk = [&](std::string_view chunk) {
                                          received += chunk.size();
                                          // Returning false from on_chunk asks the client to stop
                                          // after this chunk.
                                          return false;
                                      }});
    ASSERT_FALSE(stopped_in_chunk);
    EXPECT_EQ(stopped_in_chunk.error().kind, http::ErrorKind::Stopped);
    // At least one chunk reached the callback before the stop took effect.
    EXPECT_GT(received, 0u);

    long seen_status = 0;
    bool chunk_after_head = false;
    auto stopped_in_head =
        c.stream({server_.url("/file.bin"), {}, {}}, {.on_head =
                                                          [&](const http::Response& head) {
                                                              seen_status = head.status;
                                                              // Refusing at the head must end the request before
                                                              // any body chunk is delivered, which
                                                              // chunk_after_head checks.
                                                              return false;
                                                          },
                                                      .on_chunk =
                                                          [&](std::string_view) {
                                                              chunk_after_head = true;
                                                              return true;
                                                          }});
    ASSERT_FALSE(stopped_in_head);
    EXPECT_EQ(stopped_in_head.error().kind, http::ErrorKind::Stopped);
    EXPECT_EQ(seen_status, 200);
    EXPECT_FALSE(chunk_after_head);

    std::string partial;
    auto cut = c.stream({server_.url("/cut.bin"), {}, {}},
                        {.on_head = {}, .on_chunk = [&](std::string_view chunk) {
                             partial.append(chunk);
                             return true;
                         }});
    ASSERT_FALSE(cut);
    // The server's cut is a Transport failure, not Stopped. Since the connection had been made, it
    // does not count as unreachable.
    EXPECT_EQ(cut.error().kind, http::ErrorKind::Transport);
    EXPECT_FALSE(cut.error().unreachable());
    // Every byte received before the cut reached on_chunk in order: exactly the first 1000 bytes
    // of the body.
    EXPECT_EQ(partial, body_.substr(0, 1000));
}

// on_head returns got.empty(), which is true only if no chunk arrived before the head. A chunk
// delivered early would stop the stream and fail the ASSERT. The streamed bytes go only to the
// callback, so the returned response's body stays empty.
TEST_F(HttpClientTest, StreamedBodyArrivesWholeAfterTheHead) {
    std::string got;
    long status_at_head = 0;
    auto response =
        client().stream({server_.url("/file.bin"), {}, {}}, {.on_head =
                                                                 [&](const http::Response& head) {
                                                                     status_at_head = head.status;
                                                                     return got.empty();
                                                                 },
                                                             .on_chunk =
                                                                 [&](std::string_view chunk) {
                                                                     got.append(chunk);
                                                                     return true;
                                                                 }});
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(status_at_head, 200);
    EXPECT_EQ(got, body_);
    EXPECT_TRUE(response->body.empty());
}

TEST_F(HttpClientTest, RangeHeaderIsSentAsGivenAndTheAnswerPassedThrough) {
    // ignore_range makes the server answer as though no Range header had come. body and
    // content_range default to empty, which is what the 416 case expects.
    struct Case {
        const char* name;
        bool ignore_range = false;
        std::string range;
        long status;
        std::string body{};
        std::string content_range{};
    };
    const std::size_t n = body_.size();
    const std::vector<Case> cases = {
        {.name = "partial",
         .range = "bytes=1000-",
         .status = 206,
         .body = body_.substr(1000),
         .content_range = "bytes 1000-" + std::to_string(n - 1) + "/" + std::to_string(n)},
        {.name = "server ignores range",
         .ignore_range = true,
         .range = "bytes=1000-",
         .status = 200,
         .body = body_},
        {.name = "start at the end",
         .range = "bytes=" + std::to_string(n) + "-",
         .status = 416,
         .content_range = "bytes */" + std::to_string(n)},
    };
    auto c = client();
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // The expectation names the one request this case should send, with its Range header
        // exactly as given.
        const auto expected = server_.expect({{with_range("/file.bin", tc.range)}});
        // The switch is set in every case, so the second case's ignoring is turned off again for
        // the third.
        server_.set_ignore_range(tc.ignore_range);
        auto response = c.get({server_.url("/file.bin"), {{"Range", tc.range}}, {}});
        ASSERT_TRUE(response) << response.error().message;
        EXPECT_EQ(response->status, tc.status);
        EXPECT_EQ(response->body, tc.body);
        // value_or("") lets a missing Content-Range compare equal to an empty expected value.
        EXPECT_EQ(response->header("content-range").value_or(""), tc.content_range);
    }
}

// The 302 from /old.bin leads to /file.bin, and the expectation says the follow-up still carries
// "bytes=10-". So the answer is a 206 from offset 10, and the response records the final URL
// rather than the one asked for.
TEST_F(HttpClientTest, RedirectsAreFollowedWithTheRequestHeaders) {
    server_.add_fault("/old.bin", Fault::redirect("/file.bin", 302));
    const auto expected = server_.expect({{"/old.bin"}, {with_range("/file.bin", "bytes=10-")}});
    auto response = client().get({server_.url("/old.bin"), {{"Range", "bytes=10-"}}, {}});
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 206);
    EXPECT_EQ(response->body, body_.substr(10));
    EXPECT_EQ(response->url, server_.url("/file.bin"));
}

// A redirect to a Location with another scheme is reported as InvalidUrl; it is not followed.
TEST_F(HttpClientTest, RedirectsToOtherSchemesAreRefused) {
    server_.add_fault("/escape", Fault::redirect("file:///etc/passwd", 302));
    auto response = client().get(server_.url("/escape"));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, http::ErrorKind::InvalidUrl);
}

TEST_F(HttpClientTest, ReadTimeOutFailsAStallWhileASteadyDripCompletes) {
    // 2,000 bytes at 100 bytes every 50 ms: a second in all, far longer than the read
    // time-out, but never silent for that long.
    write("/drip.bin", body_.substr(0, 2000));
    server_.add_fault("/drip.bin", Fault::drip(100, 50ms));
    server_.add_fault("/stall.bin", Fault::stall());
    write("/stall.bin", body_);
    // total_timeout 0ms here becomes client()'s 30 s. The drip's 50 ms gaps stay well under the
    // 400 ms read time-out, while the stall's silence exceeds it.
    auto c = client({.connect_timeout = 5s, .total_timeout = 0ms, .read_timeout = 400ms});

    auto dripped = c.get(server_.url("/drip.bin"));
    ASSERT_TRUE(dripped) << dripped.error().message;
    EXPECT_EQ(dripped->body, body_.substr(0, 2000));

    auto stalled = c.get(server_.url("/stall.bin"));
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().kind, http::ErrorKind::Timeout);
    // A time-out counts as unreachable.
    EXPECT_TRUE(stalled.error().unreachable());
    // The read time-out, not the 30 s safety net, ended it.
    EXPECT_NE(stalled.error().message.find("400 ms"), std::string::npos) << stalled.error().message;
}

// 2,000 bytes at 100 bytes every 50 ms take about a second, more than three times the 300 ms total
// time-out. No single gap is long enough to trip the read time-out.
TEST_F(HttpClientTest, TotalTimeOutEndsADripThatKeepsGoing) {
    write("/drip.bin", body_.substr(0, 2000));
    server_.add_fault("/drip.bin", Fault::drip(100, 50ms));
    auto dripped = client({.total_timeout = 300ms}).get(server_.url("/drip.bin"));
    ASSERT_FALSE(dripped);
    EXPECT_EQ(dripped.error().kind, http::ErrorKind::Timeout);
}

TEST_F(HttpClientTest, ConnectionRefusedAndBadUrlsAreClassifiedAndLeaveTheClientUsable) {
    // The port has nothing accepting connections on it, so the connection is refused.
    const test_support::ClosedPort closed_port;
    const std::string closed = closed_port.base_url() + "/x";

    struct Case {
        std::string url;
        http::ErrorKind kind;
        bool unreachable = false;
    };
    // Only the refused connection is unreachable. A URL without a scheme, with an unsupported
    // scheme, without a host, or not a URL at all is InvalidUrl.
    const std::vector<Case> cases = {
        {.url = closed, .kind = http::ErrorKind::Unreachable, .unreachable = true},
        {.url = "127.0.0.1/no-scheme", .kind = http::ErrorKind::InvalidUrl},
        {.url = "ftp://127.0.0.1/file", .kind = http::ErrorKind::InvalidUrl},
        {.url = "http://", .kind = http::ErrorKind::InvalidUrl},
        {.url = "not a url", .kind = http::ErrorKind::InvalidUrl},
    };
    auto c = client({.connect_timeout = 5s});
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.url);
        auto response = c.get(tc.url);
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().kind, tc.kind);
        EXPECT_EQ(response.error().unreachable(), tc.unreachable);
        // Every failure carries a message.
        EXPECT_FALSE(response.error().message.empty());
    }
    // The same client then completes a normal request, so none of the failures above left it
    // unusable.
    auto after = c.get(server_.url("/small.txt"));
    ASSERT_TRUE(after) << after.error().message;
    EXPECT_EQ(after->body, "hello\n");
}

TEST_F(HttpClientTest, BothRequestsOfAPairRunTogetherAndEachKeepsItsOutcome) {
    // The server holds the first request until the second has arrived (or 10 s have passed):
    // only requests sent at the same time get through this without waiting.
    std::mutex mutex;
    std::condition_variable arrived;
    bool second_seen = false;
    bool first_waited_for_second = false;
    // The hook runs for each request the server receives. The request for /small.txt waits on the
    // condition variable until /small.txt.sig has been seen. wait_for with a predicate returns the
    // predicate's value, so first_waited_for_second is true only if the second request arrived
    // within the 10 s.
    server_.on_request([&](const test_support::RecordedRequest& request) {
        std::unique_lock lock(mutex);
        if (request.path == "/small.txt") {
            first_waited_for_second = arrived.wait_for(lock, 10s, [&] { return second_seen; });
        } else {
            second_seen = true;
            arrived.notify_all();
        }
    });
    auto [first, second] = client().get_both({server_.url("/small.txt"), {}, {}},
                                             {server_.url("/small.txt.sig"), {}, {}});
    // The hook is cleared before the checks, since it captures these local variables by reference.
    server_.on_request({});
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->body, "hello\n");
    ASSERT_TRUE(second) << second.error().message;
    // No .sig file was written, so the second half is a 404 answer, which still counts as a
    // response.
    EXPECT_EQ(second->status, 404);
    EXPECT_TRUE(first_waited_for_second);
}

TEST_F(HttpClientTest, AFailingHalfOfAPairDoesNotCancelTheOther) {
    server_.add_fault("/cut.bin", Fault::drop_after(10));
    write("/cut.bin", body_);
    auto c = client();
    // Both orders are tried, so the failing request is once the first and once the second of the
    // pair. The cut after 10 bytes must fail only its own half, while the other half still
    // receives all 300,000 bytes.
    for (int order = 0; order < 2; ++order) {
        SCOPED_TRACE(order);
        http::Request good{server_.url("/file.bin"), {}, {}};
        http::Request bad{server_.url("/cut.bin"), {}, {}};
        auto [a, b] = order == 0 ? c.get_both(good, bad) : c.get_both(bad, good);
        auto& ok = order == 0 ? a : b;
        auto& failed = order == 0 ? b : a;
        ASSERT_TRUE(ok) << ok.error().message;
        EXPECT_EQ(ok->body, body_);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().kind, http::ErrorKind::Transport);
    }
}

// The test server's own switches, which the install and update tests rely on.
TEST_F(HttpClientTest, ReleaseServerFaultsHitOnlyTheRequestsTheyName) {
    // Three switches are set at once. "*" answers the first request of any path with 500.
    // wrong_bytes replaces the bytes of /small.txt. set_missing_zst makes ".zst" paths answer 404
    // even though /small.txt.zst was written.
    write("/small.txt.zst", "packed");
    server_.add_fault("*", Fault::status_code(500).first(1));
    server_.add_fault("/small.txt", Fault::wrong_bytes("bad bytes"));
    server_.set_missing_zst(true);
    const auto expected =
        server_.expect({{"/file.bin"}, {"/file.bin"}, {"/small.txt"}, {"/small.txt.zst"}});
    auto c = client();
    struct Case {
        std::string path;
        http::Headers headers;
        long status;
        std::string body;
    };
    // The first /file.bin request takes the single 500, and the second gets the file. The range
    // applies to the replaced bytes: "bad bytes" from offset 4 is "bytes".
    const std::vector<Case> cases = {
        {"/file.bin", {}, 500, "fault injected by the test server\n"},
        {"/file.bin", {}, 200, body_},
        {"/small.txt", {{"Range", "bytes=4-"}}, 206, "bytes"},
        {"/small.txt.zst", {}, 404, "not found\n"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.path);
        auto response = c.get({server_.url(tc.path), tc.headers, {}});
        ASSERT_TRUE(response) << response.error().message;
        EXPECT_EQ(response->status, tc.status);
        EXPECT_EQ(response->body, tc.body);
    }
}

// Scripted servers answer what no HTTP library sends: header lines one at a time, interim
// answers without end, a connection cut right after the headers.
namespace scripts = test_support::scripts;
using test_support::ScriptedServer;

TEST_F(HttpClientTest, EveryHeaderMustArriveWithinTheReadTimeOutOfTheConnection) {
    // Each server accepts at once and then answers nothing, or keeps sending something every
    // 100 ms for 10 s, so a client whose read time-out restarted on header bytes would wait for
    // all of it. The connect time-out is far longer than the total one: a header wait counted
    // from the request's start with the connect time-out added would end at the total
    // time-out, with curl's own message, instead.
    struct Case {
        const char* name;
        ScriptedServer::Script script;
    };
    const std::vector<Case> cases = {
        {"no answer at all", scripts::send_then_wait("", 10s)},
        {"header lines trickled", scripts::trickled_headers(100ms, 100)},
        {"interim answers without end", scripts::interim_answers(100ms, 100)},
    };
    // Connect is 60 s and total is 5 s, so only the 300 ms read time-out, counted from the
    // connection, can produce the expected message.
    auto c = client({.connect_timeout = 60s, .total_timeout = 5s, .read_timeout = 300ms});
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        ScriptedServer server(tc.script);
        auto response = c.get(server.url("/blob"));
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().kind, http::ErrorKind::Timeout);
        EXPECT_EQ(response.error().message,
                  "Operation timed out: the server's answer did not arrive within 300 ms of the "
                  "connection");
        // No final headers arrived, so the failure is not in the body.
        EXPECT_FALSE(response.error().in_body);
    }
}

TEST_F(HttpClientTest, FailuresAfterTheFinalHeadersAreToldFromThoseBefore) {
    // This head promises 1000 body bytes, so any case that sends it and stops is cut inside a body
    // that is still owed.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
    struct Case {
        const char* name;
        ScriptedServer::Script script;
        http::ErrorKind kind;
        bool in_body = false;
        long status = 0;
    };
    // A failure is in_body, with its status recorded, only after a final head. A bare close and a
    // close after the 102 interim answer are both Transport failures with status 0. The same close
    // after the 200 head, or after 3 of its 1000 bytes, is in the body. Silence after the head is
    // a Timeout in the body, and a 404 head keeps its status when its body is cut.
    const std::vector<Case> cases = {
        {.name = "no answer at all",
         .script = scripts::send_then_wait("", 0ms),
         .kind = http::ErrorKind::Transport},
        {.name = "cut after an interim answer",
         .script = scripts::send_then_wait("HTTP/1.1 102 Processing\r\n\r\n", 0ms),
         .kind = http::ErrorKind::Transport},
        {.name = "cut right after the headers",
         .script = scripts::send_then_wait(head, 0ms),
         .kind = http::ErrorKind::Transport,
         .in_body = true,
         .status = 200},
        {.name = "cut inside the body",
         .script = scripts::send_then_wait(head + "abc", 0ms),
         .kind = http::ErrorKind::Transport,
         .in_body = true,
         .status = 200},
        {.name = "silent after the headers",
         .script = scripts::send_then_wait(head, 10s),
         .kind = http::ErrorKind::Timeout,
         .in_body = true,
         .status = 200},
        {.name = "an error status cut in its body",
         .script =
             scripts::send_then_wait("HTTP/1.1 404 Not Found\r\nContent-Length: 50\r\n\r\nno", 0ms),
         .kind = http::ErrorKind::Transport,
         .in_body = true,
         .status = 404},
    };
    // The 300 ms read time-out ends the "silent after the headers" case long before its 10 s are
    // up.
    auto c = client({.connect_timeout = 5s, .read_timeout = 300ms});
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        ScriptedServer server(tc.script);
        auto response = c.get(server.url("/doc"));
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().kind, tc.kind) << response.error().message;
        EXPECT_EQ(response.error().in_body, tc.in_body) << response.error().message;
        EXPECT_EQ(response.error().status, tc.status);
    }

    // Going past the cap counts as a failure inside the body of the 200 answer.
    auto capped = c.get({server_.url("/file.bin"), {}, 1000});
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error().kind, http::ErrorKind::TooLarge);
    EXPECT_TRUE(capped.error().in_body);
    EXPECT_EQ(capped.error().status, 200);
}

TEST_F(HttpClientTest, AStopEndsARequestWhetherOrNotBytesArrive) {
    // Each server would go on for a minute; the stop is asked for once it has started sending.
    struct Case {
        const char* name;
        ScriptedServer::Script script;
    };
    const std::vector<Case> cases = {
        {"header lines trickled", scripts::trickled_headers(100ms, 600)},
        {"interim answers without end", scripts::interim_answers(100ms, 600)},
        {"silent after the headers",
         scripts::send_then_wait("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", 60s)},
        {"silent before any answer", scripts::send_then_wait("", 60s)},
    };
    auto c = client({.connect_timeout = 5s, .read_timeout = 60s});
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        ScriptedServer server(tc.script);
        http::StreamHandler handler;
        // should_stop is asked while the request runs. It turns true once the scripted server has
        // accepted a connection, so the stop comes after sending has begun, whether or not any
        // byte has arrived yet.
        handler.should_stop = [&] { return server.connections() > 0; };
        const auto started = std::chrono::steady_clock::now();
        auto response = c.stream({server.url("/blob"), {}, {}}, handler);
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().kind, http::ErrorKind::Stopped) << response.error().message;
        // Ended by the stop: the server would go on for a minute, and the read time-out is a
        // minute too, so half of one tells them apart however loaded the machine is.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    }
}

}  // namespace
