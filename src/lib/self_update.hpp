#pragma once

// The launcher's self-update commands: `check_launcher_update` and `apply_launcher_update`, over
// the host's self-update service (AppHost::launcher_updater).

#include "src/lib/dispatch.hpp"

namespace lib {

// The offered version as text, null when there is none, or the check's message.
Answer check_launcher_update(Call& call);

// Null when there is nothing to apply, "launcher update failed: ..." when the download, the
// signature or the install fails; after a successful install it asks the host to restart and
// withholds the answer. Applies run one at a time (the host's self-update guard), and once one
// has installed, later ones answer null: the executable on disk is already the new launcher. A
// release refused by its signature or because its program did not start is refused for the rest
// of the run: both commands then answer null for it.
Answer apply_launcher_update(Call& call);

}  // namespace lib
