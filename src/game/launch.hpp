#pragma once

// Starting the game: a child process confined to the install root that the launcher never waits
// for and keeps no handle to. All functions block the calling thread briefly (path resolution,
// the running-game probe, process creation) and may run on any thread.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/util/result.hpp"

namespace game {

// Starts `exe` with `args` (after argv[0], in order) and returns its process id at once. The
// executable and the install root are both canonicalised and the executable must lie inside the
// root, compared component by component. The child runs in its own folder, with its three
// standard streams on /dev/null, the launcher's environment, no descriptor of the launcher, an
// empty signal mask and default signal dispositions, in the launcher's process group. Nothing
// waits for it or kills it, so it keeps running when the launcher quits. No shell is involved.
[[nodiscard]] Result<std::uint32_t> spawn_detached(const std::filesystem::path& exe,
                                                   const std::vector<std::string>& args);

// Starts the installed game (resolve_game_exe) with spawn_detached. A copy that is already
// running only gets an info line; it never stops the start. A failure is also logged as the
// warning "launch failed: {message}" of the command layer.
[[nodiscard]] Result<std::uint32_t> launch_game(const std::vector<std::string>& args);

}  // namespace game
