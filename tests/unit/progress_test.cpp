// Install progress: the percentage rule, the event's JSON form and the 100 ms limit of byte
// events, driven by a hand-moved clock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "src/update/progress.hpp"

namespace {

using namespace std::chrono_literals;
using update::ByteProgress;
using update::ProgressEvent;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(ProgressPercent, FollowsTheRoundedDownCappedRule) {
    struct Case {
        std::uint64_t done, total;
        std::uint8_t expected;
    };
    const Case cases[] = {
        {0, 0, 100},      // nothing to fetch counts as complete
        {7, 0, 100},      //
        {0, 200, 0},      //
        {50, 200, 25},    //
        {199, 200, 99},   // rounded down
        {200, 200, 100},  //
        {250, 200, 100},  // a missing ".zst" counted again through the raw blob
        {kMax, 1, 100},   // the product saturates instead of wrapping
    };
    for (const auto& c : cases) {
        EXPECT_EQ(update::percent(c.done, c.total), c.expected) << c.done << " of " << c.total;
    }
}

TEST(ProgressEvent, IsWrittenWithItsKeysInOrder) {
    std::vector<ProgressEvent> events;
    update::ProgressCallback record = [&](const ProgressEvent& e) { events.push_back(e); };
    update::emit(record, 50, 200, "data/a.pak", update::ProgressPhase::Downloading);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(nlohmann::ordered_json(events[0]).dump(),
              R"({"doneBytes":50,"totalBytes":200,"percent":25,"current":"data/a.pak",)"
              R"("phase":"downloading"})");
}

TEST(ProgressPhase, EachValueHasItsWireText) {
    EXPECT_EQ(update::to_string(update::ProgressPhase::Downloading), "downloading");
    EXPECT_EQ(update::to_string(update::ProgressPhase::Installing), "installing");
}

// A clock the test moves by hand, and a recorder of the events it causes.
class ByteEvents : public testing::Test {
protected:
    ByteProgress::Clock::time_point now_ = ByteProgress::Clock::time_point{} + 1h;
    std::vector<ProgressEvent> events_;
    update::ProgressCallback record_ = [this](const ProgressEvent& e) { events_.push_back(e); };

    ByteProgress make(std::uint64_t total) {
        return ByteProgress(record_, total, [this] { return now_; });
    }
};

TEST_F(ByteEvents, GoOutAtMostOncePerIntervalAndCarryEveryDelta) {
    ByteProgress progress = make(1000);
    progress.set_current("data/a.pak");
    const auto start = now_;

    // Within 100 ms of the state's creation nothing goes out, but every byte counts.
    for (auto at : {10ms, 50ms}) {
        now_ = start + at;
        progress.add(10);
    }
    now_ = start + 100ms - 1ns;
    progress.add(10);
    EXPECT_TRUE(events_.empty());

    // Exactly 100 ms is enough.
    now_ = start + 100ms;
    progress.add(10);
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0],
              (ProgressEvent{40, 1000, 4, "data/a.pak", update::ProgressPhase::Downloading}));

    // The limit counts from that event, not from the last delta.
    now_ = start + 199ms;
    progress.add(60);
    EXPECT_EQ(events_.size(), 1u);
    now_ = start + 200ms;
    progress.add(0);
    ASSERT_EQ(events_.size(), 2u);
    EXPECT_EQ(events_[1].done_bytes, 100u);
    EXPECT_EQ(events_[1].percent, 10);
    EXPECT_EQ(progress.done(), 100u);
}

TEST_F(ByteEvents, NegativeDeltaTakesBytesBack) {
    ByteProgress progress = make(500);
    progress.set_current("blob");
    now_ += 100ms;
    progress.add(300);  // a kept partial file
    now_ += 100ms;
    progress.add(-300);  // the server ignored the range: start again from 0
    now_ += 100ms;
    progress.add(20);
    ASSERT_EQ(events_.size(), 3u);
    EXPECT_EQ(events_[0].done_bytes, 300u);
    EXPECT_EQ(events_[1].done_bytes, 0u);
    EXPECT_EQ(events_[2].done_bytes, 20u);
}

TEST_F(ByteEvents, NameTheBlobBeingFetched) {
    ByteProgress progress = make(100);
    progress.set_current("first");
    now_ += 100ms;
    progress.add(1);
    progress.set_current("second");
    now_ += 100ms;
    progress.add(1);
    ASSERT_EQ(events_.size(), 2u);
    EXPECT_EQ(events_[0].current, "first");
    EXPECT_EQ(events_[1].current, "second");
}

TEST(ByteProgressThreads, LosesNoDeltaAddedFromSeveralThreads) {
    std::mutex mutex;
    std::vector<std::uint64_t> seen;
    update::ProgressCallback record = [&](const ProgressEvent& e) {
        std::lock_guard lock(mutex);
        seen.push_back(e.done_bytes);
    };
    ByteProgress progress(record, 0);
    constexpr int kThreads = 4;
    constexpr int kAdds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kAdds; ++i) progress.add(3);
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(progress.done(), std::uint64_t{3} * kThreads * kAdds);
    for (std::uint64_t done : seen) EXPECT_LE(done, progress.done());
}

}  // namespace
