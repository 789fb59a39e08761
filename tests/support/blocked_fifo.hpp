#pragma once

// A reader that must never block on a FIFO: if it does all the same, the test fails and the
// reader is let go, so that the test ends and leaves nothing behind.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

#include <gtest/gtest.h>

namespace test_support {

// The value of `result`. Should it not come within a minute, the test fails and the FIFO at
// `fifo` is opened for writing and closed again until it comes: the reader waiting for a writer
// gets one, and then the end of the data.
template <typename T>
T get_unblocking(std::future<T>& result, const std::filesystem::path& fifo) {
    using namespace std::chrono_literals;
    if (result.wait_for(60s) == std::future_status::ready) return result.get();
    ADD_FAILURE() << "no result within a minute: blocked on " << fifo;
    while (result.wait_for(100ms) != std::future_status::ready) {
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
    }
    return result.get();
}

}  // namespace test_support
