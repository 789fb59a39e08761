#pragma once

// The first start of a new version: start the game, and when the installed version has not yet
// proved itself, watch the child for a while. A survivor becomes the last-good version; a game
// that is gone early brings the launcher window back and, when the retained previous tree is
// intact, rolls the executable tree and the installed state back to it.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/util/result.hpp"
#include "src/config.hpp"

namespace game {

// The answer of launch_and_watch.
struct LaunchOutcome {
    std::uint32_t pid = 0;
    bool watched = false;                       // the watch ran (a fresh version)
    std::optional<std::string> rolled_back_to;  // the version a rollback restored
    std::optional<std::string> detail;          // one line for the page after a failed start
};

// {"pid":..,"watched":..,"rolledBackTo":..,"detail":..}, keys in that order, all present.
nlohmann::ordered_json to_json(const LaunchOutcome& outcome);

inline constexpr std::chrono::nanoseconds kProbeStep{500'000'000};
inline constexpr std::chrono::nanoseconds kWatchLength = std::chrono::seconds(12);

struct WatchTiming {
    std::chrono::nanoseconds step = kProbeStep;
    std::chrono::nanoseconds length = kWatchLength;
    // Sleeps for the step; empty means runtime::sleep_for (blocks the task's worker thread).
    std::function<void(std::chrono::nanoseconds)> sleep;
    // The time a rollback records for the release it holds back, and that a hold dated ahead of
    // it is written back to.
    config::UnixClock clock{};
};

// The launcher window "main". Operations are fire-and-forget: a failure, or no window at all,
// is the implementation's to ignore.
class MainWindow {
public:
    virtual ~MainWindow() = default;
    virtual void minimize() = 0;
    virtual void unminimize() = 0;
    virtual void show() = 0;
    virtual void focus() = 0;
};

// Whether a started child is still there. First its exit status is collected without waiting;
// once collected, the process is gone for good and is never asked about again (its id may
// already belong to another process). Otherwise signal 0 decides: success or EPERM is alive.
// Signal 0 alone would call an exited but uncollected child alive.
class ChildProbe {
public:
    explicit ChildProbe(std::uint32_t pid) : pid_(static_cast<pid_t>(pid)) {}
    bool alive();

private:
    pid_t pid_;
    bool collected_ = false;
};

// The watch itself: sleep a step, add the step to the elapsed time, probe; leave as soon as a
// probe says gone, or when the elapsed time reaches the length. Then one final probe decides.
// Time is counted by the steps, not read from a clock, so a 500 ms step over 12 s always makes
// 24 loop probes for a survivor.
bool survives_watch(const std::function<bool()>& alive, const WatchTiming& timing);

// Starts the game with launch_game and minimises the window; watches the child when the
// installed version is fresh (recorded, and not the last-good one). A rollback
// (game::roll_back_release) holds the update pipeline's install lock, and holds back the release
// it rolled back from (config::HeldRelease); a rollback cut short is finished first, under the
// same lock. Before the start, a hold dated ahead of the clock is written back to now when the
// lock can be had without waiting (config::writes_since_back). Blocks the calling thread (a
// runtime task) for the watch.
[[nodiscard]] Result<LaunchOutcome> launch_and_watch(const std::vector<std::string>& args,
                                                     MainWindow& window,
                                                     const WatchTiming& timing = {});

}  // namespace game
