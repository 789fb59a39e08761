#include "src/install/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include <fmt/format.h>

#include "src/install/error.hpp"

namespace install {

std::mutex& install_lock() {
    static std::mutex lock;
    return lock;
}

[[nodiscard]] Result<RootLock> lock_install_root(const std::filesystem::path& root) {
    std::unique_lock in_process(install_lock());
    const std::filesystem::path path = root / kLockFile;
    const auto failed = [&](std::string why) {
        return std::unexpected(
            InstallError::io(fmt::format("cannot lock {}: {}", path.string(), why)).message());
    };
    if (auto made = os::create_dirs(root); !made) return failed(std::move(made).error());
    auto file = os::open_file(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0666);
    if (!file) return failed(std::move(file).error());
    while (::flock(file->get(), LOCK_EX) != 0) {
        if (errno != EINTR) return failed(os::error_text(errno));
    }
    return RootLock(std::move(in_process), std::move(*file));
}

}  // namespace install
