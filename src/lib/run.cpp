/*
 * Starts the launcher. The version query and the trial watch are answered before anything else,
 * then settle_launcher_trial runs, and run() registers the services, the shared AppState and the
 * command handler on a shell::Builder. It then builds the compiled-in context on its own thread
 * and hands it to the builder. fail and print_version end the process with _exit, so no static
 * destructors run.
 */
#include "src/lib/run.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "build_settings.hpp"
#include "platform/log/log.hpp"
#include "platform/os/os.hpp"
#include "platform/os/process.hpp"
#include "platform/util/semver.hpp"
#include "shell/app.hpp"
#include "shell/launcher_trial.hpp"
#include "shell/test_hooks.hpp"
#include "src/lib/dispatch.hpp"
#include "src/lib/identity.hpp"
#include "src/lib/log_levels.hpp"

namespace lib {

namespace {

// Stack size of the thread that builds the context; the failure text at pthread_create names 8MiB,
// so both change together.
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// Ends the process at once: command tasks may already run on the runtime's workers, whose
// destruction at exit is not safe.
[[noreturn]] void fail(const std::string& line, int status) {
    std::fprintf(stderr, "%s\n", line.c_str());
    // _exit skips the stdio flush that exit would do, so all streams are flushed first or the line
    // could be lost.
    std::fflush(nullptr);
    ::_exit(status);
}

// The compiled-in application context.
[[nodiscard]] Result<shell::Context> inner() {
    shell::Context context;
    shell::Identity& id = context.identity;
    id.product_name = kProductName;
    id.version = build_settings::kLauncherVersion;
    if (!util::parse_semver(id.version)) {
        return std::unexpected(fmt::format("version {} is not semantic", id.version));
    }
    id.identifier = kIdentifier;
    id.authors = {"Tessmark Studios"};
    id.description = "The Zorvane PC launcher: installs, updates and starts the game";

    context.build = {.dev_url = "http://localhost:1420", .dist_dir = "../dist"};

    shell::WindowConfig main;
    main.label = "main";
    main.url = "index.html";
    main.title = "Zorvane";
    main.width = 1000;
    main.height = 620;
    main.resizable = false;
    main.center = true;
    main.background = {5, 6, 12, 255};
#ifndef NDEBUG
    main.devtools = true;  // development builds only
#endif
    context.windows.push_back(std::move(main));

    context.updater = {.endpoints = {build_settings::kUpdaterEndpoint},
                       .pubkey = build_settings::kUpdaterPubkey,
                       .windows_install_mode = "passive"};
    context.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                            "icons/icon.icns", "icons/icon.ico"};
    context.window_icon = shell::default_window_icon();
    context.access = shell::ipc::AccessTable::launcher();
    return context;
}

// `out` points at run's optional, which outlives this thread since run joins before reading it.
void* generate_context(void* out) {
    auto& slot = *static_cast<std::optional<Result<shell::Context>>*>(out);
    slot = inner();
    return nullptr;
}

void focus_main_window(AppHost& app) {
    logging::info(logging::kCore, "a second launcher was started; showing this one instead");
    // The host posts these to the main loop, where it looks the window "main" up; without one
    // they do nothing. GTK reports no failure for them, so the focus warning has no cause here.
    app.unminimize_main();
    app.show_main();
    app.focus_main();
}

}  // namespace

// Exactly one argument: "--version" followed by anything else gives argc 3 and falls through to
// the normal start.
bool is_version_query(int argc, const char* const* argv) {
    return argc == 2 && std::string_view(argv[1]) == "--version";
}

void print_version() {
    const std::string version = shell::announced_version(build_settings::kLauncherVersion);
    std::fwrite(version.data(), 1, version.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    ::_exit(0);
}

bool is_trial_watch(int argc, const char* const* argv) {
    return argc == 3 && std::string_view(argv[1]) == shell::trial::kWatchArgument;
}

void watch_trial(const char* state_folder) {
    shell::trial::watch(state_folder);
}

void settle_launcher_trial() {
    const auto folder = shell::trial::state_folder(kIdentifier);
    const auto launcher = os::own_executable();
    const auto arguments = os::own_arguments();
    // When the state folder, the own executable or the own arguments cannot be found, nothing is
    // settled and the start goes on.
    if (!folder || !launcher || !arguments) return;
    shell::trial::at_start(*folder, shell::announced_version(build_settings::kLauncherVersion),
                           *launcher, *arguments,
                           shell::test_hooks().trial_deadline(shell::trial::kDeadline));
}

void run() {
    shell::Builder builder;

    // The second instance's arguments and working folder are ignored; it only brings this
    // launcher's window forward.
    builder.plugin(shell::single_instance_service(
        [](shell::App& app, std::vector<std::string>, std::string) { focus_main_window(app); }));

    shell::LogService log;
    log.levels(lib::log_levels());
    builder.plugin(shell::log_service(std::move(log)));

    builder.plugin(shell::updater_service());

    // The command handler looks the AppState up again through app.state<AppState>().
    auto state = std::make_shared<AppState>(builder.app());
    builder.manage(state->cancel);
    builder.manage(state);

    builder.invoke_handler(
        [](shell::App& app, std::string_view name, const Json& args, Responder respond) {
            handle_command(app.state<AppState>(), name, args, respond);
        });

    std::optional<Result<shell::Context>> context;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    int error = pthread_create(&thread, &attr, generate_context, &context);
    pthread_attr_destroy(&attr);
    if (error != 0) {
        fail(fmt::format("unable to create thread with 8MiB stack: {}", os::error_text(error)),
             101);
    }
    pthread_setname_np(thread, "gen-context");
    // The context is read only after the join, once the thread has finished writing it.
    pthread_join(thread, nullptr);
    // An empty optional means the thread never stored a result; an empty Result means inner()
    // failed.
    if (!context || !*context) {
        fail("the generated context failed during its creation", 101);
    }

    // Whatever builder.run returns is reported as the failure, and the process ends with status
    // 101.
    std::string failure = builder.run(std::move(**context));
    fail(fmt::format("error while running the Zorvane launcher: {}", failure), 101);
}

}  // namespace lib
