#pragma once

// The desktop application shell: an application builder with named services set up in the order
// of registration, one value per type as application state, one handler for every page command,
// and the running application, which is the command layer's AppHost.
//
// Threads: the builder is used on the main thread; run() keeps it. Every AppHost member of App
// may be called from any thread: window operations and events are posted to the main loop.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/util/result.hpp"
#include "shell/context.hpp"
#include "shell/launcher_minute.hpp"
#include "shell/log_service.hpp"
#include "src/lib/app.hpp"

namespace shell {

// The version that "--version" prints: the built-in one (a test build may claim another).
std::string announced_version(std::string built_in);

class App;
// Creates the windows and runs the event loop (gtk_webview.cpp). Returns only on a failure.
std::string run_event_loop(App& app);

// Answers one page command through the responder (exactly once, from any thread), or not at all
// when the process restarts. Unknown names are the handler's to answer.
using InvokeHandler = std::function<void(App& app, std::string_view name, const lib::Json& args,
                                         lib::Responder respond)>;

struct Service {
    std::string name;
    std::function<Status(App&)> setup;  // on the main thread, before any window exists
};

class App final : public lib::AppHost {
public:
    ~App() override;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    const Context& context() const { return context_; }

    // The application state: one value per type. Set while building; read-only afterwards.
    template <typename T>
    T* try_state() const {
        auto it = state_.find(std::type_index(typeid(T)));
        return it == state_.end() ? nullptr : static_cast<T*>(it->second.get());
    }
    template <typename T>
    T& state() const {
        T* value = try_state<T>();
        if (value == nullptr) std::abort();  // a programming error: nothing was managed
        return *value;
    }

    // Runs before the process ends by quitting or restarting, on the main thread, last added
    // first.
    void on_exit(std::function<void()> hook) { exit_hooks_.push_back(std::move(hook)); }
    // A line for the log, written once every service is set up.
    void note(std::string line) { notes_.push_back(std::move(line)); }

    // Runs the exit hooks, flushes the log and ends the process without running destructors, so
    // that abandoned command tasks are not torn down under their threads.
    [[noreturn]] void exit(int status);

    // lib::AppHost
    void emit(std::string_view event, const lib::Json& payload) override;
    void minimize_main() override;
    void unminimize_main() override;
    void show_main() override;
    void focus_main() override;
    bool is_main_minimized() override;
    // On the main thread: runs the exit hooks (the log is flushed, the single-instance socket
    // removed), ends and reaps the web view's helper processes (never another child, such as
    // the game), leaves no descriptor above 2 open across the exec, starts the new launcher's
    // trial when the install kept the previous one (trial::begin), then executes the launcher's
    // path and arguments as read at start-up with kRestartedIntoVariable set to `version`. When
    // the trial cannot be started or that exec fails, the previous launcher that the install kept
    // is put back and executed instead.
    void restart(std::string_view version) override;
    // From the context's updater block and the launcher's version; the install replaces the
    // executable this process started from and keeps the previous one until the new launcher is
    // up. A version whose trial failed lately is not offered (trial::refusing_failed).
    [[nodiscard]] std::expected<std::unique_ptr<lib::LauncherUpdater>, std::string>
    launcher_updater(const lib::UpdaterDeadlines& deadlines) override;

    // While this launcher's first minute after its trial runs (minute::runs), a launcher update
    // waits.
    bool in_first_minute() override;

    // A program command was answered: the first answer means that the page has reached the core,
    // which ends a trial of this version (trial::mark_up) and starts its first minute; the first
    // answer a minute later closes that minute on the main loop. Callable from any thread.
    void command_answered();
    // The launcher's state folder; nothing without a home folder.
    std::optional<std::filesystem::path> state_folder() const;

    // The launcher's version as the self-update sees it: the context's.
    std::string running_version() const;
    // The executable this process started from; empty when unknown.
    std::string executable() const;

    struct Window;  // the GTK side (shell/window.hpp)

private:
    friend class Builder;
    friend std::string run_event_loop(App& app);
    App();
    void run_exit_hooks();
    // This process as the launcher whose first minute is looked after.
    minute::Launcher own_launcher() const;
    // The trial of a restart into `version`: the watcher's process id, nothing when the install
    // kept no previous launcher (a restart into the same image), or why it cannot be had.
    [[nodiscard]] Result<std::optional<pid_t>> begin_trial(const std::string& version);

    Context context_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> state_;
    std::vector<std::function<void()>> exit_hooks_;
    std::vector<std::string> notes_;
    InvokeHandler handler_;
    std::unique_ptr<Window> window_;
    std::string executable_;              // as read at start-up; empty when unknown
    std::vector<std::string> arguments_;  // as read at start-up
    bool exiting_ = false;
    std::atomic<bool> answered_{false};
    std::optional<std::string> restarted_into_;  // kRestartedIntoVariable at start-up
};

class Builder {
public:
    Builder();
    ~Builder();
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;

    // The application handle, usable (for example as the AppHost of state) before run().
    App& app() { return *app_; }

    Builder& plugin(Service service);

    // Keeps `value` as the state of type T; a second value of the same type is ignored.
    template <typename T>
    Builder& manage(std::shared_ptr<T> value) {
        app_->state_.try_emplace(std::type_index(typeid(T)), std::move(value));
        return *this;
    }

    Builder& invoke_handler(InvokeHandler handler);

    // Sets the services up in registration order, creates the windows of the context, loads
    // their pages and runs the event loop on this thread. Returns only when something fails,
    // with the error's text; a normal quit ends the process with status 0.
    std::string run(Context context);

private:
    std::unique_ptr<App> app_;
    std::vector<Service> services_;
};

// The single-instance service (name "single-instance"). The callback runs on the listener's
// thread with the other launcher's arguments and working directory.
using SecondInstanceCallback =
    std::function<void(App& app, std::vector<std::string> args, std::string cwd)>;
Service single_instance_service(SecondInstanceCallback callback);

// The log service (name "log"): the file in the per-user log folder of the identifier, named
// after the product.
Service log_service(LogService settings);

// The self-update service (name "updater"): its settings are the context's updater block, which
// set-up checks. Checking, downloading and installing come with the self-update commands.
Service updater_service();

}  // namespace shell
