#pragma once

// Content files, patched in place one by one from verified staged blobs, and the install journal
// that records how far the current install has come. Synchronous; used by one run at a time.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/install/disk.hpp"
#include "src/install/error.hpp"
#include "src/manifest.hpp"

namespace install {

// The entries whose live file (content_dir joined with the cleaned path) is not current: missing,
// not a regular file, reached through a link below content_dir, of another size, or hashing
// differently; copies in manifest order. Never fails: an unreadable file, or a path that is not
// safe, counts as needed. Files are hashed on `workers` threads at once (0: the setting), each
// whole on one thread; the answer is the same for any number. With FixMode::Set, a current file
// whose permission bits differ from its entry's non-zero mode gets them (and is not needed).
[[nodiscard]] std::vector<manifest::FileEntry> diff_against_disk(
    const std::vector<manifest::FileEntry>& entries, const std::filesystem::path& content_dir,
    FixMode fix = FixMode::Leave, std::size_t workers = 0);

// Replaces each entry's live file with its blob (staging_dir joined with the entry's sha256) by
// renaming a flushed temporary sibling over it, applying a non-zero mode's permission bits; then
// flushes each parent folder once. The parent folders are reached with no link below
// content_dir (made where missing); one that is not a real folder fails with Io
// "{path}: Not a directory (os error 20)". Whatever is not a regular file at the live file's
// place is replaced (a folder there is removed with what it holds, links inside it unfollowed).
// Entries with unsafe paths are skipped. Stops at the first failure, leaving the entries before
// it committed; a missing blob is Io "content file {path} has no staged blob {sha256}". A
// temporary file that failed is removed.
[[nodiscard]] InstallResult<void> commit_files(const std::vector<manifest::FileEntry>& entries,
                                               const std::filesystem::path& staging_dir,
                                               const std::filesystem::path& content_dir);

// The temporary sibling of a commit: the file name's extension (after the last "." that is not
// its first character) replaced by "vgtmp<pid>", or ".vgtmp<pid>" appended when it has none.
[[nodiscard]] std::filesystem::path commit_temporary(const std::filesystem::path& destination,
                                                     long pid);

// Removes below content_dir the regular files named like a commit's temporary of any process
// ("vgtmp" and digits as the last extension) that no entry names: what a commit killed part-way
// leaves behind. Links below content_dir are not followed; failures are ignored. Only while
// holding the install lock, so that no running commit's temporary is taken.
void remove_commit_temporaries(const std::vector<manifest::FileEntry>& entries,
                               const std::filesystem::path& content_dir);

enum class Phase { Staging, Ready, Committing };

// "staging", "ready", "committing".
[[nodiscard]] std::string_view to_string(Phase phase);

// Kept in memory by the install run and written whole to "journal.json" under the install root.
// A run reads it back only to learn whose blobs the staging store holds: a paused update's are
// kept by a run of another release.
struct Journal {
    Phase phase = Phase::Staging;
    std::uint64_t release_counter = 0;
    std::string game_version;
    std::vector<std::string> done;  // sha256 of each blob made ready in this run, in order

    // Two-space pretty JSON, keys in field order, no line break after the final "}".
    [[nodiscard]] std::string to_json() const;

    // Writes through "journal.tmp" (flushed, renamed over "journal.json"), creating the install
    // root when needed. On failure the previous journal stays as it was.
    [[nodiscard]] InstallResult<void> save(const std::filesystem::path& install_root) const;

    // Removes "journal.json"; a missing file or any failure is ignored.
    static void clear(const std::filesystem::path& install_root);

    // "journal.json" of the install root; nothing when it is missing or not a journal.
    [[nodiscard]] static std::optional<Journal> load(const std::filesystem::path& install_root);

    // Whether this is the journal of that release: the same counter and game version.
    [[nodiscard]] bool names(const manifest::Manifest& m) const;
};

}  // namespace install
