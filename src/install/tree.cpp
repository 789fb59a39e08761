#include "install/tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "install/hash.hpp"
#include "platform/log/log.hpp"
#include "platform/os/os.hpp"

namespace install {

namespace fs = std::filesystem;

namespace {

InstallError io_errno() {
    return InstallError::io(os::error_text(errno));
}

// True when the file has the entry's size and its bytes hash to the entry's sha256.
bool matches(const fs::path& file, const manifest::FileEntry& entry) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return false;
    if (static_cast<std::uint64_t>(st.st_size) != entry.size) return false;
    auto digest = hash_file(file);
    return digest && *digest == entry.sha256;
}

bool rename_path(const fs::path& from, const fs::path& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

// Removes a directory tree (or whatever is there); a symbolic link is removed, not followed.
bool remove_tree(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    return !ec;
}

// Clears the way for a new destination, so that what was there (possibly a hard link to a live
// file, from an earlier entry with the same cleaned path) is replaced rather than written through.
void unlink_destination(const fs::path& destination) {
    ::unlink(destination.c_str());
}

Status copy_bytes(int from, int to) {
    static constexpr std::size_t kBufferSize = 128 * 1024;
    std::string buffer(kBufferSize, '\0');
    while (true) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os::error_text(errno));
        }
        if (got == 0) return {};
        std::size_t offset = 0;
        while (offset < static_cast<std::size_t>(got)) {
            const ssize_t put =
                ::write(to, buffer.data() + offset, static_cast<std::size_t>(got) - offset);
            if (put < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(os::error_text(errno));
            }
            if (put == 0) return std::unexpected(std::string("failed to write whole buffer"));
            offset += static_cast<std::size_t>(put);
        }
    }
}

// Copies the file's bytes and permission bits to a fresh destination, flushed to disk. The
// destination is created exclusively after unlinking whatever was there, and removed again when
// any step fails.
InstallResult<void> copy_file_with_mode(const fs::path& from, const fs::path& to) {
    auto source = os::open_file(from, O_RDONLY);
    if (!source) return std::unexpected(InstallError::io(source.error()));
    struct stat st {};
    if (::fstat(source->get(), &st) != 0) return std::unexpected(io_errno());

    unlink_destination(to);
    auto target = os::open_file(to, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!target) return std::unexpected(InstallError::io(target.error()));

    auto fill = [&]() -> Status {
        TRY(copy_bytes(source->get(), target->get()));
        if (::fchmod(target->get(), st.st_mode & 07777) != 0) {
            return std::unexpected(os::error_text(errno));
        }
        while (::fsync(target->get()) != 0) {
            if (errno != EINTR) return std::unexpected(os::error_text(errno));
        }
        return target->close();
    };
    if (auto done = fill(); !done) {
        *target = os::Fd();
        ::unlink(to.c_str());
        return std::unexpected(InstallError::io(done.error()));
    }
    return {};
}

// A hard link to the live file (following it if it is a symbolic link, so the new tree holds the
// file itself), in place of whatever was at the destination.
bool hard_link(const fs::path& live, const fs::path& destination) {
    unlink_destination(destination);
    return ::linkat(AT_FDCWD, live.c_str(), AT_FDCWD, destination.c_str(), AT_SYMLINK_FOLLOW) == 0;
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
                                                   const fs::path& live_dir) {
    std::vector<manifest::FileEntry> needed;
    for (const auto& entry : entries) {
        auto cleaned = manifest::safe_relative_path(entry.path);
        if (!cleaned) continue;
        const fs::path staged = staging_dir / entry.sha256;
        bool need = false;
        if (os::exists(staged)) {
            // A staged blob decides on its own, so wrong staged bytes are fetched again even
            // when the live file is right.
            auto digest = hash_file(staged);
            need = !digest || *digest != entry.sha256;
        } else {
            need = !matches(live_dir / *cleaned, entry);
        }
        if (need) needed.push_back(entry);
    }
    return needed;
}

