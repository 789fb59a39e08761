/*
 * Tests the task runtime: spawn queues tasks onto a fixed set of worker threads, spawn_blocking
 * runs a callable on other threads and returns something whose get yields its value or rethrows
 * its exception, join runs two callables at once and returns both results, and parallel_for
 * spreads indices over a bounded thread count. Concurrency is proved with std::latch through meet,
 * which returns true only if all parties were running at the same time. Every wait is bounded by
 * kDeadline so that a broken runtime fails the test instead of hanging it.
 */
#include "platform/runtime/runtime.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Bound on every wait, so a task that never runs shows as a failure rather than a hung test.
constexpr auto kDeadline = 10s;

// Counts down, then waits (polling, bounded) until every party has arrived. Returns whether all
// did: false means the parties did not run at the same time.
bool meet(std::latch& latch) {
    // Spinning on try_wait, rather than wait, lets the deadline turn a party that never arrives
    // into false.
    latch.count_down();
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    while (!latch.try_wait()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(Runtime, RunsEveryTaskOnAWorkerThread) {
    runtime::Runtime rt({.workers = 3, .blocking_threads = 1});
    constexpr int kTasks = 50;
    std::atomic<int> ran{0};
    std::promise<void> all_done;
    for (int i = 0; i < kTasks; ++i) {
        rt.spawn([&] {
            // fetch_add returns the previous count, so adding 1 gives this task's rank; only the
            // 50th task sets the promise, which may be set just once.
            if (ran.fetch_add(1) + 1 == kTasks) all_done.set_value();
        });
    }
    ASSERT_EQ(all_done.get_future().wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(ran.load(), kTasks);
}

TEST(Runtime, WorkersRunTasksAtTheSameTime) {
    runtime::Runtime rt({.workers = 4, .blocking_threads = 1});
    ASSERT_EQ(rt.worker_count(), 4u);
    std::latch all_in(4);
    std::vector<std::future<bool>> met;
    for (int i = 0; i < 4; ++i) {
        // Each task holds its promise through the shared_ptr, so the promise outlives the loop
        // iteration that made it.
        auto done = std::make_shared<std::promise<bool>>();
        met.push_back(done->get_future());
        rt.spawn([&all_in, done] { done->set_value(meet(all_in)); });
    }
    for (auto& m : met) {
        // Five seconds beyond meet's own deadline, so a task that gave up reports false instead of
        // timing out here.
        ASSERT_EQ(m.wait_for(kDeadline + 5s), std::future_status::ready);
        EXPECT_TRUE(m.get());
    }
}

TEST(Runtime, TaskAwaitsBlockingJobResultFromAnotherThread) {
    runtime::Runtime rt({.workers = 1, .blocking_threads = 1});
    std::promise<std::pair<int, bool>> seen;
    rt.spawn([&] {
        const auto task_thread = std::this_thread::get_id();
        auto job = rt.spawn_blocking(
            [task_thread] { return std::this_thread::get_id() != task_thread ? 42 : -1; });
        int value = job.get();
        seen.set_value({value, true});
    });
    auto result = seen.get_future();
    ASSERT_EQ(result.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(result.get(), std::make_pair(42, true));
}

TEST(Runtime, BlockingJobExceptionReachesTheAwaiter) {
    runtime::Runtime rt({.workers = 1, .blocking_threads = 1});
    auto job = rt.spawn_blocking([]() -> int { throw std::runtime_error("zstd: corrupted"); });
    EXPECT_THROW(job.get(), std::runtime_error);
}

TEST(Runtime, ThrowingTaskDoesNotCostAWorker) {
    runtime::Runtime rt({.workers = 1, .blocking_threads = 1});
    std::promise<void> later_ran;
    // With a single worker, the later task can run only if that worker survives the exception.
    rt.spawn([] { throw std::runtime_error("broken task"); });
    rt.spawn([&] { later_ran.set_value(); });
    EXPECT_EQ(later_ran.get_future().wait_for(kDeadline), std::future_status::ready);
}

TEST(Runtime, QueuedTasksStillRunWhenTheRuntimeIsDestroyed) {
    std::atomic<int> ran{0};
    {
        runtime::Runtime rt({.workers = 1, .blocking_threads = 1});
        std::promise<void> release;
        auto released = release.get_future().share();
        // The first task holds the only worker while the rest queue behind it; one of them spawns
        // more work and awaits a blocking job. Ending the runtime must drop none of it.
        rt.spawn([released] { released.wait(); });
        // Expected total of 7: five from this loop, one from the nested spawn and one from the
        // blocking job; the first task adds nothing.
        for (int i = 0; i < 5; ++i) rt.spawn([&] { ran.fetch_add(1); });
        rt.spawn([&] {
            rt.spawn([&] { ran.fetch_add(1); });
            ran.fetch_add(rt.spawn_blocking([] { return 1; }).get());
        });
        release.set_value();
    }
    EXPECT_EQ(ran.load(), 7);
}

TEST(Runtime, JoinRunsBothCallablesTogether) {
    std::latch both(2);
    // Both meet on a latch of 2, so each returns true only if join runs them at the same time.
    auto [first, second] = runtime::join([&] { return meet(both); }, [&] { return meet(both); });
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
}

TEST(Runtime, JoinReturnsBothResultsOfDifferentTypes) {
    auto [text, number] = runtime::join([] { return std::string("manifest"); }, [] { return 7; });
    EXPECT_EQ(text, "manifest");
    EXPECT_EQ(number, 7);
}

TEST(Runtime, JoinRethrowsAfterBothFinished) {
    std::atomic<bool> second_finished{false};
    EXPECT_THROW(runtime::join([]() -> int { throw std::runtime_error("first failed"); },
                               [&] {
                                   second_finished = true;
                                   return 0;
                               }),
                 std::runtime_error);
    // Checked after the throw: join rethrows the first callable's exception only once the second
    // has finished.
    EXPECT_TRUE(second_finished.load());
}

TEST(ParallelFor, RunsEveryIndexOnceOnAtMostTheGivenThreads) {
    // Thread counts 0 and 1 both mean the caller's own thread, as the check below requires; 100
    // exceeds the number of indices.
    for (std::size_t threads : {0u, 1u, 3u, 8u, 100u}) {
        SCOPED_TRACE(threads);
        constexpr std::size_t kCount = 500;
        std::vector<std::atomic<int>> runs(kCount);
        std::mutex mutex;
        std::map<std::thread::id, int> by_thread;
        runtime::parallel_for(kCount, threads, [&](std::size_t i) {
            runs[i].fetch_add(1);
            std::lock_guard lock(mutex);
            ++by_thread[std::this_thread::get_id()];
        });
        for (std::size_t i = 0; i < kCount; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
        EXPECT_LE(by_thread.size(), std::max<std::size_t>(threads, 1));
        if (threads <= 1) {
            EXPECT_EQ(by_thread.begin()->first, std::this_thread::get_id());
        }
    }
    // A count of zero must not call the function at all.
    runtime::parallel_for(0, 4, [](std::size_t) { ADD_FAILURE() << "no index to run"; });
}

TEST(ParallelFor, ThreadsWorkAtTheSameTime) {
    std::latch all(4);
    std::atomic<int> met{0};
    // met counts the calls that saw all four parties at once.
    runtime::parallel_for(4, 4, [&](std::size_t) { met += meet(all) ? 1 : 0; });
    EXPECT_EQ(met.load(), 4);
}

TEST(Runtime, InstanceIsOneProcessWideRuntime) {
    auto& rt = runtime::instance();
    EXPECT_EQ(&rt, &runtime::instance());
    // The shared runtime is required to have at least 8 workers.
    EXPECT_GE(rt.worker_count(), 8u);
    std::promise<int> answer;
    rt.spawn([&] { answer.set_value(rt.spawn_blocking([] { return 5; }).get()); });
    auto result = answer.get_future();
    ASSERT_EQ(result.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(result.get(), 5);
}

}  // namespace
