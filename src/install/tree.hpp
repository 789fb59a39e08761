#pragma once

// The executable tree: never patched in place. A new tree is assembled in the ".new" sibling of
// the live tree directory (unchanged files hard-linked from the live copy, changed ones copied
// from the staging store), verified file by file, and swapped in by directory renames; the tree
// it replaces is kept as ".prev" for a rollback. A live tree directory X has the siblings X.new,
// X.old (only while a swap runs), X.prev and X.broken (only while a rollback runs) beside it.
//
// All functions are synchronous and block the calling thread. Nothing locks the directories:
// one install run or one first-start watch may touch them at a time.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "src/install/disk.hpp"
#include "src/install/error.hpp"
#include "src/manifest.hpp"

namespace install {

inline constexpr std::string_view kNewSuffix = ".new";
inline constexpr std::string_view kOldSuffix = ".old";
inline constexpr std::string_view kPrevSuffix = ".prev";
inline constexpr std::string_view kBrokenSuffix = ".broken";

// The path whose last component has the suffix appended; trailing separators and "." components
// do not count as a component, so "a/b/" and "a/b/." give "a/b.new". A path without a last
// component ("", "/", "..") gets the suffix as a new last component.
[[nodiscard]] std::filesystem::path with_suffix(const std::filesystem::path& path,
                                                std::string_view suffix);

// The live tree directory: the game root joined with the tree's root cleaned by
// manifest::safe_relative_path, so "Zorvane.app/" lies at game_root/"Zorvane.app" and its
// siblings beside it. An empty root means the game root itself: such a tree is not installed by
// the install run (which skips every tree step for it), and the first-start watch looks for a
// retained version beside the game root. Nothing for an unsafe root.
[[nodiscard]] std::optional<std::filesystem::path> live_tree_dir(
    const std::filesystem::path& game_root, std::string_view root);

// The entries whose blobs must be fetched, as copies in manifest order. An entry whose blob is
// present in staging is needed unless that blob hashes to its sha256 (the live file is then not
// looked at); otherwise it is needed unless the live file (live_dir joined with the cleaned path)
// is current: a regular file reached with no link below live_dir, with the entry's size and
// sha256. Entries with an unsafe path are never needed (assembly skips them). Never fails. With
// FixMode::Set, a current live file whose permission bits differ from its entry's non-zero mode
// gets them. Files are hashed on `workers` threads at once (0: the setting); the answer is the
// same for any number.
[[nodiscard]] std::vector<manifest::FileEntry> tree_blobs_needed(
    const std::vector<manifest::FileEntry>& entries, const std::filesystem::path& staging_dir,
    const std::filesystem::path& live_dir, FixMode fix = FixMode::Leave, std::size_t workers = 0);

// Removes any previous new_dir, then builds the tree there: each file (new_dir joined with the
// cleaned path) is a hard link to the live file when that is current (as for tree_blobs_needed;
// a copy of it when the link fails), otherwise a copy of the staged blob; a non-zero "mode"'s
// permission bits are applied after (to the live file too, when linked). A destination is never
// written through: it is unlinked first and created exclusively, and a copy that fails is removed.
// Logs "tree: assembled {} files: {} linked from the live copy, {} from staging" at info level. A
// missing blob is Io "tree file {path} has no staged blob {sha256}". A failed assembly leaves the
// partial new_dir for the next assembly or recovery to remove.
[[nodiscard]] InstallResult<void> materialize_tree(const manifest::TreeRef& tree,
                                                   const std::filesystem::path& live_dir,
                                                   const std::filesystem::path& staging_dir,
                                                   const std::filesystem::path& new_dir);

// Hashes every file of the tree under tree_dir, on `workers` threads at once (0: the setting);
// the first difference in manifest order is HashMismatch with the entry's path, its sha256 and
// the digest found, or "missing" when there is no regular file reached with no link below
// tree_dir, or it cannot be read.
[[nodiscard]] InstallResult<void> verify_tree(const manifest::TreeRef& tree,
                                              const std::filesystem::path& tree_dir,
                                              std::size_t workers = 0);

// Moves the live tree to ".old", new_dir to the live name, then ".old" to ".prev" (replacing the
// previous ".prev"). When new_dir cannot be moved into place, the live tree is put back and the
// rename's Io is returned. Removal failures are never reported.
[[nodiscard]] InstallResult<void> swap_tree(const std::filesystem::path& live_dir,
                                            const std::filesystem::path& new_dir);

// Finishes or undoes a swap that was interrupted. With the live tree missing: ".new" is made live
// only when ".old" is also present (the swap had begun, so ".new" was verified); otherwise ".old"
// is moved back. A ".new" alone is a failed assembly and never goes live. With the live tree
// present, a leftover ".new" is removed. Once ".new" is live, a ".old" that verifies against
// `installed` (the tree of the release installed before the cut run) is kept as the retained
// tree, as the finished swap would have kept it: ".prev" is removed, then ".old" renamed to
// ".prev"; any other ".old" is removed when the live tree was there. Writes no manifest; every
// failure is ignored. `workers` as for verify_tree.
void recover_interrupted_swap(const std::filesystem::path& live_dir,
                              const std::optional<manifest::TreeRef>& installed = std::nullopt,
                              std::size_t workers = 0);

// True when the ".prev" sibling exists.
[[nodiscard]] bool can_roll_back(const std::filesystem::path& live_dir);

// Moves the live tree to ".broken" and ".prev" to the live name, then removes ".broken". Without
// ".prev": Io "no retained previous version to roll back to", nothing changes. When ".prev" cannot
// be moved into place, the live tree is put back and the rename's Io is returned.
[[nodiscard]] InstallResult<void> rollback_tree(const std::filesystem::path& live_dir);

// The tree's part of a rollback that was decided and may have been interrupted: with ".prev"
// present as rollback_tree; without it the move was made, and only a ".broken" left behind is
// removed. Then the folder holding the trees is flushed, so that the moves are on disk before
// what follows them.
[[nodiscard]] InstallResult<void> finish_tree_rollback(const std::filesystem::path& live_dir);

}  // namespace install
