/*
 * Starts the game executable as a child of the launcher. launch resolves the executable and only
 * logs when a copy is already running. spawn_detached resolves both the executable and the install
 * root to canonical paths, refuses an executable outside the root, then spawns it with standard
 * streams on /dev/null, its own folder as working directory, inherited descriptors closed and
 * default signal handling. launch_game adds a warning line on failure, and collect_when_done reaps
 * a finished child on a detached thread.
 */
#include "game_launch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "game.hpp"
#include "install/hash.hpp"
#include "platform/log/log.hpp"
#include "platform/os/os.hpp"

// Passed to posix_spawn so the game inherits the launcher's environment unchanged.
extern char** environ;

namespace game {

namespace {

namespace fs = std::filesystem;

// Owns a file-actions object from init to destroy; copying is deleted so it is destroyed exactly
// once.
class SpawnActions {
public:
    SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// Owns a spawn-attributes object in the same way as SpawnActions.
class SpawnAttributes {
public:
    SpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

// True when the components of `root` begin `path` (both canonical), so "/x/game" does not
// contain "/x/gameplay/a" although the texts share a prefix.
bool starts_with_components(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        // Running out of path components before root does means the path is shorter than the root,
        // so it cannot lie below it.
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

// Standard streams on /dev/null, the folder as working directory, nothing else inherited.
int prepare_actions(posix_spawn_file_actions_t* actions, const fs::path& folder) {
    int rc = 0;
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        const int flags = fd == STDIN_FILENO ? O_RDONLY : O_WRONLY;
        // Once rc is nonzero the remaining calls are skipped, so the first error is the one
        // reported.
        if (rc == 0) rc = ::posix_spawn_file_actions_addopen(actions, fd, "/dev/null", flags, 0);
    }
    if (rc == 0) rc = ::posix_spawn_file_actions_addchdir_np(actions, folder.c_str());
    // Everything of ours is opened close-on-exec; this also catches what a library did not.
    if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1);
    return rc;
}

// The game starts with no blocked signal and every disposition at its default (the launcher
// ignores SIGPIPE, for one). It stays in the launcher's process group.
int prepare_attributes(posix_spawnattr_t* attributes) {
    sigset_t empty;
    sigset_t all;
    sigemptyset(&empty);
    sigfillset(&all);
    int rc = ::posix_spawnattr_setsigmask(attributes, &empty);
    if (rc == 0) rc = ::posix_spawnattr_setsigdefault(attributes, &all);
    // The mask and default-signal settings only take effect when these flags are set.
    if (rc == 0) {
        rc = ::posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    return rc;
}

}  // namespace

Result<std::uint32_t> spawn_detached(const fs::path& exe, const std::vector<std::string>& args) {
    std::error_code ec;
    // Canonical resolution follows links, so a link inside the root that points outside it is
    // caught by the check below.
    const fs::path exe_canonical = fs::canonical(exe, ec);
    if (ec) {
        return std::unexpected(
            fmt::format("game executable not found at {}: {}", path_text(exe), os::error_text(ec)));
    }

    const fs::path root = TRY(install_root());
    // An empty root is the working directory, like every location resolved against it.
    const fs::path root_on_disk = root.empty() ? fs::path(".") : root;
    const fs::path root_canonical = fs::canonical(root_on_disk, ec);
    // When the root cannot be resolved, stat tells a root that does not exist from one that exists
    // but cannot be resolved.
    if (ec) {
        struct stat st {};
        if (::stat(root_on_disk.c_str(), &st) != 0) {
            return std::unexpected(
                fmt::format("nothing is installed at {}. Install the game before starting it",
                            path_text(root)));
        }
        return std::unexpected(fmt::format("install root {} is not readable: {}", path_text(root),
                                           os::error_text(ec)));
    }

    if (!starts_with_components(exe_canonical, root_canonical)) {
        return std::unexpected(
            fmt::format("refusing to launch {}: it is outside the launcher's install root",
                        path_text(exe_canonical)));
    }

    // A canonical path with no relative part is the filesystem root itself, which has no folder to
    // work in.
    if (!exe_canonical.has_relative_path()) {
        return std::unexpected(std::string("game executable has no parent directory"));
    }
    const fs::path folder = exe_canonical.parent_path();

    SpawnActions actions;
    SpawnAttributes attributes;
    int rc = prepare_actions(actions.get(), folder);
    if (rc == 0) rc = prepare_attributes(attributes.get());
    if (rc != 0) {
        return std::unexpected(fmt::format("could not start the game: {}", os::error_text(rc)));
    }

    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    // argv[0] is the canonical path; the pointers stay valid because exe_canonical and args
    // outlive the spawn call, and posix_spawn does not write through them.
    argv.push_back(const_cast<char*>(exe_canonical.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawn returns its error number instead of setting errno, so rc goes to error_text
    // directly.
    rc = ::posix_spawn(&pid, exe_canonical.c_str(), actions.get(), attributes.get(), argv.data(),
                       environ);
    if (rc != 0) {
        return std::unexpected(fmt::format("could not start the game: {}", os::error_text(rc)));
    }
    return static_cast<std::uint32_t>(pid);
}

Result<std::uint32_t> launch(const std::vector<std::string>& args) {
    // A running copy does not stop the launch; it is only noted in the log.
    if (install::game_is_running()) {
        logging::info(logging::kGame, "starting another copy: the game is already running");
    }
    const fs::path exe = TRY(resolve_game_exe());
    return spawn_detached(exe, args);
}

Result<std::uint32_t> launch_game(const std::vector<std::string>& args) {
    Result<std::uint32_t> pid = launch(args);
    if (!pid) logging::warn(logging::kCore, "{} failed: {}", "launch", pid.error());
    return pid;
}

void collect_when_done(std::uint32_t pid) {
    try {
        // The thread blocks until the child exits and retries only on EINTR; any other waitpid
        // error ends it.
        std::thread([pid] {
            while (::waitpid(static_cast<pid_t>(pid), nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the finished game stays a zombie until the launcher quits.
    }
}

}  // namespace game
