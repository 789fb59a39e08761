#pragma once

// Folder flushes that fail, injected through os::set_dir_flush for a guard's lifetime.

#include <cerrno>

#include "platform/os/os.hpp"

namespace test_support {

inline int failing_folder_flush(int) {
    return EIO;
}
inline int unsupported_folder_flush(int) {
    return EINVAL;
}

class InjectedFolderFlush {
public:
    explicit InjectedFolderFlush(os::DirFlush flush) { os::set_dir_flush(flush); }
    ~InjectedFolderFlush() { os::set_dir_flush(nullptr); }
    InjectedFolderFlush(const InjectedFolderFlush&) = delete;
    InjectedFolderFlush& operator=(const InjectedFolderFlush&) = delete;
};

}  // namespace test_support
