#include "src/game/watch.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "platform/os/os.hpp"
#include "platform/os/process.hpp"
#include "platform/runtime/runtime.hpp"
#include "src/config.hpp"
#include "src/game/launch.hpp"
#include "src/game/locations.hpp"
#include "src/game/rollback.hpp"
#include "src/install/lock.hpp"

namespace game {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kClosedImmediately =
    "The game closed immediately after starting. REPAIR will re-check every file.";

LaunchOutcome closed_immediately(std::uint32_t pid) {
    return {pid, true, std::nullopt, std::string(kClosedImmediately)};
}

// After a failed first start: the tree and the installed state go back to the retained version
// when there is one that can be trusted and the game is not running after all.
[[nodiscard]] Result<LaunchOutcome> roll_back(std::uint32_t pid, const std::string& failed_version,
                                              const config::UnixClock& clock) {
    const fs::path root = TRY(install_root());
    // No install run, in this process or another, may swap trees or rewrite the state underneath
    // the rollback.
    const install::RootLock lock = TRY(install::lock_install_root(root));
    const std::optional<std::string> restored =
        TRY(roll_back_release(root, failed_version, config::now_by(clock)));
    if (!restored) return closed_immediately(pid);
    return LaunchOutcome{
        pid, true, restored,
        fmt::format("Zorvane {} did not start, so {} was restored. Press PLAY to try again.",
                    failed_version, *restored)};
}

// A rollback cut short is finished before anything reads the installed state, so that the game
// started is the restored release's.
[[nodiscard]] Status finish_rollback_first(const fs::path& root) {
    if (!rollback_pending(root)) return {};
    const install::RootLock lock = TRY(install::lock_install_root(root));
    return finish_interrupted_rollback(root);
}

// A hold dated ahead of the clock is written back to now, so that it runs out a day or a week
// from now and not from a time to come. Only when the install root's lock is free at once: PLAY
// never waits for an install, and otherwise a later locking command writes it. The lock is let go
// before the game starts.
void hold_from_now(const fs::path& root, std::int64_t now) {
    const auto due = [&]() -> std::optional<config::HeldRelease> {
        std::optional<config::HeldRelease> held = config::held_release(root);
        if (!held || !config::writes_since_back(*held, now)) return std::nullopt;
        return held;
    };
    if (!due()) return;  // nothing to write: no lock is taken, no lock file made
    const Result<std::optional<install::RootLock>> lock = install::try_lock_install_root(root);
    if (!lock || !*lock || rollback_pending(root)) return;
    if (std::optional<config::HeldRelease> held = due()) {
        held->since = static_cast<std::uint64_t>(now);
        (void)config::hold_release(root, *held);  // else a later locking command does it
    }
}

}  // namespace

nlohmann::ordered_json to_json(const LaunchOutcome& outcome) {
    const auto text_or_null = [](const std::optional<std::string>& text) {
        return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["pid"] = outcome.pid;
    out["watched"] = outcome.watched;
    out["rolledBackTo"] = text_or_null(outcome.rolled_back_to);
    out["detail"] = text_or_null(outcome.detail);
    return out;
}

bool ChildProbe::alive() {
    if (collected_) return false;
    int status = 0;
    pid_t reaped = -1;
    do {
        reaped = ::waitpid(pid_, &status, WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    if (reaped == pid_) {
        collected_ = true;
        return false;
    }
    return ::kill(pid_, 0) == 0 || errno == EPERM;
}

bool survives_watch(const std::function<bool()>& alive, const WatchTiming& timing) {
    const auto sleep = timing.sleep ? timing.sleep : runtime::sleep_for;
    std::chrono::nanoseconds elapsed{0};
    do {
        sleep(timing.step);
        elapsed += timing.step;
        if (!alive()) break;
    } while (elapsed < timing.length);
    return alive();
}

[[nodiscard]] Result<LaunchOutcome> launch_and_watch(const std::vector<std::string>& args,
                                                     MainWindow& window,
                                                     const WatchTiming& timing) {
    const fs::path root = TRY(install_root());
    TRY(finish_rollback_first(root));
    hold_from_now(root, config::now_by(timing.clock));
    const std::optional<std::string> version = config::installed_version(root);
    const bool fresh = version && config::last_good_version(root) != version;

    const std::uint32_t pid = TRY(launch_game(args));
    window.minimize();

    if (!fresh) {
        os::collect_when_done(static_cast<pid_t>(pid));
        return LaunchOutcome{pid, false, std::nullopt, std::nullopt};
    }

    ChildProbe probe(pid);
    if (survives_watch([&] { return probe.alive(); }, timing)) {
        os::collect_when_done(static_cast<pid_t>(pid));
        (void)config::set_last_good(root, *version);  // a failure only means another watch
        return LaunchOutcome{pid, true, std::nullopt, std::nullopt};
    }

    window.unminimize();
    window.show();
    window.focus();
    return roll_back(pid, *version, timing.clock);
}

}  // namespace game
