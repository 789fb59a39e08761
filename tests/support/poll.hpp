#pragma once

// Waiting for something that happens on another thread or in another process: ask again every
// few milliseconds until it holds or the deadline passes.

#include <chrono>
#include <functional>
#include <thread>

namespace test_support {

// True as soon as `condition` holds; false when it still does not after `timeout`.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10),
                       std::chrono::milliseconds every = std::chrono::milliseconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(every);
    }
    return true;
}

}  // namespace test_support
