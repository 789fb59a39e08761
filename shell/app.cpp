#include "shell/app.hpp"

#include <unistd.h>

#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "platform/log/log.hpp"
#include "platform/os/os.hpp"
#include "platform/util/outside.hpp"
#include "shell/single_instance.hpp"
#include "shell/test_hooks.hpp"
#include "shell/updater.hpp"

namespace shell {

std::string announced_version(std::string built_in) {
    return test_hooks().announced_version(std::move(built_in));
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
    for (const Service& service : services_) {
        if (auto set_up = service.setup(app); !set_up) {
            app.run_exit_hooks();
            return fmt::format("the {} service could not be set up: {}", service.name,
                               set_up.error());
        }
    }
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
                // This image runs, so the launcher an earlier update kept to fall back on is no
                // longer needed, and the temporary of an update that was killed is garbage (one
                // of an update that runs now is too young to be taken).
                if (const std::string exe = app.executable(); !exe.empty()) {
                    for (const auto& file :
                         updater::remove_leftovers(exe, updater::Sweep::temporaries_and_previous)) {
                        logging::info(logging::kShell, "removed {}, left by a launcher update",
                                      util::quote_text(file.string()));
                    }
                }
                return {};
            }};
}

}  // namespace shell
