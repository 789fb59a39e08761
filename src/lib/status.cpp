/*
 * Answers the status and path commands from the install root and its state files. launcher_status
 * is Ready only when a version is recorded and its executable resolves. Otherwise it is Install,
 * with the missing-files detail when a version is recorded but no executable is found, and no
 * detail when no version is. The functions that resolve the install root return its failure
 * through TRY.
 */
#include "src/lib/status.hpp"

#include "platform/util/text.hpp"
#include "src/config.hpp"
#include "src/game/locations.hpp"
#include "src/game/rollback.hpp"

namespace lib {

namespace {

// Absent text becomes JSON null, so every key is written.
Json optional_text(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

}  // namespace

void to_json(Json& out, const LauncherStatus& status) {
    out = Json{
        {"state", update::to_string(status.state)},
        {"installedVersion", optional_text(status.installed_version)},
        {"targetVersion", optional_text(status.target_version)},
        {"progress", status.progress ? Json(*status.progress) : Json(nullptr)},
        {"detail", optional_text(status.detail)},
    };
}

[[nodiscard]] Result<LauncherStatus> launcher_status() {
    const auto root = TRY(game::install_root());
    LauncherStatus status;
    status.installed_version = config::installed_version(root);
    // Only whether an executable exists counts; which one, or why none, does not.
    const bool has_exe = game::resolve_game_exe_rolled_back(root).has_value();
    if (status.installed_version && has_exe) {
        status.state = update::InstallState::Ready;
    } else {
        status.state = update::InstallState::Install;
        if (status.installed_version) status.detail = kGameFilesMissing;
    }
    return status;
}

[[nodiscard]] Result<Json> install_paths() {
    const auto root = TRY(game::install_root());
    // The roots are resolved in order and the first failure is returned.
    const auto game_root = TRY(game::game_root());
    const auto content_root = TRY(game::content_root());
    return Json{
        {"contentRoot", util::path_text(content_root)},
        {"gameRoot", util::path_text(game_root)},
        {"installRoot", util::path_text(root)},
    };
}

std::string channel_label() {
    return config::ReleaseConfig::from_env().channel_label();
}

[[nodiscard]] Result<Json> installed_build() {
    const auto root = TRY(game::install_root());
    const auto build = config::installed_build(root);
    // No recorded build is an answer of null, not an error.
    if (!build) return Json(nullptr);
    return Json(build->to_json());
}

}  // namespace lib
