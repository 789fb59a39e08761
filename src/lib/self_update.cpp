#include "lib/self_update.hpp"

#include <chrono>
#include <mutex>

#include "platform/log/log.hpp"

namespace lib {

namespace {

using namespace std::chrono_literals;

constexpr auto kRequestDeadline = 10s;

}  // namespace

Answer check_launcher_update(Call& call) {
    auto updater = call.host().launcher_updater(kRequestDeadline);
    if (!updater) return std::unexpected(std::move(updater).error());
    auto offered = (*updater)->check();
    if (!offered) {
        logging::warn(logging::kCore, "launcher self-update check failed: {}",
                      offered.error().diagnostic);
        return std::unexpected(std::move(offered.error().message));
    }
    if (!*offered) return Json(nullptr);
    return Json((*offered)->version);
}

Answer apply_launcher_update(Call& call) {
    AppHost::SelfUpdateGuard& guard = call.host().self_update_guard();
    std::lock_guard lock(guard.mutex);
    if (guard.installed) return Json(nullptr);

    auto updater = call.host().launcher_updater(kRequestDeadline);
    if (!updater) return std::unexpected(std::move(updater).error());
    LauncherUpdater& service = **updater;
    auto offered = service.check();
    if (!offered) {
        logging::warn(logging::kCore, "launcher update re-check failed: {}",
                      offered.error().diagnostic);
        return std::unexpected(std::move(offered.error().message));
    }
    if (!*offered) return Json(nullptr);
    const LauncherUpdate& update = **offered;
    logging::info(logging::kCore, "applying launcher update {}", update.version);

    auto archive = service.download(
        update, [](std::size_t, std::optional<std::size_t>) {}, [] {});
    std::expected<void, std::string> done =
        archive ? service.install(*archive) : std::unexpected(std::move(archive).error());
    if (!done) {
        logging::error(logging::kCore, "launcher update failed: {}", done.error());
        return std::unexpected(fmt::format("launcher update failed: {}", done.error()));
    }
    guard.installed = true;
    logging::info(logging::kCore, "launcher update applied; restarting");
    call.host().restart();
    call.withhold_answer();
    return Json(nullptr);
}

}  // namespace lib
