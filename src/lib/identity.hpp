#pragma once

// The application's identity where the command layer needs it: the start-up context takes it
// from here, and so does every command that reads the log service's folder.

#include <filesystem>
#include <optional>

#include "platform/os/os.hpp"

namespace lib {

inline constexpr const char* kProductName = "Zorvane";
// Reverse-domain; names the per-user log folder and the single-instance socket.
inline constexpr const char* kIdentifier = "com.zorvane.launcher.ui";

// The folder the log service writes "Zorvane.log" to; nothing when the home folder is unknown.
inline std::optional<std::filesystem::path> launcher_log_dir() {
    return os::log_dir(kIdentifier);
}

}  // namespace lib
