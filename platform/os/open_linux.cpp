#include "platform/os/open.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/os/os.hpp"

extern char** environ;

namespace os {

// Never Debian's "open": that is a different tool (mailcap), not the desktop opener.
const char* const kOpener = "xdg-open";

namespace {

// The file actions and attributes of the opener's start, owned.
class OpenerSpawn {
public:
    OpenerSpawn() {
        ::posix_spawn_file_actions_init(&actions_);
        ::posix_spawnattr_init(&attributes_);
    }
    ~OpenerSpawn() {
        ::posix_spawnattr_destroy(&attributes_);
        ::posix_spawn_file_actions_destroy(&actions_);
    }
    OpenerSpawn(const OpenerSpawn&) = delete;
    OpenerSpawn& operator=(const OpenerSpawn&) = delete;

    // The standard streams are inherited; nothing else of ours is. The opener starts with an
    // empty signal mask and SIGPIPE at its default, whatever this thread blocks or ignores.
    int prepare() {
        if (int rc = ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3)) return rc;
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        if (int rc = ::posix_spawnattr_setsigmask(&attributes_, &none)) return rc;
        if (int rc = ::posix_spawnattr_setsigdefault(&attributes_, &defaults)) return rc;
        return ::posix_spawnattr_setflags(&attributes_,
                                          POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }

    int spawn(pid_t& pid, const std::string& target) {
        char* argv[] = {const_cast<char*>(kOpener), const_cast<char*>(target.c_str()), nullptr};
        return ::posix_spawnp(&pid, kOpener, &actions_, &attributes_, argv, environ);
    }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

void collect_when_done(pid_t pid) {
    try {
        std::thread([pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the finished opener stays a zombie until the launcher quits.
    }
}

}  // namespace

Status open_detached(const std::string& target) {
    OpenerSpawn setup;
    pid_t pid = 0;
    int rc = setup.prepare();
    if (rc == 0) rc = setup.spawn(pid, target);
    if (rc != 0) return std::unexpected(error_text(rc));
    collect_when_done(pid);
    return {};
}

}  // namespace os
