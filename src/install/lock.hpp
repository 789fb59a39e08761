#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/os/os.hpp"
#include "platform/util/result.hpp"

namespace install {

// Held for the whole of an install run and by anything else that rewrites the installed game
// (the first-start watch's rollback), so that two of them never interleave.
std::mutex& install_lock();

// The file in the install root whose exclusive flock keeps other processes (a second launcher,
// zorvane-cmd) from installing into the same root at the same time.
inline constexpr std::string_view kLockFile = "install.lock";

// The in-process lock and the flock on "install.lock", held together; released on destruction.
class RootLock {
public:
    RootLock(RootLock&&) noexcept = default;
    RootLock& operator=(RootLock&&) noexcept = default;

private:
    friend Result<RootLock> lock_install_root(const std::filesystem::path& root);
    friend Result<std::optional<RootLock>> try_lock_install_root(const std::filesystem::path& root);
    RootLock(std::unique_lock<std::mutex> in_process, os::Fd file)
        : in_process_(std::move(in_process)), file_(std::move(file)) {}

    // Declared first so that it is released last: the file lock goes before the mutex.
    std::unique_lock<std::mutex> in_process_;
    os::Fd file_;
};

// Waits for the in-process lock, then for the flock on "install.lock" in the root (the root and
// the file are created when missing; the file is opened close-on-exec, so no started or
// restarted process inherits the lock). Error: "io: cannot lock {path}: {os error}".
[[nodiscard]] Result<RootLock> lock_install_root(const std::filesystem::path& root);

// The same two locks, each tried without waiting: nothing, and nothing held, when either is taken
// (by another command of this process or by another process). Errors as lock_install_root.
[[nodiscard]] Result<std::optional<RootLock>> try_lock_install_root(
    const std::filesystem::path& root);

}  // namespace install
