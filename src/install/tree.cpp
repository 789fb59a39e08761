#include "src/install/tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "platform/log/log.hpp"
#include "platform/os/os.hpp"
#include "platform/runtime/runtime.hpp"
#include "src/install/hash.hpp"

namespace install {

namespace fs = std::filesystem;

namespace {

// Through os, so that every step of a swap or a rollback is one a test can stop the process at.
[[nodiscard]] InstallResult<void> rename_path(const fs::path& from, const fs::path& to) {
    if (auto renamed = os::rename_path(from, to); !renamed) {
        return std::unexpected(InstallError::io(std::move(renamed).error().text));
    }
    return {};
}

// Removes a directory tree (or whatever is there); a symbolic link is removed, not followed.
bool remove_tree(const fs::path& path) {
    return os::remove_tree(path).has_value();
}

// Clears the way for a new destination, so that what was there (possibly a hard link to a live
// file, from an earlier entry with the same cleaned path) is replaced rather than written through.
void unlink_destination(const fs::path& destination) {
    ::unlink(destination.c_str());
}

// Copies the open file's bytes (from its start) and permission bits to a fresh destination,
// flushed to disk. The destination is created exclusively after unlinking whatever was there, and
// removed again when any step fails.
[[nodiscard]] InstallResult<void> copy_open_file(int source, const fs::path& to) {
    struct stat st{};
    if (::fstat(source, &st) != 0 || ::lseek(source, 0, SEEK_SET) != 0) {
        return std::unexpected(InstallError::from_errno());
    }
    unlink_destination(to);
    os::Fd target = TRY(as_io(os::open_file(to, O_WRONLY | O_CREAT | O_EXCL, 0600)));

    auto fill = [&]() -> Status {
        TRY(os::copy_fd(source, target.get()));
        if (::fchmod(target.get(), st.st_mode & 0777) != 0) {
            return std::unexpected(os::error_text(errno));
        }
        TRY(os::sync_fd(target.get()));
        return target.close();
    };
    if (auto done = fill(); !done) {
        target = os::Fd();
        ::unlink(to.c_str());
        return as_io(std::move(done));
    }
    return {};
}

[[nodiscard]] InstallResult<void> copy_file_with_mode(const fs::path& from, const fs::path& to) {
    const os::Fd source = TRY(as_io(os::open_file(from, O_RDONLY)));
    return copy_open_file(source.get(), to);
}

// A hard link to the live file that was checked, in place of whatever was at the destination.
// The name is linked inside its folder, reached with no link below the live tree, and without
// following a link at the name itself; the result counts only when it is the very file that was
// checked, so a name swapped since is never taken in.
bool hard_link(const fs::path& live_dir, const fs::path& clean, const LocalFile& live,
               const fs::path& destination) {
    unlink_destination(destination);
    auto folder = os::open_folder_below(live_dir, clean.parent_path(), os::FolderWalk::Existing);
    if (!folder) return false;
    const std::string name = clean.filename().string();
    if (::linkat(folder->get(), name.c_str(), AT_FDCWD, destination.c_str(), 0) != 0) return false;
    struct stat made{};
    if (::lstat(destination.c_str(), &made) == 0 && made.st_dev == live.info.st_dev &&
        made.st_ino == live.info.st_ino) {
        return true;
    }
    unlink_destination(destination);
    return false;
}

}  // namespace

fs::path with_suffix(const fs::path& path, std::string_view suffix) {
    fs::path trimmed = path;
    while (trimmed.has_relative_path()) {
        const fs::path name = trimmed.filename();
        if (!name.empty() && name != ".") break;
        trimmed = trimmed.parent_path();
    }
    const fs::path name = trimmed.filename();
    if (!trimmed.has_relative_path() || name.empty() || name == "..") return path / suffix;
    std::string appended = name.string();
    appended.append(suffix);
    return trimmed.parent_path() / appended;
}

std::optional<fs::path> live_tree_dir(const fs::path& game_root, std::string_view root) {
    if (root.empty()) return game_root;
    auto cleaned = manifest::safe_relative_path(root);
    if (!cleaned) return std::nullopt;
    return game_root / *cleaned;
}

std::vector<manifest::FileEntry> tree_blobs_needed(const std::vector<manifest::FileEntry>& entries,
                                                   const fs::path& staging_dir,
                                                   const fs::path& live_dir, FixMode fix,
                                                   std::size_t workers) {
    std::vector<char> need(entries.size(), 0);  // one element per entry, each written once
    runtime::parallel_for(entries.size(), hash_threads(workers), [&](std::size_t i) {
        const manifest::FileEntry& entry = entries[i];
        auto cleaned = manifest::safe_relative_path(entry.path);
        if (!cleaned) return;
        const fs::path staged = staging_dir / entry.sha256;
        if (os::exists(staged)) {
            // A staged blob decides on its own, so wrong staged bytes are fetched again even
            // when the live file is right.
            auto digest = hash_file(staged);
            need[i] = !digest || *digest != entry.sha256;
        } else {
            need[i] = !is_current(live_dir, *cleaned, entry, fix);
        }
    });
    std::vector<manifest::FileEntry> needed;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (need[i]) needed.push_back(entries[i]);
    }
    return needed;
}

