// The release server's expectations (support/release_server.hpp): apart from the server, so that
// the demo's server program builds without GoogleTest.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include "support/release_server.hpp"

namespace test_support {

namespace {

// An expectation without a range matches any Range header on its path. One with a range, even an
// empty one, must equal the recorded header exactly, so an empty range requires a request that has
// no Range.
bool matches(const ExpectedRequest& expected, const RecordedRequest& request) {
    return expected.path == request.path && (!expected.range || *expected.range == request.range);
}

std::string describe(const ExpectedRequest& expected) {
    if (!expected.range) return expected.path;
    if (expected.range->empty()) return expected.path + " [no Range]";
    return expected.path + " [Range: " + *expected.range + "]";
}

std::string describe(const RecordedRequest& request) {
    if (request.range.empty()) return request.path;
    return request.path + " [Range: " + request.range + "]";
}

template <typename T>
std::string list(const std::vector<T>& items) {
    std::string out;
    // Items are joined with ", ". An empty vector gives an empty string, which is why close writes
    // "none" itself.
    for (const auto& item : items) out += (out.empty() ? "" : ", ") + describe(item);
    return out;
}

// Takes from the step the expectation that the request meets, one that names its Range first.
bool take(ExpectedStep& step, const RecordedRequest& request) {
    // Expectations that name a Range are tried first, so a ranged request does not use up a looser
    // entry for the same path that a later plain request needs. For example, with step {a, a
    // [Range: 0-9]}, a request for a with Range 0-9 takes the second entry and leaves a for the
    // plain request.
    auto found = std::ranges::find_if(
        step, [&](const ExpectedRequest& e) { return e.range && matches(e, request); });
    if (found == step.end()) {
        found = std::ranges::find_if(step,
                                     [&](const ExpectedRequest& e) { return matches(e, request); });
    }
    if (found == step.end()) return false;
    step.erase(found);
    return true;
}

}  // namespace

// What each step still expects and what went wrong so far. Fed on the server's threads and
// closed on the test's, with a mutex of its own, as it may outlive the server.
struct ExpectedRequests::State {
    std::mutex mutex;
    std::vector<ExpectedStep> steps;
    std::size_t current = 0;  // the first step not yet complete
    std::vector<RecordedRequest> arrived;
    std::vector<std::string> unexpected;
    std::vector<std::string> out_of_order;
    bool open = true;

    // Moving past empty steps keeps current on a step with something left, and both note and close
    // start there. expect calls this too, since a step may be given empty.
    void skip_complete_steps() {
        while (current < steps.size() && steps[current].empty()) ++current;
    }

    void note(const RecordedRequest& request) {
        std::lock_guard lock(mutex);
        if (!open) return;
        arrived.push_back(request);
        // A request that the current step expects is in order. When it empties that step, current
        // moves to the next unfinished one.
        if (current < steps.size() && take(steps[current], request)) {
            skip_complete_steps();
            return;
        }
        // A request that belongs to a later step is taken from that step, so it will not be
        // reported missing. It is still recorded as out of order, along with what the current step
        // was waiting for.
        for (std::size_t later = current + 1; later < steps.size(); ++later) {
            if (take(steps[later], request)) {
                out_of_order.push_back(describe(request) + " (before " + list(steps[current]) +
                                       ")");
                return;
            }
        }
        unexpected.push_back(describe(request) + " (expected then: " +
                             (current < steps.size() ? list(steps[current]) : "nothing more") +
                             ")");
    }

    // Stops matching; the failure message, or nothing when every request came as expected.
    std::optional<std::string> close() {
        std::lock_guard lock(mutex);
        // Once closed, notes still arriving from the server's threads are ignored, so requests
        // after the check do not count.
        open = false;
        std::vector<ExpectedRequest> missing;
        for (std::size_t step = current; step < steps.size(); ++step) {
            missing.insert(missing.end(), steps[step].begin(), steps[step].end());
        }
        if (missing.empty() && unexpected.empty() && out_of_order.empty()) return std::nullopt;
        std::string message = "the release server's requests differ from the expected ones:";
        for (const auto& request : missing) {
            message += "\n  expected, not requested: " + describe(request);
        }
        for (const auto& line : unexpected) message += "\n  requested, not expected: " + line;
        for (const auto& line : out_of_order) message += "\n  requested out of order: " + line;
        message += "\n  in the order of arrival: " + (arrived.empty() ? "none" : list(arrived));
        return message;
    }
};

ExpectedRequest with_range(std::string path, std::string range) {
    ExpectedRequest expected(std::move(path));
    expected.range = std::move(range);
    return expected;
}

ExpectedRequests::ExpectedRequests(std::shared_ptr<State> state, std::source_location where)
    : state_(std::move(state)), where_(where) {}

ExpectedRequests::~ExpectedRequests() {
    // The failure is reported at the place where expect was called, and only when close returns a
    // message.
    if (auto failure = state_->close()) {
        ADD_FAILURE_AT(where_.file_name(), static_cast<int>(where_.line())) << *failure;
    }
}

ExpectedRequests ReleaseServer::expect(std::vector<ExpectedStep> steps,
                                       std::source_location where) {
    auto state = std::make_shared<ExpectedRequests::State>();
    state->steps = std::move(steps);
    state->skip_complete_steps();
    // The callback shares the state, so the server may keep calling note after the
    // ExpectedRequests object is gone. The closed state then ignores those calls.
    check_requests_with([state](const RecordedRequest& request) { state->note(request); });
    return ExpectedRequests(std::move(state), where);
}

}  // namespace test_support
