/*
 * Keeps install runs apart at two levels: first a process-wide mutex, then an exclusive flock on
 * the root's lock file. Both lock functions take them in that order and hand both to a RootLock.
 * When either step fails, the unique_lock is destroyed on return, so nothing stays held.
 */
#include "src/install/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include <fmt/format.h>

#include "src/install/error.hpp"

namespace install {

namespace {

std::string cannot_lock(const std::filesystem::path& file, std::string_view why) {
    // Going through InstallError gives the text the same "io: " prefix as every other Io error.
    return InstallError::io(fmt::format("cannot lock {}: {}", file.string(), why)).message();
}

// "install.lock" in the root, the root and the file made when missing.
[[nodiscard]] Result<os::Fd> open_lock_file(const std::filesystem::path& root) {
    const std::filesystem::path path = root / kLockFile;
    if (auto made = os::create_dirs(root); !made) {
        return std::unexpected(cannot_lock(path, made.error()));
    }
    auto file = os::open_file(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0666);
    if (!file) return std::unexpected(cannot_lock(path, file.error()));
    return std::move(*file);
}

}  // namespace

std::mutex& install_lock() {
    static std::mutex lock;
    return lock;
}

[[nodiscard]] Result<RootLock> lock_install_root(const std::filesystem::path& root) {
    std::unique_lock in_process(install_lock());
    os::Fd file = TRY(open_lock_file(root));
    // A signal can interrupt a waiting flock. EINTR retries, and any other error gives up.
    while (::flock(file.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            return std::unexpected(cannot_lock(root / kLockFile, os::error_text(errno)));
        }
    }
    return RootLock(std::move(in_process), std::move(file));
}

[[nodiscard]] Result<std::optional<RootLock>> try_lock_install_root(
    const std::filesystem::path& root) {
    std::unique_lock in_process(install_lock(), std::try_to_lock);
    if (!in_process.owns_lock()) return std::nullopt;
    os::Fd file = TRY(open_lock_file(root));
    while (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
        // Another process holds the root. Returning releases the mutex, since in_process goes out
        // of scope.
        if (errno == EWOULDBLOCK) return std::nullopt;
        if (errno != EINTR) {
            return std::unexpected(cannot_lock(root / kLockFile, os::error_text(errno)));
        }
    }
    return std::optional<RootLock>(RootLock(std::move(in_process), std::move(file)));
}

}  // namespace install