[[nodiscard]] InstallResult<void> materialize_tree(const manifest::TreeRef& tree,
                                                   const fs::path& live_dir,
                                                   const fs::path& staging_dir,
                                                   const fs::path& new_dir) {
    {
        std::error_code ec;
        fs::remove_all(new_dir, ec);
        if (ec) return std::unexpected(InstallError::io(os::error_text(ec)));
    }
    TRY(as_io(os::create_dirs(new_dir)));

    std::uint64_t linked = 0;
    std::uint64_t copied = 0;
    for (const auto& entry : tree.files) {
        auto cleaned = manifest::safe_relative_path(entry.path);
        if (!cleaned) continue;
        const fs::path destination = new_dir / *cleaned;
        TRY(as_io(os::create_dirs(destination.parent_path())));

        std::optional<LocalFile> live;
        if (is_current(live_dir, *cleaned, entry, FixMode::Leave,
                       [&](LocalFile&& file) { live = std::move(file); })) {
            ++linked;
            if (!hard_link(live_dir, *cleaned, *live, destination)) {
                if (auto done = copy_open_file(live->fd.get(), destination); !done) {
                    return std::unexpected(done.error());
                }
            }
        } else {
            logging::debug(logging::kInstall, "tree: {} <- staged blob {} ({} bytes)", entry.path,
                           entry.sha256, entry.size);
            ++copied;
            const fs::path blob = staging_dir / entry.sha256;
            if (!os::exists(blob)) {
                return std::unexpected(InstallError::io(
                    fmt::format("tree file {} has no staged blob {}", entry.path, entry.sha256)));
            }
            if (auto done = copy_file_with_mode(blob, destination); !done) {
                return std::unexpected(done.error());
            }
        }
        if (entry.mode != 0) {
            // Best effort: the file is in place and verification does not look at permissions.
            (void)::chmod(destination.c_str(), applied_mode(entry.mode));
        }
    }
    logging::info(logging::kInstall,
                  "tree: assembled {} files: {} linked from the live copy, {} from staging",
                  tree.files.size(), linked, copied);
    return {};
}

[[nodiscard]] InstallResult<void> verify_tree(const manifest::TreeRef& tree,
                                              const fs::path& tree_dir, std::size_t workers) {
    const std::vector<manifest::FileEntry>& files = tree.files;
    std::vector<std::optional<std::string>> found(files.size());  // the digest; nothing: missing
    std::vector<char> checked(files.size(), 0);
    // Files after the first known difference need no hashing: only the first one is reported.
    std::atomic<std::size_t> first_bad{files.size()};
    runtime::parallel_for(files.size(), hash_threads(workers), [&](std::size_t i) {
        if (i > first_bad.load()) return;
        auto cleaned = manifest::safe_relative_path(files[i].path);
        if (!cleaned) return;
        checked[i] = 1;
        if (std::optional<LocalFile> file = open_local(tree_dir, *cleaned)) {
            if (auto digest = hash_open_file(file->fd.get())) found[i] = std::move(*digest);
        }
        if (found[i] == files[i].sha256) return;
        std::size_t known = first_bad.load();
        while (i < known && !first_bad.compare_exchange_weak(known, i)) {
        }
    });
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!checked[i] || found[i] == files[i].sha256) continue;
        return std::unexpected(InstallError::hash_mismatch(
            files[i].path, files[i].sha256, found[i] ? std::move(*found[i]) : "missing"));
    }
    return {};
}

