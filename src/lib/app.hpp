#pragma once

// The seam between the command layer and whatever hosts it: the desktop shell (window, web view)
// or the headless command runner. Commands reach the host only through AppHost.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lib {

// Ordered, so that answers keep the key order their types declare.
using Json = nlohmann::ordered_json;

// A command's answer: its JSON value, or the plain error text shown to the user.
using Answer = std::expected<Json, std::string>;
// Called exactly once per command, from any thread.
using Responder = std::function<void(Answer)>;

// The error of a name that is no command, "Command {} not found" filled with the name as sent:
// the dispatcher's answer, and the host's for a name it takes for itself and does not know.
inline std::string command_not_found(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

// The shared pause switch: cleared when an install or repair starts, set by `pause_install`.
struct CancelFlag {
    std::atomic<bool> value{false};
};

// --- The launcher's self-update, as the host's self-update service offers it ------------------

// A newer launcher that the endpoint offers. The command layer reads only `version`.
struct LauncherUpdate {
    std::string version;
    std::string url;        // where the archive is fetched
    std::string signature;  // base64 of the minisign signature file over the archive
};

// A failed check: the text the page gets, and the detailed form that only the log shows.
struct UpdateCheckError {
    std::string message;
    std::string diagnostic;
};

// A failed download or install. `refused`: the offered release itself will never do (its
// signature does not hold, its archive holds no program this machine runs, or that program did
// not start), so it is not tried again in this run; `failed`: something that may go otherwise
// later (the network, the disk); `unfinished`: the attempt's deadline came before the archive was
// whole, and what arrived is kept for the next attempt.
struct UpdateFailure {
    enum class Kind { Failed, Refused, Unfinished };
    Kind kind = Kind::Failed;
    std::string message;
};

// How long a self-update client's requests may take.
struct UpdaterDeadlines {
    // Each request's total deadline, from its start to the end of its body: the document's.
    std::chrono::milliseconds request{};
    // One attempt's archive download: it stops this long after it began, what arrived kept.
    std::chrono::seconds archive{};
};

// One self-update client. Not shared between threads; every command call makes its own.
class LauncherUpdater {
public:
    virtual ~LauncherUpdater() = default;
    // The offered update, or nothing when there is no newer launcher.
    [[nodiscard]] virtual std::expected<std::optional<LauncherUpdate>, UpdateCheckError>
    check() = 0;
    // The archive's bytes, given only once their signature verified against the configured key.
    // An attempt that ends before the archive is whole keeps what arrived for the next one, and
    // a whole, verified archive is kept until it is installed. `on_chunk` runs with the size of
    // each piece as it arrives (what an earlier attempt kept as one piece) and the announced
    // total (when known), `on_finished` once the body is in; both on the calling thread.
    [[nodiscard]] virtual std::expected<std::string, UpdateFailure> download(
        const LauncherUpdate& update,
        const std::function<void(std::size_t, std::optional<std::size_t>)>& on_chunk,
        const std::function<void()>& on_finished) = 0;
    // Replaces the launcher's executable with the one in the verified archive of `update`, once
    // that program has shown that it starts as that version.
    [[nodiscard]] virtual std::expected<void, UpdateFailure> install(const LauncherUpdate& update,
                                                                     std::string_view archive) = 0;
};

// Services of the host. Every member may be called from any thread; window operations are
// posted to the host's main loop and return without waiting, except is_minimized.
class AppHost {
public:
    virtual ~AppHost() = default;
    virtual void emit(std::string_view event, const Json& payload) = 0;
    virtual void minimize_main() = 0;
    virtual void unminimize_main() = 0;
    virtual void show_main() = 0;
    virtual void focus_main() = 0;
    virtual bool is_main_minimized() = 0;
    // Ends the process and starts the launcher again (after a self-update), telling the new
    // image that it was restarted into `version`. The host may do it later, on its main thread;
    // the caller sends no answer afterwards.
    virtual void restart(std::string_view version) = 0;
    // A self-update client from the host's configuration with these deadlines, or the reason
    // there is none.
    [[nodiscard]] virtual std::expected<std::unique_ptr<LauncherUpdater>, std::string>
    launcher_updater(const UpdaterDeadlines& deadlines) {
        (void)deadlines;
        return std::unexpected(std::string("this host has no self-update service"));
    }

    // Whether the host's launcher is in its first minute after a trial, while the previous
    // launcher is kept to fall back on: a launcher update waits until it is over.
    virtual bool in_first_minute() { return false; }

    // Self-update applies of this host, the one of its process, run one at a time; once one has
    // installed, the executable on disk is already the new launcher.
    class SelfUpdateGuard {
    public:
        std::mutex mutex;        // held by an apply from its check to its end
        bool installed = false;  // guarded by mutex

        // Versions whose offer is ignored for the rest of the run, so that they are neither
        // offered nor fetched again at every check: the version this image was restarted into
        // when it is not that version (a mislabelled release), and every release an apply
        // refused. Callable from any thread.
        void refuse(std::string version) {
            std::lock_guard lock(refused_mutex_);
            refused_.insert(std::move(version));
        }
        bool refuses(std::string_view version) const {
            std::lock_guard lock(refused_mutex_);
            return refused_.contains(version);
        }

    private:
        mutable std::mutex refused_mutex_;
        std::set<std::string, std::less<>> refused_;
    };
    SelfUpdateGuard& self_update_guard() { return self_update_guard_; }

private:
    SelfUpdateGuard self_update_guard_;
};

}  // namespace lib
