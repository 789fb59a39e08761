#include "src/lib/self_update.hpp"

#include <chrono>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/log/log.hpp"
#include "platform/util/outside.hpp"
#include "src/install/lock.hpp"
#include "src/install/running.hpp"

namespace lib {

namespace {

using namespace std::chrono_literals;

constexpr auto kRequestDeadline = 10s;

// Which attempt an apply is. The start-up's holds the screen before the game check, so its
// archive download ends as every request of the service does, 10 s after it began; the idle
// check's runs in the background and goes on for a minute. Both keep what arrived.
enum class Attempt { Startup, Idle };

std::optional<Attempt> attempt_of(std::string_view text) {
    if (text == "startup") return Attempt::Startup;
    if (text == "idle" || text.empty()) return Attempt::Idle;
    return std::nullopt;
}

UpdaterDeadlines deadlines_of(Attempt attempt) {
    return {kRequestDeadline, attempt == Attempt::Startup ? 10s : 60s};
}

// True for the offer of a version refused earlier in this run.
bool refused(AppHost& host, const LauncherUpdate& update) {
    return host.self_update_guard().refuses(update.version);
}

// Until when a downloaded update waits, or nothing: the restart must come neither under the
// player's game nor under a run that rewrites it (an install, a repair, the first-start watch's
// rollback). The archive stays kept whole meanwhile, and a later apply installs it without a
// download. Nor while the host's own first minute keeps the previous launcher to fall back on.
// Takes `rewrites` (the install lock) for the install when it does not wait.
std::optional<std::string_view> must_wait(AppHost& host, std::unique_lock<std::mutex>& rewrites) {
    if (host.in_first_minute()) return "this launcher's first minute is over";
    if (!rewrites.try_lock()) return "the game's install, repair or rollback has ended";
    if (install::game_is_running()) return "the game has closed";
    return std::nullopt;
}

}  // namespace

// Every text of the service may carry the release document's or the HTTP answer's own bytes
// (a version, a URL, a reason phrase): each is escaped before it reaches a line or an answer.

Answer check_launcher_update(Call& call) {
    auto updater = call.host().launcher_updater(deadlines_of(Attempt::Idle));
    if (!updater) return std::unexpected(util::log_safe(updater.error()));
    auto offered = (*updater)->check();
    if (!offered) {
        logging::warn(logging::kCore, "launcher self-update check failed: {}",
                      util::log_safe(offered.error().diagnostic));
        return std::unexpected(util::log_safe(offered.error().message));
    }
    if (!*offered || refused(call.host(), **offered)) return Json(nullptr);
    return Json(util::log_safe((*offered)->version));
}

Answer apply_launcher_update(Call& call) {
    const auto attempt = attempt_of(call.text("attempt"));
    if (!attempt) {
        return std::unexpected(fmt::format(
            "invalid args `attempt` for command `apply_launcher_update`: {} is not \"startup\" "
            "or \"idle\"",
            util::quote_text(call.text("attempt"))));
    }
    AppHost::SelfUpdateGuard& guard = call.host().self_update_guard();
    std::lock_guard lock(guard.mutex);
    if (guard.installed) return Json(nullptr);

    auto updater = call.host().launcher_updater(deadlines_of(*attempt));
    if (!updater) return std::unexpected(util::log_safe(updater.error()));
    LauncherUpdater& service = **updater;
    auto offered = service.check();
    if (!offered) {
        logging::warn(logging::kCore, "launcher update re-check failed: {}",
                      util::log_safe(offered.error().diagnostic));
        return std::unexpected(util::log_safe(offered.error().message));
    }
    if (!*offered || refused(call.host(), **offered)) return Json(nullptr);
    const LauncherUpdate& update = **offered;
    logging::info(logging::kCore, "applying launcher update {}", util::log_safe(update.version));

    auto archive = service.download(update, [](std::size_t, std::optional<std::size_t>) {}, [] {});
    std::unique_lock rewrites(install::install_lock(), std::defer_lock);
    if (archive) {
        if (auto until = must_wait(call.host(), rewrites)) {
            logging::info(logging::kCore,
                          "launcher update {} is downloaded; it is installed once {}",
                          util::log_safe(update.version), *until);
            return Json(nullptr);
        }
        call.host().emit(kLauncherInstallingEvent,
                         Json{{"version", util::log_safe(update.version)}});
    }
    std::expected<void, UpdateFailure> done =
        archive ? service.install(update, *archive) : std::unexpected(std::move(archive).error());
    if (!done) {
        const std::string message = util::log_safe(done.error().message);
        if (done.error().kind == UpdateFailure::Kind::Unfinished && *attempt == Attempt::Startup) {
            // Not a failure: the start-up goes on to the game, and a later attempt resumes.
            logging::info(logging::kCore, "launcher update {} is not downloaded yet: {}",
                          util::log_safe(update.version), message);
            return Json(nullptr);
        }
        if (done.error().kind == UpdateFailure::Kind::Refused) guard.refuse(update.version);
        logging::error(logging::kCore, "launcher update failed: {}", message);
        return std::unexpected(fmt::format("launcher update failed: {}", message));
    }
    guard.installed = true;
    logging::info(logging::kCore, "launcher update applied; restarting");
    call.host().restart(update.version);
    call.withhold_answer();
    return Json(nullptr);
}

}  // namespace lib
