#pragma once

// Another process holding the install lock: a child that takes an exclusive flock on a file and
// keeps it until release(), the holder's destruction or the end of the test process (the child
// waits for the end of a pipe whose only writer is this process).

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace test_support {

class LockHolder {
public:
    explicit LockHolder(const std::filesystem::path& file) {
        int ready[2];
        int hold[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        if (::pipe2(hold, O_CLOEXEC) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        const std::string path = file.string();
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls until _exit.
            ::close(ready[0]);
            ::close(hold[1]);
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0666);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
            (void)!::write(ready[1], "x", 1);
            char c;
            while (::read(hold[0], &c, 1) != 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        hold_ = hold[1];
        char c;
        locked_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
    }
    ~LockHolder() { release(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    // Whether the child holds the lock.
    bool locked() const { return locked_; }

    // Lets the lock go and waits for the child to end.
    void release() {
        if (hold_ >= 0) ::close(hold_);
        hold_ = -1;
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        locked_ = false;
    }

private:
    pid_t pid_ = -1;
    int hold_ = -1;
    bool locked_ = false;
};

// Whether some process is blocked waiting for a flock on the file (a "->" line of /proc/locks
// naming its inode).
inline bool someone_waits_for_lock(const std::filesystem::path& file) {
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0) return false;
    std::ifstream locks("/proc/locks");
    const std::string inode = ":" + std::to_string(st.st_ino);
    for (std::string line; std::getline(locks, line);) {
        if (line.find(" -> FLOCK ") == std::string::npos) continue;
        std::istringstream fields(line);
        for (std::string field; fields >> field;) {
            if (field.size() > inode.size() && field.ends_with(inode) &&
                field.find(':') != field.rfind(':')) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace test_support
