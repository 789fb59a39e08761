#pragma once

// The game's locations below the install root. They are worked out afresh on every call from the
// environment; folders are neither created nor checked unless stated. The install engine builds on
// them, so they include nothing of install/, update/ or lib/.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/util/result.hpp"

namespace game {

// VASK_INSTALL_ROOT exactly as set (raw bytes, even empty, not made absolute); otherwise the
// per-user data folder joined "Zorvane". Fails only when that folder cannot be determined.
[[nodiscard]] Result<std::filesystem::path> install_root();

// The install root joined "game": the executable tree and its siblings.
[[nodiscard]] Result<std::filesystem::path> game_root();

// The install root joined "content": the content files, patched in place.
[[nodiscard]] Result<std::filesystem::path> content_root();

// The install root joined "staging": the blob store of the install run.
[[nodiscard]] Result<std::filesystem::path> staging_root();

// Under "game", then under "content": <root>/<dir>/Zorvane.app/Contents/MacOS/Zorvane.
[[nodiscard]] Result<std::vector<std::filesystem::path>> game_exe_candidates();

// Where a candidate is looked for instead of its own place; empty: at its place.
using PlacedAt = std::function<std::filesystem::path(const std::filesystem::path&)>;

// The first candidate that exists (symbolic links followed), or
// "game executable not found. Looked in {a} and {b}"; each candidate where `placed` puts it.
[[nodiscard]] Result<std::filesystem::path> resolve_game_exe(const PlacedAt& placed = {});

// Home joined "Library/Logs/Zorvane/Zorvane" (where the engine writes "Player.log"); nothing when
// the home folder is unknown.
std::optional<std::filesystem::path> player_log_dir();

}  // namespace game
