/*
 * Derives the game's folders below the install root and finds the game executable, reading the
 * environment on each call and creating nothing. Every root comes from install_root, so a failure
 * there is the only error the path builders can give. resolve_game_exe tries the candidates in
 * order, each optionally moved by a PlacedAt mapping.
 */
#include "src/game/locations.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "platform/os/os.hpp"
#include "platform/util/text.hpp"

namespace game {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBundleExe = "Zorvane.app/Contents/MacOS";

fs::path bundle_exe(const fs::path& dir) {
    return dir / kBundleExe / "Zorvane";
}

}  // namespace

[[nodiscard]] Result<fs::path> install_root() {
    // Taken as given: an empty value is a valid (relative) root.
    if (std::optional<std::string> raw = os::env_raw("VASK_INSTALL_ROOT")) {
        return fs::path(std::move(*raw));
    }
    const std::optional<fs::path> data = os::data_dir();
    if (!data)
        return std::unexpected(std::string("cannot resolve a per-user data directory on this OS"));
    return *data / "Zorvane";
}

[[nodiscard]] Result<fs::path> game_root() {
    return TRY(install_root()) / "game";
}

[[nodiscard]] Result<fs::path> content_root() {
    return TRY(install_root()) / "content";
}

[[nodiscard]] Result<fs::path> staging_root() {
    return TRY(install_root()) / "staging";
}

[[nodiscard]] Result<std::vector<fs::path>> game_exe_candidates() {
    std::vector<fs::path> candidates;
    // The "game" candidate is listed first, so it wins over "content" when both exist.
    candidates.push_back(bundle_exe(TRY(game_root())));
    candidates.push_back(bundle_exe(TRY(content_root())));
    return candidates;
}

[[nodiscard]] Result<fs::path> resolve_game_exe(const PlacedAt& placed) {
    std::vector<fs::path> candidates = TRY(game_exe_candidates());
    // Each candidate is replaced by where `placed` puts it before being checked, so both the
    // lookup and the error message show the mapped places.
    if (placed) std::ranges::transform(candidates, candidates.begin(), placed);
    std::string looked_in;
    for (const fs::path& candidate : candidates) {
        if (os::exists(candidate)) return candidate;
        if (!looked_in.empty()) looked_in += " and ";
        looked_in += util::path_text(candidate);
    }
    return std::unexpected(fmt::format("game executable not found. Looked in {}", looked_in));
}

std::optional<fs::path> player_log_dir() {
    const std::optional<fs::path> home = os::home_dir();
    if (!home) return std::nullopt;
    return *home / "Library" / "Logs" / "Zorvane" / "Zorvane";
}

}  // namespace game
