#include "platform/runtime/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>

namespace runtime {

namespace {

std::size_t hardware_threads() {
    return std::max<std::size_t>(1, std::thread::hardware_concurrency());
}

// Keeps the worker alive when a task breaks the no-throw rule; the task's own answer is lost,
// which is the task's fault, but the pool stays at full size.
void run_guarded(Work& work) {
    try {
        work();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "runtime: a task ended with an exception: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "runtime: a task ended with an unknown exception\n");
    }
}

}  // namespace

ThreadPool::ThreadPool(std::size_t threads) {
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { loop(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (auto& thread : threads_) thread.join();
}

void ThreadPool::post(Work work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    ready_.notify_one();
}

void ThreadPool::loop() {
    for (;;) {
        Work work;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // Queued work still runs after a stop, so every task gets to answer.
            if (queue_.empty()) return;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        run_guarded(work);
    }
}

Runtime::Runtime(Options options)
    : blocking_(options.blocking_threads ? options.blocking_threads
                                         : std::max<std::size_t>(2, hardware_threads())),
      workers_(options.workers ? options.workers : std::max<std::size_t>(8, hardware_threads())) {}

Runtime& instance() {
    // Leaked on purpose: destroying it at exit would wait for a running install.
    static Runtime* const the_runtime = new Runtime();
    return *the_runtime;
}

void parallel_for(std::size_t count, std::size_t threads,
                  const std::function<void(std::size_t)>& job) {
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) job(i);
    };
    const std::size_t helpers = std::min(std::max<std::size_t>(threads, 1), count);
    std::vector<std::jthread> extra;
    extra.reserve(helpers > 0 ? helpers - 1 : 0);
    for (std::size_t t = 1; t < helpers; ++t) extra.emplace_back(work);
    work();
}

void sleep_for(std::chrono::nanoseconds duration) {
    std::this_thread::sleep_for(duration);
}

}  // namespace runtime
