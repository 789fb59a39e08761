// The launcher's commands: each body is a thin wrapper over one module function, and the table at
// the bottom is the one place where a command is made known. A command whose body is still empty
// there is answered as unknown.

#include "build_settings.hpp"
#include "lib/dispatch.hpp"
#include "lib/status.hpp"

namespace lib {

// Bodies live in their own namespace so that they may carry their command's name.
namespace commands {
namespace {

// --- Launcher commands ---------------------------------------------------------------------------

Answer launcher_version(Call&) {
    return Json(build_settings::kLauncherVersion);
}

// Only asks the running install to stop; does not check that one runs, nor wait for it.
Answer pause_install(Call& call) {
    call.cancel().value.store(true);
    return Json(nullptr);
}

// --- Status and path commands -------------------------------------------------------------------

Answer get_status(Call&) {
    return to_answer(launcher_status());
}
Answer install_paths(Call&) {
    return to_answer(lib::install_paths());
}
Answer channel_label(Call&) {
    return Json(lib::channel_label());
}
Answer installed_build(Call&) {
    return to_answer(lib::installed_build());
}

}  // namespace
}  // namespace commands

std::span<const CommandSpec> command_table() {
    using enum Kind;
    const ArgSpec launch_args{"args", ArgType::TextList};
    static const std::vector<CommandSpec> table = {
        // name, kind, page arguments, body
        {"get_status", Sync, {}, commands::get_status},
        {"check_for_update", Async, {}, {}},
        {"install_update", Async, {}, {}},
        {"repair_install", Async, {}, {}},
        {"pause_install", Sync, {}, commands::pause_install},
        {"launch_and_watch", Async, {launch_args}, {}},
        {"launch_game", Sync, {launch_args}, {}},
        {"installed_build", Sync, {}, commands::installed_build},
        {"patch_notes", Async, {}, {}},
        {"server_status", Async, {}, {}},
        {"channel_label", Sync, {}, commands::channel_label},
        {"install_paths", Sync, {}, commands::install_paths},
        {"launcher_version", Sync, {}, commands::launcher_version},
        {"open_wiki", Sync, {{"lang", ArgType::Text}}, {}},
        {"open_log_dir", Sync, {}, {}},
        {"collect_report", Sync, {{"note", ArgType::Text}}, {}},
        {"check_launcher_update", Async, {}, {}},
        {"apply_launcher_update", Async, {}, {}},
    };
    return table;
}

}  // namespace lib
