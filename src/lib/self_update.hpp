#pragma once

// The launcher's self-update commands: `check_launcher_update` and `apply_launcher_update`, over
// the host's self-update service (AppHost::launcher_updater).

#include "src/lib/dispatch.hpp"

namespace lib {

// The offered version as text, null when there is none, or the check's message.
Answer check_launcher_update(Call& call);

// Sent once the archive is whole and verified and its install begins, with {"version": ...}:
// only from then on does the page need to show the launcher's update.
inline constexpr const char* kLauncherInstallingEvent = "launcher-installing";

// Null when there is nothing to apply, "launcher update failed: ..." when the download, the
// signature or the install fails. The page argument "attempt" is "startup" for the start-up's
// attempt, whose download ends 10 s after it began (what arrived is kept, one Info line, and the
// answer is null), and "idle" (or left out) for the idle check's, whose download goes on for 60 s
// and fails as any download when it ends unfinished; after a successful install it asks the host to
// restart and withholds the answer. While the game runs, a downloaded archive is not installed: it
// is kept, and the answer is null. Applies run one at a time (the host's self-update guard), and
// once one has installed, later ones answer null: the executable on disk is already the new
// launcher. A release refused by its signature, or that verified but cannot be installed here, is
// refused for the rest of the run: both commands then answer null for it.
Answer apply_launcher_update(Call& call);

}  // namespace lib
