#include "src/game/launch.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "platform/log/log.hpp"
#include "platform/os/os.hpp"
#include "platform/os/process.hpp"
#include "platform/util/text.hpp"
#include "src/game/locations.hpp"
#include "src/install/running.hpp"

namespace game {

namespace {

namespace fs = std::filesystem;

// True when the components of `root` begin `path` (both canonical), so "/x/game" does not
// contain "/x/gameplay/a" although the texts share a prefix.
bool starts_with_components(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

}  // namespace

[[nodiscard]] Result<std::uint32_t> spawn_detached(const fs::path& exe,
                                                   const std::vector<std::string>& args) {
    std::error_code ec;
    const fs::path exe_canonical = fs::canonical(exe, ec);
    if (ec) {
        return std::unexpected(fmt::format("game executable not found at {}: {}",
                                           util::path_text(exe), os::error_text(ec)));
    }

    const fs::path root = TRY(install_root());
    // An empty root is the working directory, like every location resolved against it.
    const fs::path root_on_disk = root.empty() ? fs::path(".") : root;
    const fs::path root_canonical = fs::canonical(root_on_disk, ec);
    if (ec) {
        struct stat st{};
        if (::stat(root_on_disk.c_str(), &st) != 0) {
            return std::unexpected(
                fmt::format("nothing is installed at {}. Install the game before starting it",
                            util::path_text(root)));
        }
        return std::unexpected(fmt::format("install root {} is not readable: {}",
                                           util::path_text(root), os::error_text(ec)));
    }

    if (!starts_with_components(exe_canonical, root_canonical)) {
        return std::unexpected(
            fmt::format("refusing to launch {}: it is outside the launcher's install root",
                        util::path_text(exe_canonical)));
    }

    if (!exe_canonical.has_relative_path()) {
        return std::unexpected(std::string("game executable has no parent directory"));
    }
    const fs::path folder = exe_canonical.parent_path();

    // Standard streams on /dev/null, the folder as working directory. The game starts with every
    // signal disposition at its default and stays in the launcher's process group.
    os::SpawnSetup setup;
    setup.null_standard_streams();
    setup.chdir(folder);
    sigset_t all;
    sigfillset(&all);
    setup.default_signals(all);
    const Result<pid_t> pid =
        setup.spawn(os::SpawnSetup::Lookup::ExactPath, exe_canonical.string(), args);
    if (!pid) return std::unexpected(fmt::format("could not start the game: {}", pid.error()));
    return static_cast<std::uint32_t>(*pid);
}

[[nodiscard]] Result<std::uint32_t> launch_game(const std::vector<std::string>& args) {
    if (install::game_is_running()) {
        logging::info(logging::kGame, "starting another copy: the game is already running");
    }
    const auto start = [&]() -> Result<std::uint32_t> {
        const fs::path exe = TRY(resolve_game_exe());
        return spawn_detached(exe, args);
    };
    Result<std::uint32_t> pid = start();
    if (!pid) logging::warn(logging::kCore, "{} failed: {}", "launch", pid.error());
    return pid;
}

}  // namespace game
