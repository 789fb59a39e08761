#include "shell/app.hpp"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "platform/log/log.hpp"
#include "platform/os/os.hpp"
#include "platform/os/process.hpp"
#include "platform/util/outside.hpp"
#include "shell/launcher_minute.hpp"
#include "shell/launcher_trial.hpp"
#include "shell/restart.hpp"
#include "shell/single_instance.hpp"
#include "shell/test_hooks.hpp"
#include "shell/updater.hpp"
#include "shell/window.hpp"

namespace shell {

namespace {

// Opens the first minute of a launcher that is about to claim its trial: whether the previous
// launcher is kept for it.
bool keep_previous(const std::filesystem::path& folder, const minute::Launcher& self) {
    if (self.path.empty()) return false;
    auto opened = minute::open(folder, self, test_hooks().first_minute(minute::kLength));
    if (!opened) logging::warn(logging::kShell, "{}", opened.error());
    return opened.has_value();
}

}  // namespace

std::string announced_version(std::string built_in) {
    return test_hooks().announced_version(std::move(built_in));
}

App::App()
    : window_(std::make_unique<Window>()),
      executable_(os::own_executable().value_or(std::filesystem::path()).string()),
      arguments_(os::own_arguments().value_or(std::vector<std::string>())) {}
App::~App() = default;

void App::emit(std::string_view event, const lib::Json& payload) {
    std::string name(event);
    std::string script = ipc::emit_script(event, payload);
    window::post([this, name = std::move(name), script = std::move(script)] {
        window::run_script(*window_, name, script);
    });
}

void App::minimize_main() {
    window::post([this] { window::iconify(*window_); });
}

void App::unminimize_main() {
    window::post([this] { window::deiconify(*window_); });
}

void App::show_main() {
    window::post([this] { window::show(*window_); });
}

void App::focus_main() {
    window::post([this] { window::present(*window_); });
}

bool App::is_main_minimized() {
    return window_->minimized.load();
}

std::string App::running_version() const {
    return context().identity.version;
}

std::string App::executable() const {
    return executable_;
}

std::optional<std::filesystem::path> App::state_folder() const {
    return trial::state_folder(context().identity.identifier);
}

minute::Launcher App::own_launcher() const {
    return {running_version(), executable_, arguments_};
}

bool App::in_first_minute() {
    return minute::runs();
}

void App::command_answered() {
    if (minute::due()) window::post([] { minute::close(); });
    if (answered_.exchange(true)) return;
    const auto folder = state_folder();
    if (!folder) return;
    // The previous launcher stays for the first minute after the claim.
    const trial::ClaimGuard guard{.arm = [&] { return keep_previous(*folder, own_launcher()); },
                                  .disarm = [] { minute::abandon(); }};
    trial::mark_up(*folder, running_version(), executable_, guard);
}

[[nodiscard]] std::expected<std::unique_ptr<lib::LauncherUpdater>, std::string>
App::launcher_updater(const lib::UpdaterDeadlines& deadlines) {
    if (executable_.empty()) {
        return std::unexpected(std::string("the launcher's own executable is unknown"));
    }
    // The restart falls back on the previous launcher when the new one does not come up.
    const auto folder = state_folder();
    auto client = TRY(updater::make_client(
        updater::host_settings(context().updater, running_version(), executable_, deadlines,
                               updater::PreviousLauncher::Keep, folder)));
    if (folder) return trial::refusing_failed(std::move(client), *folder);
    return client;
}

[[nodiscard]] Result<std::optional<pid_t>> App::begin_trial(const std::string& version) {
    const std::filesystem::path kept = updater::previous_copy(executable_);
    if (!os::exists(kept)) return std::nullopt;
    auto folder = state_folder();
    if (!folder) {
        return std::unexpected(std::string("there is no state folder to follow its start in"));
    }
    trial::Start start{version, executable_, kept, arguments_,
                       test_hooks().trial_deadline(trial::kDeadline)};
    return TRY(trial::begin(*folder, start));
}

void App::restart(std::string_view version) {
    window::post([this, version = std::string(version)] {
        if (executable_.empty()) {
            logging::error(logging::kCore, "cannot restart: the launcher's own path is unknown");
            return;
        }
        run_exit_hooks();
        restart::end_web_processes();
        restart::no_descriptors_across_exec();
        std::string failure;
        if (auto watcher = begin_trial(version); watcher) {
            test_hooks().restarting(executable_);
            const int error =
                restart::exec_with(executable_, arguments_, updater::restart_environment(version));
            failure = os::error_text(error);
            if (*watcher) trial::abandon(*state_folder(), **watcher);
        } else {
            failure = watcher.error();
        }

        // The new launcher cannot be executed here (a script whose interpreter is missing, say),
        // or its start cannot be followed: the previous one, kept by the install, goes back and
        // starts afresh; the restart variable it carries stops it from applying the same release
        // again.
        const std::filesystem::path kept = updater::previous_copy(executable_);
        if (os::rename_path(kept, executable_)) {
            logging::error(logging::kCore,
                           "cannot start the new launcher: {}; starting the previous one again",
                           failure);
            logging::flush();
            failure = os::error_text(
                restart::exec_with(executable_, arguments_, updater::restart_environment(version)));
        }
        logging::error(logging::kCore, "cannot restart the launcher: {}", failure);
        logging::flush();
        ::_exit(1);
    });
}

void App::run_exit_hooks() {
    // The hooks stay alive: what they own (the single-instance listener) must not be torn down
    // while the process is ending.
    if (exiting_) return;
    exiting_ = true;
    for (auto it = exit_hooks_.rbegin(); it != exit_hooks_.rend(); ++it) (*it)();
    logging::flush();
    std::fflush(nullptr);
}

void App::exit(int status) {
    run_exit_hooks();
    ::_exit(status);
}

Builder::Builder() : app_(new App) {}
Builder::~Builder() = default;

Builder& Builder::plugin(Service service) {
    services_.push_back(std::move(service));
    return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
    app_->handler_ = std::move(handler);
    return *this;
}

std::string Builder::run(Context context) {
    App& app = *app_;
    test_hooks().configure(context);
    app.context_ = std::move(context);
    // Taken before any service starts a thread that could read the environment meanwhile.
    if (const char* into = std::getenv(kRestartedIntoVariable); into != nullptr) {
        app.restarted_into_ = into;
        ::unsetenv(kRestartedIntoVariable);
    }
    // A new launcher that died inside its first minute gives way to the previous one here,
    // before anything of this start exists.
    if (const auto folder = app.state_folder(); folder && !app.executable_.empty()) {
        for (std::string& line : minute::check_at_start(
                 *folder, app.own_launcher(), test_hooks().first_minute(minute::kLength))) {
            app.note(std::move(line));
        }
    }
    for (const Service& service : services_) {
        if (auto set_up = service.setup(app); !set_up) {
            app.run_exit_hooks();
            return fmt::format("the {} service could not be set up: {}", service.name,
                               set_up.error());
        }
    }
    logging::write_kept();
    for (const std::string& line : app.notes_) logging::warn(logging::kShell, "{}", line);
    app.notes_.clear();
    // A release whose program is not the version it was signed as would otherwise be applied
    // again at every start of the new image.
    if (app.restarted_into_ && *app.restarted_into_ != app.running_version()) {
        logging::error(logging::kCore,
                       "this launcher was restarted into version {} but is version {}; that "
                       "offer is ignored until the launcher ends",
                       util::quote_text(*app.restarted_into_),
                       util::quote_text(app.running_version()));
        app.self_update_guard().refuse(*app.restarted_into_);
    }
    std::string failure = run_event_loop(app);
    app.run_exit_hooks();
    return failure;
}

Service single_instance_service(SecondInstanceCallback callback) {
    return {"single-instance", [callback = std::move(callback)](App& app) -> Status {
                const std::string& identifier = app.context().identity.identifier;
                std::string path = app.context().single_instance_socket;
                if (path.empty()) path = single_instance::socket_path(identifier);
                single_instance::Options options;
                options.fallback_path =
                    single_instance::fallback_socket_path(identifier).value_or("");
                auto started = single_instance::start(
                    path, single_instance::own_message(),
                    [&app, callback](std::vector<std::string> args, std::string cwd) {
                        callback(app, std::move(args), std::move(cwd));
                    },
                    options);
                switch (started.outcome) {
                    case single_instance::Outcome::HandedOver:
                        // A launcher on trial leaves it open for one of its version to come up.
                        if (auto folder = app.state_folder()) trial::note_hand_over(*folder);
                        // Before any log line and before a window: nothing to clean up.
                        std::fflush(nullptr);
                        ::_exit(0);
                    case single_instance::Outcome::Listening: {
                        std::shared_ptr<single_instance::Listener> listener =
                            std::move(started.listener);
                        // The hook owns the listener for the life of the process.
                        app.on_exit([listener] { listener->remove_socket_file(); });
                        // Listening in the fallback folder: said once the log exists.
                        if (!started.note.empty()) {
                            app.note(fmt::format("single instance: {}", started.note));
                        }
                        break;
                    }
                    case single_instance::Outcome::Alone:
                        app.note(fmt::format("single instance: {}", started.note));
                        break;
                }
                return {};
            }};
}

Service log_service(LogService settings) {
    return {"log", [settings = std::move(settings)](App& app) -> Status {
                const Identity& id = app.context().identity;
                auto dir = os::log_dir(id.identifier);
                if (!dir) {
                    return std::unexpected(
                        std::string("cannot find the per-user log folder: no home folder"));
                }
                TRY(settings.start(*dir, id.product_name));
                return {};
            }};
}

Service updater_service() {
    return {"updater", [](App& app) -> Status {
                const UpdaterSettings& settings = app.context().updater;
                if (settings.endpoints.empty() || settings.pubkey.empty()) {
                    return std::unexpected(
                        std::string("the updater settings need an endpoint and a public key"));
                }
                const auto folder = app.state_folder();
                if (folder) trial::report_failure(*folder);
                // The launcher an earlier update kept to fall back on is no longer needed unless
                // a trial that is not over names it, and the temporary of an update that was
                // killed is garbage (one of an update that runs now is too young to be taken).
                if (const std::string exe = app.executable(); !exe.empty()) {
                    const bool on_trial =
                        folder && (trial::keeps(*folder, updater::previous_copy(exe)) ||
                                   minute::keeps(*folder, exe));
                    const auto sweep = on_trial ? updater::Sweep::Temporaries
                                                : updater::Sweep::TemporariesAndPrevious;
                    for (const auto& file : updater::remove_leftovers(exe, sweep)) {
                        logging::info(logging::kShell, "removed {}, left by a launcher update",
                                      util::quote_text(file.string()));
                    }
                }
                return {};
            }};
}

}  // namespace shell
