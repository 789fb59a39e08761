#pragma once

// Install progress: the "install-progress" event and the throttled byte counter of downloads.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace update {

// The name of the event that carries a ProgressEvent to the page.
inline constexpr std::string_view kProgressEvent = "install-progress";

// Which part of a run an event belongs to: blobs being fetched, or the steps after (and the
// verification step of a repair).
enum class ProgressPhase { Downloading, Installing };

// The wire text: "downloading" or "installing".
std::string_view to_string(ProgressPhase phase);

// The payload of "install-progress". JSON keys in declaration order.
struct ProgressEvent {
    std::uint64_t done_bytes = 0;
    std::uint64_t total_bytes = 0;
    std::uint8_t percent = 0;
    std::string current;  // the manifest path being fetched, or the step's text
    ProgressPhase phase = ProgressPhase::Downloading;

    bool operator==(const ProgressEvent&) const = default;
};

void to_json(nlohmann::ordered_json& out, const ProgressEvent& event);

// Called for every event of a run, from the run's thread; must not block.
using ProgressCallback = std::function<void(const ProgressEvent&)>;

// 100 when total is 0; otherwise done * 100 / total rounded down (the product saturating), at
// most 100.
std::uint8_t percent(std::uint64_t done, std::uint64_t total);

// Builds one event with the percentage rule and calls the callback with it.
void emit(const ProgressCallback& callback, std::uint64_t done, std::uint64_t total,
          std::string_view current, ProgressPhase phase);

// Turns the byte deltas of the blob transfer into "downloading" events, at most one per 100 ms
// counted from the previous one of this kind (or from construction). add() may be called from any
// thread; set_current() must not race with add() (the run calls it between blobs).
class ByteProgress {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kInterval{100};

    ByteProgress(const ProgressCallback& callback, std::uint64_t total,
                 std::function<Clock::time_point()> now = &Clock::now);

    void set_current(std::string path) { current_ = std::move(path); }
    // Adds the delta (two's complement, so a negative one takes bytes back) and sends an event
    // when the interval has passed; the callback runs outside the lock.
    void add(std::int64_t delta);
    std::uint64_t done() const { return done_.load(); }
    std::uint64_t total() const { return total_; }

private:
    const ProgressCallback& callback_;
    const std::uint64_t total_;
    std::function<Clock::time_point()> now_;
    std::atomic<std::uint64_t> done_{0};
    std::mutex mutex_;
    Clock::time_point last_emit_;
    std::string current_;
};

}  // namespace update
