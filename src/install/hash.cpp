#include "src/install/hash.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <limits>

#include "platform/crypto/crypto.hpp"
#include "platform/os/os.hpp"

namespace install {

namespace fs = std::filesystem;

[[nodiscard]] InstallResult<std::string> hash_file(const fs::path& path) {
    const os::Fd fd = TRY(as_io(os::open_file(path, O_RDONLY | O_NONBLOCK)));
    struct stat info{};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(InstallError::from_errno());
    // A folder fails its first read with the system's own text; anything else that is not a
    // regular file could block a read forever (a FIFO without a writer) or never end (a device).
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
        return std::unexpected(InstallError::io("not a regular file"));
    }
    return hash_open_file(fd.get());
}

[[nodiscard]] InstallResult<std::string> hash_open_file(int fd) {
    crypto::Sha256 sha;
    TRY(as_io(os::read_to_end(fd, [&sha](std::string_view piece) -> Status {
        sha.update(piece);
        return {};
    })));
    return sha.finish_hex();
}

std::optional<std::uint64_t> free_space(const fs::path& path) {
    if (path.native().find('\0') != std::string::npos) return std::nullopt;
    struct statvfs info{};
    if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(info.f_bavail),
                               static_cast<std::uint64_t>(info.f_frsize), &bytes)) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return bytes;
}

}  // namespace install
