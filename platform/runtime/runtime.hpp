#pragma once

// The asynchronous task runtime: a fixed pool of worker threads for command tasks, a separate
// blocking pool for CPU-heavy jobs that a task awaits, sleeping, and running two callables
// together.
//
// Thread contract:
// - spawn() and spawn_blocking() may be called from any thread, including from a task or a
//   blocking job; they never wait for the work to start.
// - A task runs on one worker thread from start to end and may block it (downloads, hashing,
//   waiting on a blocking job, sleeping). Workers are few and fixed, so a task that blocks for a
//   long time holds one of them for that time.
// - A blocking job must not wait for another blocking job: the blocking pool is fixed too and
//   could run out of threads.
// - Work must not throw. A task that throws anyway is caught and reported on standard error,
//   and its worker goes on with the next task; a blocking job's exception reaches the future.
// - Destroying a Runtime stops new work from being taken, runs everything already queued
//   (tasks spawned by that work included) and joins the threads.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace runtime {

using Work = std::move_only_function<void()>;

// A fixed set of threads taking work from one queue, oldest first.
class ThreadPool {
public:
    explicit ThreadPool(std::size_t threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void post(Work work);
    std::size_t size() const { return threads_.size(); }

private:
    void loop();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Work> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

class Runtime {
public:
    struct Options {
        std::size_t workers = 0;           // 0: the default, max(8, hardware threads)
        std::size_t blocking_threads = 0;  // 0: the default, max(2, hardware threads)
    };

    Runtime() : Runtime(Options{}) {}
    explicit Runtime(Options options);
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Starts a task on a worker thread. Nothing is returned: the task reports its own result.
    void spawn(Work task) { workers_.post(std::move(task)); }

    // Runs a job on the blocking pool; the returned future is awaited with get().
    template <typename F>
    [[nodiscard]] auto spawn_blocking(F&& job) -> std::future<std::invoke_result_t<F&>> {
        std::packaged_task<std::invoke_result_t<F&>()> packaged(std::forward<F>(job));
        auto future = packaged.get_future();
        blocking_.post([packaged = std::move(packaged)]() mutable { packaged(); });
        return future;
    }

    std::size_t worker_count() const { return workers_.size(); }
    std::size_t blocking_count() const { return blocking_.size(); }

private:
    // Blocking pool first: it is destroyed last, so queued tasks can still await jobs.
    ThreadPool blocking_;
    ThreadPool workers_;
};

// The process-wide runtime, created on first use with the default options. It is never
// destroyed: tasks still running when the process ends are abandoned, not waited for.
Runtime& instance();

// Blocks the calling thread (a task's worker) for the duration.
void sleep_for(std::chrono::nanoseconds duration);

// Runs job(i) once for every i in [0, count) on at most `threads` threads, the calling thread
// among them (0 counts as 1), each index whole on one thread and handed out in ascending order,
// and returns once every job has finished. The extra threads live only for the call. Jobs must
// not throw.
void parallel_for(std::size_t count, std::size_t threads,
                  const std::function<void(std::size_t)>& job);

// Runs both callables at the same time, `first` on the calling thread and `second` on a thread
// of its own (so it never waits for a free pool thread), and returns both results once both are
// done. An exception of either callable is rethrown after both have finished.
template <typename A, typename B>
auto join(A&& first, B&& second) -> std::pair<std::invoke_result_t<A&>, std::invoke_result_t<B&>> {
    static_assert(
        !std::is_void_v<std::invoke_result_t<A&>> && !std::is_void_v<std::invoke_result_t<B&>>,
        "join needs two callables that return values");
    auto other = std::async(std::launch::async, std::forward<B>(second));
    auto first_result = first();
    return {std::move(first_result), other.get()};
}

}  // namespace runtime
