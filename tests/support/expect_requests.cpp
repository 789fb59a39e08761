/*
 * Compares the paths a ReleaseServer recorded with an expected list as multisets. Both lists are
 * sorted, so equal lists pass in any order. On a mismatch, two sorted set differences give the
 * paths that were missing and the ones nobody expected.
 */
#include "support/expect_requests.hpp"

#include <algorithm>
#include <iterator>

namespace test_support {

::testing::AssertionResult requested_exactly(const ReleaseServer& server,
                                             std::vector<std::string> expected) {
    std::vector<std::string> seen = server.requested_paths();
    std::ranges::sort(seen);
    std::ranges::sort(expected);
    if (seen == expected) return ::testing::AssertionSuccess();
    std::vector<std::string> missing;
    std::vector<std::string> unexpected;
    // Set difference keeps counts: a path expected twice but requested once is listed once as
    // missing.
    std::ranges::set_difference(expected, seen, std::back_inserter(missing));
    std::ranges::set_difference(seen, expected, std::back_inserter(unexpected));
    auto result = ::testing::AssertionFailure();
    result << "requests differ from the expected ones.";
    for (const auto& path : missing) result << "\n  expected, not requested: " << path;
    for (const auto& path : unexpected) result << "\n  requested, not expected: " << path;
    return result;
}

}  // namespace test_support
