// The launcher's commands: each body is a thin wrapper over one module function, and the table at
// the bottom is the one place where a command is made known.

#include "build_settings.hpp"
#include "platform/log/log.hpp"
#include "platform/os/process.hpp"
#include "platform/util/text.hpp"
#include "src/game/launch.hpp"
#include "src/game/locations.hpp"
#include "src/game/watch.hpp"
#include "src/lib/dispatch.hpp"
#include "src/lib/identity.hpp"
#include "src/lib/self_update.hpp"
#include "src/lib/status.hpp"
#include "src/links/links.hpp"
#include "src/notes/notes.hpp"
#include "src/report/report.hpp"
#include "src/update/run.hpp"
#include "src/update/status.hpp"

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

// --- Update pipeline -----------------------------------------------------------------------------

Answer check_for_update(Call&) {
    auto result = update::check();
    if (!result) {
        logging::warn(logging::kCore, "{} failed: {}", "check", result.error());
        return std::unexpected(std::move(result).error());
    }
    return Json(*result);
}

// install_update and repair_install: the same run, a repair re-examining every tree file. The run
// itself waits for the install lock and clears the cancel flag once it holds it.
Answer install_run(Call& call, update::Verify verify) {
    AppHost& host = call.host();
    const update::ProgressCallback progress = [&host](const update::ProgressEvent& event) {
        // An event that cannot be delivered is dropped; it must not disturb the run.
        try {
            host.emit(update::kProgressEvent, Json(event));
        } catch (...) {
        }
    };
    update::RunOptions options;
    options.runtime = &call.runtime();
    auto outcome = update::run(progress, call.cancel().value, verify, options);
    if (!outcome) {
        logging::warn(logging::kCore, "{} failed: {}",
                      verify == update::Verify::EveryFile ? "repair" : "install", outcome.error());
        return std::unexpected(std::move(outcome).error());
    }
    return Json(*outcome);
}

Answer install_update(Call& call) {
    return install_run(call, update::Verify::IfStale);
}
Answer repair_install(Call& call) {
    return install_run(call, update::Verify::EveryFile);
}

// --- Game launch and watch -----------------------------------------------------------------------

// The window "main" of whatever hosts the commands; the host ignores failures and a missing window.
class HostWindow final : public game::MainWindow {
public:
    explicit HostWindow(AppHost& host) : host_(host) {}
    void minimize() override { host_.minimize_main(); }
    void unminimize() override { host_.unminimize_main(); }
    void show() override { host_.show_main(); }
    void focus() override { host_.focus_main(); }

private:
    AppHost& host_;
};

Answer launch_game(Call& call) {
    auto pid = game::launch_game(call.texts("args"));
    if (pid) os::collect_when_done(static_cast<pid_t>(*pid));
    return to_answer(pid);
}

Answer launch_and_watch(Call& call) {
    HostWindow window(call.host());
    auto outcome = game::launch_and_watch(call.texts("args"), window);
    if (!outcome) return std::unexpected(std::move(outcome).error());
    return Json(game::to_json(*outcome));
}

// --- News and diagnostics -----------------------------------------------------------------------

// Neither ever fails: a failure is no notes (logged by the notes module), an unreachable status.
Answer patch_notes(Call&) {
    auto releases = notes::fetch();
    return releases ? Json(*releases) : Json(nullptr);
}
Answer server_status(Call&) {
    return Json(update::server_status());
}

// The report, the log folder and the wiki: synchronous, and never logged.
Answer collect_report(Call& call) {
    auto file = report::collect(call.text("note"), launcher_log_dir(), game::player_log_dir());
    if (!file) return std::unexpected(std::move(file).error());
    report::reveal(*file);
    return Json(util::path_text(*file));
}

Answer open_log_dir(Call&) {
    auto dir = links::open_log_dir(launcher_log_dir());
    if (!dir) return std::unexpected(std::move(dir).error());
    return Json(util::path_text(*dir));
}

Answer open_wiki(Call& call) {
    return to_answer(links::open_wiki(call.text("lang")));
}

}  // namespace
}  // namespace commands

std::span<const CommandSpec> command_table() {
    using enum Kind;
    const ArgSpec launch_args{"args", ArgType::TextList};
    static const std::vector<CommandSpec> table = {
        // name, kind, page arguments, body
        {"get_status", Sync, {}, commands::get_status},
        {"check_for_update", Async, {}, commands::check_for_update},
        {"install_update", Async, {}, commands::install_update},
        {"repair_install", Async, {}, commands::repair_install},
        {"pause_install", Sync, {}, commands::pause_install},
        {"launch_and_watch", Async, {launch_args}, commands::launch_and_watch},
        {"launch_game", Sync, {launch_args}, commands::launch_game},
        {"installed_build", Sync, {}, commands::installed_build},
        {"patch_notes", Async, {}, commands::patch_notes},
        {"server_status", Async, {}, commands::server_status},
        {"channel_label", Sync, {}, commands::channel_label},
        {"install_paths", Sync, {}, commands::install_paths},
        {"launcher_version", Sync, {}, commands::launcher_version},
        {"open_wiki", Sync, {{"lang", ArgType::Text}}, commands::open_wiki},
        {"open_log_dir", Sync, {}, commands::open_log_dir},
        {"collect_report", Sync, {{"note", ArgType::Text}}, commands::collect_report},
        {"check_launcher_update", Async, {}, check_launcher_update},
        {"apply_launcher_update",
         Async,
         {{"attempt", ArgType::OptionalText}},
         apply_launcher_update},
    };
    return table;
}

}  // namespace lib
