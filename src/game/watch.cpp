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
#include "src/install/lock.hpp"
#include "src/install/running.hpp"
#include "src/install/tree.hpp"
#include "src/manifest.hpp"

namespace game {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kClosedImmediately =
    "The game closed immediately after starting. REPAIR will re-check every file.";

LaunchOutcome closed_immediately(std::uint32_t pid) {
    return {pid, true, std::nullopt, std::string(kClosedImmediately)};
}

// The retained tree is only trusted when it is the tree that the previous manifest describes;
// anything else (no such manifest, another tree, a tampered one) is not rolled back to.
bool previous_tree_intact(const fs::path& root, const fs::path& live_dir) {
    const Result<std::string> bytes =
        os::read_record(root / config::kPreviousManifestFile, config::kManifestRecordLimit);
    if (!bytes) return false;
    const Result<manifest::Manifest> previous = manifest::parse(*bytes);
    if (!previous) return false;
    return install::verify_tree(previous->executable_tree,
                                install::with_suffix(live_dir, install::kPrevSuffix))
        .has_value();
}

// After a failed first start: the tree and the installed state go back to the retained version
// when there is one that can be trusted and the game is not running after all.
[[nodiscard]] Result<LaunchOutcome> roll_back(std::uint32_t pid, const std::string& failed_version,
                                              const config::UnixClock& clock) {
    const fs::path root = TRY(install_root());
    // No install run, in this process or another, may swap trees or rewrite the state underneath
    // the rollback.
    const install::RootLock lock = TRY(install::lock_install_root(root));

    // The installed manifest is read back without the path rule, so its root is cleaned here:
    // an unsafe one must never make the rollback move folders outside the game root.
    const std::optional<manifest::Manifest> installed = config::installed_manifest(root);
    const std::optional<fs::path> live_dir = install::live_tree_dir(
        TRY(game_root()), installed ? std::string_view(installed->executable_tree.root) : "");
    if (!live_dir || !install::can_roll_back(*live_dir) || install::game_is_running() ||
        !previous_tree_intact(root, *live_dir)) {
        return closed_immediately(pid);
    }

    // The release that failed, as "installed.json" records it beside its version.
    const config::HeldRelease held{config::highest_counter_seen(root), failed_version,
                                   static_cast<std::uint64_t>(config::now_by(clock))};
    if (auto rolled = install::rollback_tree(*live_dir); !rolled) {
        return std::unexpected(fmt::format("rollback failed: {}", rolled.error().message()));
    }
    const std::optional<std::string> restored = TRY(config::rollback_installed(root));
    // Without the record the release is only offered again at once; the rollback stands.
    (void)config::hold_release(root, held);
    return LaunchOutcome{
        pid, true, restored,
        fmt::format("Zorvane {} did not start, so {} was restored. Press PLAY to try again.",
                    failed_version, restored ? *restored : std::string("the previous version"))};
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
