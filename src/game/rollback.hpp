#pragma once

// The rollback after a failed first start, made so that a kill at any point leaves one of two
// whole installs: the failed release as it was, or the restored one with the hold recorded. Before
// anything moves, the rollback is recorded (config::RollbackRecord); from then on it is finished
// by the next command that holds the install root's lock, and given up only while its tree has
// not moved and cannot be moved. The readers that take no lock see the finished rollback
// meanwhile: the state files through the config readers, the tree through as_rolled_back. Order:
// the record, the tree (".prev" live, the failed tree removed), "installed-manifest.json",
// "installed.json", "held-release.json", then the previous manifest and the record are deleted.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/util/result.hpp"

namespace game {

// Rolls the install back from the failed release (the installed one, `failed_version`) to the
// retained previous one and holds the failed release back, counting it (config::HeldRelease) at
// `now`; gives the restored game version. Nothing, and nothing changed, when there is no retained
// tree, the game is running, or the retained tree is not the one the previous manifest describes.
// A tree that cannot be moved gives "rollback failed: {}" with the failed release kept; a state
// file that cannot be written, the system's text, and the next locking command finishes the rest.
// The caller holds the install root's lock.
[[nodiscard]] Result<std::optional<std::string>> roll_back_release(
    const std::filesystem::path& root, std::string_view failed_version, std::int64_t now);

// Finishes a recorded rollback that did not finish (killed, or failed part-way); a rollback whose
// tree cannot be moved at all is given up instead, keeping the failed release. Also removes the
// temporary of a record that was never written. A record that fails config::read_rollback_record
// is removed (a folder only when empty) with one Warn line naming it, and nothing it names is
// moved, written or deleted. Nothing to do: nothing changes. The caller holds the install root's
// lock.
[[nodiscard]] Status finish_interrupted_rollback(const std::filesystem::path& root);

// Whether anything stands at the rollback's record (a link not followed): a rollback to finish,
// or something that finish_interrupted_rollback removes; reads the disk only.
[[nodiscard]] bool rollback_pending(const std::filesystem::path& root);

// Where a reader without the lock finds `path` once the recorded rollback is finished: a path at
// or below the live tree of the failed release lies below the retained tree while that is still
// at ".prev". Any other path, or with no rollback recorded, is the path itself.
[[nodiscard]] std::filesystem::path as_rolled_back(const std::filesystem::path& root,
                                                   const std::filesystem::path& path);

// resolve_game_exe as it will be once a recorded rollback is finished (each candidate through
// as_rolled_back), for readers without the lock.
[[nodiscard]] Result<std::filesystem::path> resolve_game_exe_rolled_back(
    const std::filesystem::path& root);

}  // namespace game
