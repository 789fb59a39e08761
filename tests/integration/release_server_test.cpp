// The test release server's expectations: which requests pass, and what a request nobody
// expected, one out of order or one that never came makes the test say.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/http/http.hpp"
#include "support/release_server.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::ExpectedStep;
using test_support::with_range;

// A request as sent: its path and its "Range" header, if any.
struct Sent {
    // An empty range sends no Range header.
    std::string path;
    std::string range = {};
};

// Each test gets its own temp folder, a release server over it and an HTTP client.
class ReleaseServerExpectations : public ::testing::Test {
protected:
    // Sends the requests one after another, each once the previous answer is in.
    void send(const std::vector<Sent>& requests) {
        for (const Sent& sent : requests) {
            http::Headers headers;
            if (!sent.range.empty()) headers.emplace_back("Range", sent.range);
            // An ASSERT failure here only leaves send; the calling test goes on.
            const auto response = client_.get({server_.url(sent.path), headers, {}});
            ASSERT_TRUE(response) << response.error().message;
        }
    }

    // Expects the steps while the requests are sent; the expectations end with the call.
    void expect_while_sending(std::vector<ExpectedStep> steps, const std::vector<Sent>& requests) {
        // The expectations last as long as this object; it is destroyed when the function returns,
        // and any differences are reported then, as one nonfatal failure.
        const auto expected = server_.expect(std::move(steps));
        send(requests);
    }

    static http::Client make_client() {
        auto made = http::Client::create({.total_timeout = 30s});
        EXPECT_TRUE(made) << made.error();
        return std::move(*made);
    }

    test_support::TempDir dir_{"zorvane-release-server"};
    test_support::ReleaseServer server_{dir_.path()};
    // Members are built in declaration order, so dir_ exists before server_ takes its path, and
    // the client is built last.
    http::Client client_ = make_client();
};

TEST_F(ReleaseServerExpectations, RequestsAsExpectedPassAndOthersFailWithTheirPaths) {
    struct Case {
        const char* name;
        std::vector<ExpectedStep> steps;
        std::vector<Sent> sent;
        std::string failure;  // a line of the failure message; empty: passes
    };
    // A step is a set of paths that may come in any order, a path listed twice is expected twice,
    // and the steps must come one after another.
    const std::vector<Case> cases = {
        {"steps in order", {{"/a"}, {"/b"}}, {{"/a"}, {"/b"}}, ""},
        {"a step in any order", {{"/a", "/b"}, {"/c"}}, {{"/b"}, {"/a"}, {"/c"}}, ""},
        {"a path twice in a step", {{"/a", "/a"}}, {{"/a"}, {"/a"}}, ""},
        {"the expected Range", {{with_range("/a", "bytes=2-")}}, {{"/a", "bytes=2-"}}, ""},
        {"a step out of order",
         {{"/a"}, {"/b"}},
         {{"/b"}, {"/a"}},
         "requested out of order: /b (before /a)"},
        {"one more than expected",
         {{"/a"}},
         {{"/a"}, {"/a"}},
         "requested, not expected: /a (expected then: nothing more)"},
        {"a path nobody expected",
         {{"/a"}, {"/b"}},
         {{"/c"}, {"/a"}, {"/b"}},
         "requested, not expected: /c (expected then: /a)"},
        {"any request where none is expected",
         {},
         {{"/a"}},
         "requested, not expected: /a (expected then: nothing more)"},
        {"another Range",
         {{with_range("/a", "bytes=2-")}},
         {{"/a", "bytes=3-"}},
         "requested, not expected: /a [Range: bytes=3-] (expected then: /a [Range: bytes=2-])"},
        {"a step that never came",
         {{"/a"}, {"/b", "/c"}},
         {{"/a"}, {"/c"}},
         "expected, not requested: /b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.failure.empty()) {
            expect_while_sending(c.steps, c.sent);
        } else {
            // Passes only if exactly one nonfatal failure occurs and its message contains the
            // given line.
            EXPECT_NONFATAL_FAILURE(expect_while_sending(c.steps, c.sent), c.failure);
        }
    }
}

TEST_F(ReleaseServerExpectations, RequestsOfAStepMayArriveTogether) {
    // Both requests of the first step go out together, which a step allows.
    const auto expected = server_.expect({{"/manifest", "/signature"}, {"/blob"}});
    auto [first, second] =
        client_.get_both({server_.url("/manifest"), {}, {}}, {server_.url("/signature"), {}, {}});
    ASSERT_TRUE(first && second);
    send({{"/blob"}});
}

TEST_F(ReleaseServerExpectations, FailureNamesEveryDifferenceAtTheLineOfTheExpectation) {
    ::testing::TestPartResultArray failures;
    int line = 0;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        // The failure must be reported at the line where the expectation is made, not inside the
        // server's code.
        line = __LINE__ + 1;
        const auto expected = server_.expect({{"/a"}, {"/b", "/c"}, {"/d"}});
        // Traced: /b comes before step /a is done, so it is out of order; /x comes while /a is
        // expected; /a and /c follow; /d never comes.
        send({{"/b"}, {"/x"}, {"/a"}, {"/c"}});
    }
    // All differences come together in one failure message.
    ASSERT_EQ(failures.size(), 1);
    const auto& failure = failures.GetTestPartResult(0);
    EXPECT_TRUE(failure.nonfatally_failed());
    EXPECT_STREQ(failure.file_name(), __FILE__);
    EXPECT_EQ(failure.line_number(), line);
    EXPECT_EQ(std::string(failure.message()),
              "Failed\n"
              "the release server's requests differ from the expected ones:\n"
              "  expected, not requested: /d\n"
              "  requested, not expected: /x (expected then: /a)\n"
              "  requested out of order: /b (before /a)\n"
              "  in the order of arrival: /b, /x, /a, /c");
}

// Without an active expectation, requests are served and recorded, and never fail the test.
TEST_F(ReleaseServerExpectations, WithoutExpectationsEveryRequestIsOnlyRecorded) {
    send({{"/a"}});
    {
        const auto expected = server_.expect({{"/b"}});
        send({{"/b"}});
    }
    send({{"/c"}, {"/a"}});
    // The record keeps every request in order, including those made outside the expectation.
    EXPECT_EQ(server_.requested_paths(), (std::vector<std::string>{"/a", "/b", "/c", "/a"}));
}

}  // namespace
