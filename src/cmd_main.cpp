// zorvane-cmd NAME [JSON-ARGS]: runs one launcher command without a window.
//
// The answer goes to standard output as JSON, or the error text as a plain line; every event
// goes to standard error as one line {"event":...,"payload":...}; log lines go to standard error
// too. Exit status 0 on an answer, 1 on an error, 2 on a usage error; a restart after a
// self-update prints the event {"event":"restart","payload":null} and exits 0 without an answer.
// SIGUSR1 pauses a running install (what `pause_install` does), so pause and resume can be
// driven from a script.

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <spdlog/sinks/stdout_sinks.h>

#include "build_settings.hpp"
#include "platform/log/log.hpp"
#include "platform/os/process.hpp"
#include "shell/launcher_trial.hpp"
#include "shell/updater.hpp"
#include "src/lib/app.hpp"
#include "src/lib/dispatch.hpp"
#include "src/lib/identity.hpp"
#include "src/lib/log_levels.hpp"

namespace {

using lib::Json;

std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The host without a window: events are printed, window operations only logged.
class HeadlessHost final : public lib::AppHost {
public:
    void emit(std::string_view event, const Json& payload) override {
        std::string line = dump(Json{{"event", std::string(event)}, {"payload", payload}});
        std::lock_guard lock(mutex_);
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    }
    void minimize_main() override { ignored("minimize"); }
    void unminimize_main() override { ignored("unminimize"); }
    void show_main() override { ignored("show"); }
    void focus_main() override { ignored("focus"); }
    bool is_main_minimized() override { return false; }
    // A restart after a self-update is an event line; the runner then ends without an answer.
    [[noreturn]] void restart(std::string_view) override {
        emit("restart", Json(nullptr));
        finish(0);
    }
    // The launcher executable here is the zorvane-launcher beside the runner.
    [[nodiscard]] std::expected<std::unique_ptr<lib::LauncherUpdater>, std::string>
    launcher_updater(const lib::UpdaterDeadlines& deadlines) override {
        const auto runner = os::own_executable();
        if (!runner) {
            return std::unexpected(
                std::string("the runner's own path is unknown, so the launcher cannot be found"));
        }
        shell::UpdaterSettings block;
        block.endpoints = {build_settings::kUpdaterEndpoint};
        block.pubkey = build_settings::kUpdaterPubkey;
        const auto folder = shell::trial::state_folder(lib::kIdentifier);
        auto client = TRY(shell::updater::make_client(shell::updater::host_settings(
            block, build_settings::kLauncherVersion, runner->parent_path() / "zorvane-launcher",
            deadlines, shell::updater::PreviousLauncher::Discard, folder)));
        // A version whose trial start failed in the window launcher is not installed either.
        if (folder) {
            return shell::trial::refusing_failed(std::move(client), *folder);
        }
        return client;
    }

    [[noreturn]] static void finish(int status) {
        logging::flush();
        std::fflush(stdout);
        std::fflush(stderr);
        // No static destructors: a task may still be unwinding on a worker thread.
        std::_Exit(status);
    }

private:
    static void ignored(std::string_view operation) {
        logging::info(logging::kCore, "no window: {} of the main window ignored", operation);
    }

    std::mutex mutex_;
};

// The launcher's log lines go to standard error, so standard output holds only the answer.
void use_stderr_log() {
    logging::set_levels(lib::log_levels());
    logging::add_sink(std::make_shared<spdlog::sinks::stderr_sink_mt>());
}

// SIGUSR1 is blocked in every thread (they all inherit the mask from here) and taken by one
// waiting thread, so the flag is stored outside signal context.
sigset_t block_pause_signal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return set;
}

void watch_pause_signal(sigset_t set, std::shared_ptr<lib::CancelFlag> cancel) {
    std::thread([set, cancel = std::move(cancel)] {
        for (;;) {
            int signal_number = 0;
            if (sigwait(&set, &signal_number) == 0 && signal_number == SIGUSR1) {
                cancel->value.store(true);
            }
        }
    }).detach();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fputs("usage: zorvane-cmd NAME [JSON-ARGS]\n", stderr);
        return 2;
    }
    const std::string name = argv[1];
    Json args = Json::object();
    if (argc == 3) {
        args = Json::parse(argv[2], nullptr, false);
        if (args.is_discarded()) {
            std::fprintf(stderr, "zorvane-cmd: JSON-ARGS is not valid JSON: %s\n", argv[2]);
            return 2;
        }
    }

    const sigset_t pause_signal = block_pause_signal();
    use_stderr_log();
    HeadlessHost host;
    lib::AppState state(host);
    watch_pause_signal(pause_signal, state.cancel);

    auto answered = std::make_shared<std::promise<lib::Answer>>();
    auto answer = answered->get_future();
    lib::handle_command(state, name, args,
                        [answered](lib::Answer result) { answered->set_value(std::move(result)); });

    lib::Answer result = answer.get();
    if (result) {
        std::printf("%s\n", dump(*result).c_str());
        HeadlessHost::finish(0);
    }
    std::printf("%s\n", result.error().c_str());
    HeadlessHost::finish(1);
}
