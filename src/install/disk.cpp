#include "src/install/disk.hpp"

#include <fcntl.h>

#include <string>
#include <vector>

#include "src/config.hpp"
#include "src/install/hash.hpp"

namespace install {

namespace fs = std::filesystem;

std::optional<LocalFile> open_local(const fs::path& base, const fs::path& clean) {
    auto fd = os::open_below(base, clean, O_RDONLY | O_NONBLOCK);
    if (!fd) return std::nullopt;
    LocalFile file{std::move(*fd), {}};
    if (::fstat(file.fd.get(), &file.info) != 0 || !S_ISREG(file.info.st_mode)) return std::nullopt;
    return file;
}

bool is_current(const fs::path& base, const fs::path& clean, const manifest::FileEntry& entry,
                FixMode fix, const std::function<void(LocalFile&&)>& keep) {
    std::optional<LocalFile> file = open_local(base, clean);
    if (!file || static_cast<std::uint64_t>(file->info.st_size) != entry.size) return false;
    const InstallResult<std::string> digest = hash_open_file(file->fd.get());
    if (!digest || *digest != entry.sha256) return false;
    const mode_t wanted = applied_mode(entry.mode);
    // Every bit a chmod sets is compared, so a file already as applied is left alone and one
    // with group or other write, or a set-id bit, gets the applied mode.
    if (fix == FixMode::Set && entry.mode != 0 && (file->info.st_mode & 07777) != wanted) {
        // Best effort, as everywhere a mode is applied: the bytes are right either way.
        if (::fchmod(file->fd.get(), wanted) == 0) {
            file->info.st_mode = (file->info.st_mode & ~mode_t{07777}) | wanted;
        }
    }
    if (keep) keep(std::move(*file));
    return true;
}

std::size_t hash_threads(std::size_t workers) {
    return workers != 0 ? workers : config::hash_workers();
}

}  // namespace install