InstallResult<void> materialize_tree(const manifest::TreeRef& tree, const fs::path& live_dir,
                                     const fs::path& staging_dir, const fs::path& new_dir) {
    {
        std::error_code ec;
        fs::remove_all(new_dir, ec);
        if (ec) return std::unexpected(InstallError::io(os::error_text(ec)));
    }
    if (auto made = os::create_dirs(new_dir); !made) {
        return std::unexpected(InstallError::io(made.error()));
    }

    std::uint64_t linked = 0;
    std::uint64_t copied = 0;
    for (const auto& entry : tree.files) {
        auto cleaned = manifest::safe_relative_path(entry.path);
        if (!cleaned) continue;
        const fs::path destination = new_dir / *cleaned;
        if (auto made = os::create_dirs(destination.parent_path()); !made) {
            return std::unexpected(InstallError::io(made.error()));
        }

        const fs::path live = live_dir / *cleaned;
        if (matches(live, entry)) {
            ++linked;
            if (!hard_link(live, destination)) {
                if (auto done = copy_file_with_mode(live, destination); !done) {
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
            (void)::chmod(destination.c_str(), static_cast<mode_t>(entry.mode & 07777));
        }
    }
    logging::info(logging::kInstall,
                  "tree: assembled {} files: {} linked from the live copy, {} from staging",
                  tree.files.size(), linked, copied);
    return {};
}

InstallResult<void> verify_tree(const manifest::TreeRef& tree, const fs::path& tree_dir) {
    for (const auto& entry : tree.files) {
        auto cleaned = manifest::safe_relative_path(entry.path);
        if (!cleaned) continue;
        auto digest = hash_file(tree_dir / *cleaned);
        if (!digest) {
            return std::unexpected(
                InstallError::hash_mismatch(entry.path, entry.sha256, "missing"));
        }
        if (*digest != entry.sha256) {
            return std::unexpected(
                InstallError::hash_mismatch(entry.path, entry.sha256, std::move(*digest)));
        }
    }
    return {};
}

InstallResult<void> swap_tree(const fs::path& live_dir, const fs::path& new_dir) {
    const fs::path old_dir = with_suffix(live_dir, kOldSuffix);
    const fs::path prev_dir = with_suffix(live_dir, kPrevSuffix);

    remove_tree(old_dir);
    if (os::exists(live_dir) && !rename_path(live_dir, old_dir)) return std::unexpected(io_errno());
    if (!rename_path(new_dir, live_dir)) {
        const InstallError error = io_errno();
        if (os::exists(old_dir)) rename_path(old_dir, live_dir);
        return std::unexpected(error);
    }
    remove_tree(prev_dir);
    if (os::exists(old_dir)) {
        rename_path(old_dir, prev_dir);
        // After a failed rename the tree that was live is discarded rather than left as ".old".
        remove_tree(old_dir);
    }
    return {};
}

void recover_interrupted_swap(const fs::path& live_dir) {
    const fs::path new_dir = with_suffix(live_dir, kNewSuffix);
    const fs::path old_dir = with_suffix(live_dir, kOldSuffix);

    if (!os::exists(live_dir)) {
        // ".old" proves that the swap had begun, which happens only after verification. A ".new"
        // without it is a failed or unverified assembly and must never become the live tree.
        if (os::exists(old_dir)) {
            if (os::exists(new_dir) && rename_path(new_dir, live_dir)) return;
            rename_path(old_dir, live_dir);
        }
        return;
    }
    remove_tree(old_dir);
    remove_tree(new_dir);
}

bool can_roll_back(const fs::path& live_dir) {
    struct stat st {};
    return ::stat(with_suffix(live_dir, kPrevSuffix).c_str(), &st) == 0;
}

InstallResult<void> rollback_tree(const fs::path& live_dir) {
    const fs::path prev_dir = with_suffix(live_dir, kPrevSuffix);
    const fs::path broken_dir = with_suffix(live_dir, kBrokenSuffix);

    if (!os::exists(prev_dir)) {
        return std::unexpected(InstallError::io("no retained previous version to roll back to"));
    }
    remove_tree(broken_dir);
    if (os::exists(live_dir) && !rename_path(live_dir, broken_dir)) {
        return std::unexpected(io_errno());
    }
    if (!rename_path(prev_dir, live_dir)) {
        const InstallError error = io_errno();
        if (os::exists(broken_dir)) rename_path(broken_dir, live_dir);
        return std::unexpected(error);
    }
    remove_tree(broken_dir);
    return {};
}

}  // namespace install
