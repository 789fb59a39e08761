#include "src/game/rollback.hpp"

#include <utility>

#include <fmt/format.h>

#include "platform/log/log.hpp"
#include "platform/os/os.hpp"
#include "src/config.hpp"
#include "src/game/locations.hpp"
#include "src/install/running.hpp"
#include "src/install/tree.hpp"
#include "src/manifest.hpp"

namespace game {

namespace {

namespace fs = std::filesystem;

// The previous manifest, when the retained tree is the one it describes; anything else (no such
// manifest, another tree, a tampered one) is not rolled back to.
std::optional<manifest::Manifest> trusted_previous(const fs::path& root, const fs::path& live_dir) {
    const Result<std::string> bytes =
        os::read_record(root / config::kPreviousManifestFile, config::kManifestRecordLimit);
    if (!bytes) return std::nullopt;
    Result<manifest::Manifest> previous = manifest::parse(*bytes);
    if (!previous) return std::nullopt;
    if (!install::verify_tree(previous->executable_tree,
                              install::with_suffix(live_dir, install::kPrevSuffix))) {
        return std::nullopt;
    }
    return std::move(*previous);
}

// Everything of a recorded rollback after its record; each step finds what an earlier, cut-short
// attempt did and goes on from there.
[[nodiscard]] Status finish(const fs::path& root, const config::RollbackRecord& record,
                            const fs::path& live_dir) {
    if (auto moved = install::finish_tree_rollback(live_dir); !moved) {
        const std::string why = fmt::format("rollback failed: {}", moved.error().message());
        // Nothing has moved while the retained tree is retained and no failed tree is aside: the
        // rollback is given up, and the failed release stays whole.
        if (install::can_roll_back(live_dir) &&
            !os::exists(install::with_suffix(live_dir, install::kBrokenSuffix))) {
            logging::warn(logging::kGame, "{}; {} stays installed", why, record.hold.game_version);
            TRY(config::drop_rollback_record(root));
        }
        return std::unexpected(why);
    }
    return config::finish_rollback_files(root, record);
}

}  // namespace

[[nodiscard]] Result<std::optional<std::string>> roll_back_release(const fs::path& root,
                                                                   std::string_view failed_version,
                                                                   std::int64_t now) {
    TRY(finish_interrupted_rollback(root));
    // The installed manifest is read back without the path rule, so live_tree_dir cleans its root:
    // an unsafe one must never make the rollback move folders outside the game root.
    const std::optional<manifest::Manifest> installed = config::installed_manifest(root);
    const std::string tree = installed ? installed->executable_tree.root : std::string();
    const std::optional<fs::path> live_dir = install::live_tree_dir(TRY(game_root()), tree);
    if (!live_dir || !install::can_roll_back(*live_dir) || install::game_is_running()) {
        return std::optional<std::string>{};
    }
    std::optional<manifest::Manifest> previous = trusted_previous(root, *live_dir);
    if (!previous) return std::optional<std::string>{};

    // The release that failed, as "installed.json" records it beside its version.
    const config::RollbackRecord record{
        .tree = tree,
        .installed = config::installed_text(*previous, previous->game_version),
        .hold = config::hold_after_rollback(root, config::highest_counter_seen(root),
                                            failed_version, now)};
    // The same rule as for finishing one: a record that would not pass is never acted on.
    if (auto fits = config::check_rollback_record(root, record); !fits) {
        logging::warn(logging::kGame, "rollback: not made, {}", fits.error());
        return std::optional<std::string>{};
    }
    TRY(config::record_rollback(root, record));
    TRY(finish(root, record, *live_dir));
    return std::optional<std::string>(std::move(previous->game_version));
}

[[nodiscard]] Status finish_interrupted_rollback(const fs::path& root) {
    const Result<std::optional<config::RollbackRecord>> read = config::read_rollback_record(root);
    if (!read) {
        // Nothing that it names is moved, written or deleted: only what stands at its name goes.
        const config::Dropped dropped = TRY(config::drop_rollback_record(root));
        logging::warn(logging::kGame, "rollback: {}; {}", read.error(),
                      dropped == config::Dropped::Removed
                          ? "not a rollback to finish, removed"
                          : "a folder that is not empty, left as it is");
        return {};
    }
    if (!*read) {
        // A record killed before its rename.
        if (os::exists(root / config::kRollbackTemporary)) TRY(config::drop_rollback_record(root));
        return {};
    }
    const config::RollbackRecord& record = **read;
    logging::info(logging::kGame, "rollback: finishing the rollback from {} that was cut short",
                  record.hold.game_version);
    const std::optional<fs::path> live_dir = install::live_tree_dir(TRY(game_root()), record.tree);
    if (!live_dir) {
        TRY(config::drop_rollback_record(root));
        return {};
    }
    return finish(root, record, *live_dir);
}

bool rollback_pending(const fs::path& root) {
    return config::rollback_file_present(root);
}

fs::path as_rolled_back(const fs::path& root, const fs::path& path) {
    const std::optional<config::RollbackRecord> record = config::recorded_rollback(root);
    if (!record) return path;
    const Result<fs::path> games = game_root();
    if (!games) return path;
    const std::optional<fs::path> live_dir = install::live_tree_dir(*games, record->tree);
    if (!live_dir) return path;
    const fs::path prev_dir = install::with_suffix(*live_dir, install::kPrevSuffix);
    const fs::path below = path.lexically_relative(*live_dir);
    if (below.empty() || *below.begin() == ".." || !os::exists(prev_dir)) return path;
    return below == "." ? prev_dir : prev_dir / below;
}

[[nodiscard]] Result<fs::path> resolve_game_exe_rolled_back(const fs::path& root) {
    return resolve_game_exe(
        [&](const fs::path& candidate) { return as_rolled_back(root, candidate); });
}

}  // namespace game
