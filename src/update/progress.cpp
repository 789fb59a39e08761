/*
 * Builds "install-progress" events: percent() caps the percentage, emit() builds one event and
 * calls the callback, and ByteProgress sums download deltas atomically and sends an event at most
 * once per interval.
 */
#include "src/update/progress.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace update {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

}  // namespace

std::string_view to_string(ProgressPhase phase) {
    switch (phase) {
        case ProgressPhase::Downloading:
            return "downloading";
        case ProgressPhase::Installing:
            return "installing";
    }
    // Reached only for a value outside the enum's cases.
    return "downloading";
}

void to_json(nlohmann::ordered_json& out, const ProgressEvent& event) {
    out = nlohmann::ordered_json{
        {"doneBytes", event.done_bytes},   {"totalBytes", event.total_bytes},
        {"percent", event.percent},        {"current", event.current},
        {"phase", to_string(event.phase)},
    };
}

std::uint8_t percent(std::uint64_t done, std::uint64_t total) {
    if (total == 0) return 100;
    // Saturates instead of overflowing; e.g. done 5, total 20 gives 500 / 20 = 25.
    const std::uint64_t scaled = done > kMax / 100 ? kMax : done * 100;
    return static_cast<std::uint8_t>(std::min<std::uint64_t>(scaled / total, 100));
}

void emit(const ProgressCallback& callback, std::uint64_t done, std::uint64_t total,
          std::string_view current, ProgressPhase phase) {
    callback(ProgressEvent{done, total, percent(done, total), std::string(current), phase});
}

ByteProgress::ByteProgress(const ProgressCallback& callback, std::uint64_t total,
                           std::function<Clock::time_point()> now)
    : callback_(callback), total_(total), now_(std::move(now)), last_emit_(now_()) {}

void ByteProgress::add(std::int64_t delta) {
    // Unsigned wrap-around is two's-complement addition, so a negative delta subtracts.
    const std::uint64_t step = static_cast<std::uint64_t>(delta);
    // fetch_add returns the old count, so adding step again gives this call's total.
    const std::uint64_t done = done_.fetch_add(step) + step;
    {
        std::lock_guard lock(mutex_);
        const Clock::time_point now = now_();
        // The bytes stay counted; only the event is skipped.
        if (now - last_emit_ < kInterval) return;
        last_emit_ = now;
    }
    emit(callback_, done, total_, current_, ProgressPhase::Downloading);
}

}  // namespace update
