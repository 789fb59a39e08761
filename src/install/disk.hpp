#pragma once

// Manifest files as the engine finds them below a folder it owns (the content folder, a live
// tree folder). Only a regular file reached with no symbolic link in any component below that
// folder counts as present; the folder itself may be a link (a player may move it to another
// disk). Everything here blocks the calling thread and may run on any thread.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/os/os.hpp"
#include "src/manifest.hpp"

namespace install {

// The bits of a manifest "mode" that are ever applied: read and execute for everyone, write for
// the owner alone; never set-user, set-group or sticky, and never group or other write, so no
// other local user may rewrite an installed file (the game's executable among them). A mode of 0
// leaves a file as created; any other mode sets these bits.
[[nodiscard]] constexpr mode_t applied_mode(std::uint32_t mode) {
    return static_cast<mode_t>(mode & 0755);
}

// Whether a current file whose permission bits differ from its entry's non-zero mode gets them.
enum class FixMode : bool { Leave, Set };

struct LocalFile {
    os::Fd fd;  // open for reading, at offset 0
    struct stat info{};
};

// base/clean opened for reading when it is a regular file reached with no link below base;
// nothing otherwise. Never blocks: a FIFO or device there is opened without waiting and refused
// by its type before anything is read.
[[nodiscard]] std::optional<LocalFile> open_local(const std::filesystem::path& base,
                                                  const std::filesystem::path& clean);

// Whether base/clean is such a regular file with the entry's size whose bytes hash to its
// sha256. With FixMode::Set, a current file whose permission bits differ from a non-zero mode
// gets them, on the open file itself. On success the opened file is handed to `keep` (when given)
// rather than closed.
[[nodiscard]] bool is_current(const std::filesystem::path& base, const std::filesystem::path& clean,
                              const manifest::FileEntry& entry, FixMode fix,
                              const std::function<void(LocalFile&&)>& keep = {});

// The number of hashing threads for a request of `workers` (0: the VASK_HASH_WORKERS setting).
[[nodiscard]] std::size_t hash_threads(std::size_t workers);

}  // namespace install