[[nodiscard]] InstallResult<void> swap_tree(const fs::path& live_dir, const fs::path& new_dir) {
    const fs::path old_dir = with_suffix(live_dir, kOldSuffix);
    const fs::path prev_dir = with_suffix(live_dir, kPrevSuffix);

    remove_tree(old_dir);
    if (os::exists(live_dir)) TRY(rename_path(live_dir, old_dir));
    if (auto moved = rename_path(new_dir, live_dir); !moved) {
        if (os::exists(old_dir)) (void)rename_path(old_dir, live_dir);
        return moved;
    }
    remove_tree(prev_dir);
    if (os::exists(old_dir)) {
        (void)rename_path(old_dir, prev_dir);
        // After a failed rename the tree that was live is discarded rather than left as ".old".
        remove_tree(old_dir);
    }
    return {};
}

void recover_interrupted_swap(const fs::path& live_dir,
                              const std::optional<manifest::TreeRef>& installed,
                              std::size_t workers) {
    const fs::path new_dir = with_suffix(live_dir, kNewSuffix);
    const fs::path old_dir = with_suffix(live_dir, kOldSuffix);
    const fs::path prev_dir = with_suffix(live_dir, kPrevSuffix);

    const bool was_live = os::exists(live_dir);
    if (!was_live) {
        // ".old" proves that the swap had begun, which happens only after verification. A ".new"
        // without it is a failed or unverified assembly and must never become the live tree.
        if (!os::exists(old_dir)) return;
        if (!os::exists(new_dir) || !rename_path(new_dir, live_dir)) {
            (void)rename_path(old_dir, live_dir);
            return;
        }
    } else {
        remove_tree(new_dir);
    }
    if (!os::exists(old_dir)) return;
    // The tree the cut swap moved aside is the one a failed first start rolls back to. Each step
    // leaves a state that the next recovery takes up again.
    if (installed && verify_tree(*installed, old_dir, workers)) {
        remove_tree(prev_dir);
        (void)rename_path(old_dir, prev_dir);
    } else if (was_live) {
        remove_tree(old_dir);
    }
}

bool can_roll_back(const fs::path& live_dir) {
    struct stat st{};
    return ::stat(with_suffix(live_dir, kPrevSuffix).c_str(), &st) == 0;
}

[[nodiscard]] InstallResult<void> rollback_tree(const fs::path& live_dir) {
    const fs::path prev_dir = with_suffix(live_dir, kPrevSuffix);
    const fs::path broken_dir = with_suffix(live_dir, kBrokenSuffix);

    if (!os::exists(prev_dir)) {
        return std::unexpected(InstallError::io("no retained previous version to roll back to"));
    }
    remove_tree(broken_dir);
    if (os::exists(live_dir)) TRY(rename_path(live_dir, broken_dir));
    if (auto moved = rename_path(prev_dir, live_dir); !moved) {
        if (os::exists(broken_dir)) (void)rename_path(broken_dir, live_dir);
        return moved;
    }
    remove_tree(broken_dir);
    return {};
}

[[nodiscard]] InstallResult<void> finish_tree_rollback(const fs::path& live_dir) {
    if (can_roll_back(live_dir)) {
        TRY(rollback_tree(live_dir));
    } else {
        TRY(as_io(os::remove_tree(with_suffix(live_dir, kBrokenSuffix))));
    }
    return as_io(os::sync_dir(live_dir.parent_path()));
}

}  // namespace install
