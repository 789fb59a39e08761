#include "shell/launcher_trial.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/log/log.hpp"
#include "platform/os/os.hpp"
#include "platform/os/process.hpp"
#include "platform/util/clock.hpp"
#include "platform/util/outside.hpp"
#include "shell/restart.hpp"
#include "shell/updater.hpp"

namespace shell::trial {

namespace {

using nlohmann::json;
using Clock = std::chrono::system_clock;
using std::chrono::milliseconds;

// How often the watcher looks at the record and the launcher's web processes.
constexpr milliseconds kTick{100};
// A record this long past its deadline has lost its watcher.
constexpr std::chrono::minutes kStale{1};
// How long the web processes of a launcher that failed its trial get to end on SIGTERM.
constexpr milliseconds kWebGrace{2000};
// How long a watcher waits for the launcher to name it in the record it has just written.
constexpr milliseconds kNamedWithin{1000};

// In the state folder: the open trial, the mark of its hand-over, the last failed trial.
fs::path record_file(const fs::path& folder) {
    return folder / "launcher-trial.json";
}
fs::path handed_over_file(const fs::path& folder) {
    return folder / "launcher-trial.handed-over";
}
fs::path failed_file(const fs::path& folder) {
    return folder / "launcher-trial-failed.json";
}
// The record once claimed: by the watcher for a failed trial, by the launcher for one it won.
fs::path failing_file(const fs::path& folder) {
    return folder / "launcher-trial.failing";
}
fs::path up_file(const fs::path& folder) {
    return folder / "launcher-trial.up";
}

std::int64_t unix_ms(Clock::time_point at) {
    return std::chrono::duration_cast<milliseconds>(at.time_since_epoch()).count();
}

struct Record {
    std::string version;
    fs::path launcher;
    fs::path previous;
    std::vector<std::string> arguments;
    pid_t pid = 0;
    pid_t watcher = 0;
    std::int64_t deadline = 0;  // unix milliseconds
    std::int64_t limit = 0;     // milliseconds from the restart to the deadline
};

// The records' one reading and writing. Their members and types are what launchers of earlier
// versions write and read: a member added later must be optional both ways.

[[nodiscard]] Status write_record(const fs::path& file, const Record& r) {
    const json record = {
        {"arguments", r.arguments}, {"deadline", r.deadline}, {"launcher", r.launcher.string()},
        {"limit", r.limit},         {"pid", r.pid},           {"previous", r.previous.string()},
        {"version", r.version},     {"watcher", r.watcher}};
    return os::write_atomic(file, record.dump());
}

std::optional<Record> read_record(const fs::path& file) {
    const json record = json::parse(os::read_record(file, os::kRecordLimit).value_or(std::string()),
                                    nullptr, false);
    if (!record.is_object()) return std::nullopt;
    Record r;
    try {
        r.version = record.at("version").get<std::string>();
        r.launcher = record.at("launcher").get<std::string>();
        r.previous = record.at("previous").get<std::string>();
        r.arguments = record.at("arguments").get<std::vector<std::string>>();
        r.pid = record.at("pid").get<pid_t>();
        r.watcher = record.at("watcher").get<pid_t>();
        r.deadline = record.at("deadline").get<std::int64_t>();
        r.limit = record.at("limit").get<std::int64_t>();
    } catch (const json::exception&) {
        return std::nullopt;
    }
    return r;
}

[[nodiscard]] Status write_failed(const fs::path& folder, const Failed& f) {
    const json record = {{"at", unix_ms(f.at)},
                         {"reason", f.reason},
                         {"reported", f.reported},
                         {"version", f.version}};
    return os::write_atomic(failed_file(folder), record.dump());
}

std::optional<Failed> read_failed(const fs::path& folder) {
    const json record =
        json::parse(os::read_record(failed_file(folder), os::kRecordLimit).value_or(std::string()),
                    nullptr, false);
    if (!record.is_object()) return std::nullopt;
    try {
        return Failed{record.at("version").get<std::string>(),
                      Clock::time_point(milliseconds(record.at("at").get<std::int64_t>())),
                      record.at("reason").get<std::string>(), record.at("reported").get<bool>()};
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

// A time written from a clock not set yet would end a refusal early once it is.
bool clock_is_set(Clock::time_point now) {
    return util::clock_is_set(
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
}

// A failure dated ahead of the clock counts from now, and is written so once the clock is set.
Failed settled(const fs::path& folder, Failed f, Clock::time_point now) {
    if (f.at <= now) return f;
    f.at = now;
    if (clock_is_set(now)) (void)write_failed(folder, f);
    return f;
}

// Whether the record is one of `launcher`'s own trials: naming its path, and exactly the
// updater's previous copy of it as the previous launcher. Any other is left as it is.
bool names(const Record& r, const fs::path& launcher) {
    return !launcher.empty() && r.launcher == launcher &&
           r.previous == updater::previous_copy(launcher);
}

// Whether `pid` runs as the watcher of the trial `r` in `folder`: an id alone may have been
// taken over by another process.
bool runs_as_watcher(pid_t pid, const fs::path& folder, const Record& r) {
    if (pid <= 0) return false;
    const auto args = os::process_arguments(pid);
    return args && *args == std::vector<std::string>{r.previous.string(),
                                                     std::string(kWatchArgument), folder.string()};
}

// Whether the record is still that of the trial `r`: a launcher that came up removes it.
bool still_open(const fs::path& folder, const Record& r) {
    auto now = read_record(record_file(folder));
    return now && now->pid == r.pid && now->deadline == r.deadline && now->version == r.version;
}

// The record of this watcher's trial. The launcher names its watcher in the record right after
// starting it; a watcher that finds another one named (its trial ended before it looked and a new
// one began) leaves that trial to its own watcher. One never named, the launcher having died in
// between, is taken as its own.
std::optional<Record> own_record(const fs::path& folder) {
    const auto until = Clock::now() + kNamedWithin;
    auto r = read_record(record_file(folder));
    while (r && r->watcher == 0 && Clock::now() < until) {
        std::this_thread::sleep_for(kTick);
        r = read_record(record_file(folder));
    }
    if (r && r->watcher != 0 && r->watcher != ::getpid()) return std::nullopt;
    return r;
}

std::string span_text(std::int64_t ms) {
    return ms % 1000 == 0 ? fmt::format("{} s", ms / 1000) : fmt::format("{} ms", ms);
}

// The web processes of the launcher on trial, each followed by its own descriptor from the moment
// it is seen, so that they can be ended by their ids even after the launcher is gone.
class WebProcesses {
public:
    void follow(pid_t launcher) {
        for (pid_t pid : restart::children_named(restart::kWebProcessName, launcher)) {
            if (followed_.contains(pid)) continue;
            auto process = os::open_process(pid);
            // Still the launcher's child once followed: the id was not taken over meanwhile.
            const auto now = restart::children_named(restart::kWebProcessName, launcher);
            if (process && std::ranges::find(now, pid) != now.end()) {
                followed_.emplace(pid, std::move(*process));
            }
        }
    }

    // SIGTERM, then SIGKILL for those still there after the grace.
    void end() {
        for (auto& [pid, process] : followed_) (void)os::signal_process(process, SIGTERM);
        const auto until = std::chrono::steady_clock::now() + kWebGrace;
        for (auto& [pid, process] : followed_) {
            const auto left =
                std::chrono::ceil<milliseconds>(until - std::chrono::steady_clock::now());
            if (!os::process_ended(process, std::max(left, milliseconds(0)))) {
                (void)os::signal_process(process, SIGKILL);
            }
        }
    }

private:
    std::map<pid_t, os::Fd> followed_;
};

enum class Outcome { Ended, Deadline, DeadlineAfterHandOver };

std::string reason_of(Outcome outcome, const Record& r) {
    switch (outcome) {
        case Outcome::Ended:
            return "it ended before its page reached the core";
        case Outcome::Deadline:
            return fmt::format("its page had not reached the core {} after the restart",
                               span_text(r.limit));
        case Outcome::DeadlineAfterHandOver:
            break;
    }
    return fmt::format(
        "it handed over to a running launcher, and no launcher of that version had answered {} "
        "after the restart",
        span_text(r.limit));
}

// The watcher's end of a failed trial, once it has claimed the record: the launcher (when it still
// runs) and its web processes end, the previous launcher goes back and starts afresh.
[[noreturn]] void fail(const fs::path& folder, const Record& r, os::Fd* launcher, WebProcesses& web,
                       Outcome outcome) {
    const fs::path claimed = failing_file(folder);
    if (!still_open(folder, r) || !os::rename_path(record_file(folder), claimed)) ::_exit(0);
    if (launcher != nullptr && os::signal_process(*launcher, SIGKILL)) {
        (void)os::process_ended(*launcher, milliseconds(-1));
    }
    web.end();
    const bool back = os::rename_path(r.previous, r.launcher).has_value();
    (void)write_failed(folder, {r.version, Clock::now(), reason_of(outcome, r), false});
    (void)os::remove_file(handed_over_file(folder));
    (void)os::remove_file(claimed);
    if (!back) ::_exit(1);
    (void)restart::exec_with(r.launcher.string(), r.arguments, restart::own_environment());
    ::_exit(1);
}

// The reason of a failed trial whose watcher was cut short after its claim, when it wrote none.
constexpr std::string_view kCutShort =
    "it did not come up, and its watcher ended before the previous launcher was back";

// A trial caught between its watcher's claim and the put-back, its watcher gone. Returns only
// when the start goes on as it is.
void settle_failing(const fs::path& folder, const Record& r, std::string_view version,
                    const fs::path& launcher, const std::vector<std::string>& arguments) {
    const fs::path claimed = failing_file(folder);
    auto record_failure = [&] {
        if (auto f = read_failed(folder); f && f->version == r.version) return;
        (void)write_failed(folder, {r.version, Clock::now(), std::string(kCutShort), false});
    };
    auto drop = [&] {
        (void)os::remove_file(handed_over_file(folder));
        (void)os::remove_file(claimed);
    };
    if (version != r.version) {
        // Another version starts from the launcher's path: the previous launcher is back.
        record_failure();
        drop();
        return;
    }
    if (!os::exists(r.previous)) {
        logging::keep(
            logging::kShell, logging::Level::Warn,
            fmt::format("the trial of launcher {} failed, but the previous launcher {} is "
                        "gone; this launcher goes on",
                        util::log_safe(r.version), util::quote_text(r.previous.string())));
        drop();
        return;
    }
    // The launcher on trial may still run: it and its web processes end, checked to be it.
    if (r.pid > 0 && r.pid != ::getpid()) {
        auto process = os::open_process(r.pid);
        const auto exe = os::process_executable(r.pid);
        if (process && exe && *exe == r.launcher) {
            WebProcesses web;
            web.follow(r.pid);
            if (os::signal_process(*process, SIGKILL)) {
                (void)os::process_ended(*process, milliseconds(-1));
            }
            web.end();
        }
    }
    if (auto back = os::rename_path(r.previous, r.launcher); !back) {
        logging::keep(
            logging::kShell, logging::Level::Warn,
            fmt::format("the trial of launcher {} failed, and the previous launcher {} cannot "
                        "be put back: {}; this launcher goes on",
                        util::log_safe(r.version), util::quote_text(r.previous.string()),
                        back.error().text));
        drop();
        return;
    }
    record_failure();
    drop();
    const int error = restart::exec_with(launcher.string(), arguments, restart::own_environment());
    logging::keep(logging::kShell, logging::Level::Warn,
                  fmt::format("cannot start the previous launcher after the failed trial of {}: {}",
                              util::log_safe(r.version), os::error_text(error)));
}

// An open trial of this start's own version and path. Returns only when the start goes on.
void settle_open(const fs::path& folder, Record r, const Start& self) {
    // Watcher 0: the launcher is writing the record that names its watcher.
    const auto until = Clock::now() + kNamedWithin;
    while (r.watcher == 0 && Clock::now() < until) {
        std::this_thread::sleep_for(kTick);
        auto now = read_record(record_file(folder));
        if (!now || now->pid != r.pid || now->deadline != r.deadline) return;  // it changed hands
        r = *now;
    }
    if (!os::exists(r.previous)) {
        logging::keep(
            logging::kShell, logging::Level::Warn,
            fmt::format("the trial of launcher {} is open, but the previous launcher {} is "
                        "gone; the trial is dropped",
                        util::log_safe(r.version), util::quote_text(r.previous.string())));
        (void)os::remove_file(record_file(folder));
        (void)os::remove_file(handed_over_file(folder));
        return;
    }
    if (runs_as_watcher(r.watcher, folder, r)) return;  // a live trial
    // This start is on trial again: whether it dies, hangs or comes up, it is followed as a
    // restart's start is.
    if (auto began = begin(folder, self); !began) {
        logging::keep(logging::kShell, logging::Level::Warn,
                      fmt::format("the trial of launcher {} lost its watcher and cannot be "
                                  "followed again: {}",
                                  util::log_safe(r.version), began.error()));
        return;
    }
    logging::keep(logging::kShell, logging::Level::Info,
                  fmt::format("the trial of launcher {} lost its watcher; it is followed again",
                              util::log_safe(r.version)));
}

}  // namespace

std::optional<fs::path> state_folder(std::string_view identifier) {
    auto state = os::state_dir();
    if (!state) return std::nullopt;
    return *state / identifier;
}

[[nodiscard]] Result<pid_t> begin(const fs::path& folder, const Start& start) {
    TRY(os::create_dirs(folder));
    (void)os::remove_file(handed_over_file(folder));
    Record r{start.version,
             start.launcher,
             start.previous,
             start.arguments,
             ::getpid(),
             0,
             unix_ms(Clock::now() + start.deadline),
             start.deadline.count()};
    TRY(write_record(record_file(folder), r));
    // Nothing of ours but the standard descriptors, the launcher's own environment.
    os::SpawnSetup setup;
    const std::string args[] = {std::string(kWatchArgument), folder.string()};
    auto watcher = setup.spawn(os::SpawnSetup::Lookup::ExactPath, start.previous.string(), args);
    if (!watcher) {
        (void)os::remove_file(record_file(folder));
        return std::unexpected(
            fmt::format("cannot start the watcher of its start: {}", watcher.error()));
    }
    r.watcher = *watcher;
    if (auto written = write_record(record_file(folder), r); !written) {
        abandon(folder, *watcher);
        return std::unexpected(written.error());
    }
    return *watcher;
}

void abandon(const fs::path& folder, pid_t watcher) {
    (void)os::signal_child(watcher, SIGKILL);
    (void)os::reap(watcher);
    (void)os::remove_file(record_file(folder));
    (void)os::remove_file(handed_over_file(folder));
}

void at_start(const fs::path& folder, std::string_view version, const fs::path& launcher,
              const std::vector<std::string>& arguments, milliseconds deadline) {
    if (launcher.empty()) return;
    if (auto r = read_record(failing_file(folder));
        r && names(*r, launcher) && !runs_as_watcher(r->watcher, folder, *r)) {
        settle_failing(folder, *r, version, launcher, arguments);
    }
    if (auto r = read_record(record_file(folder));
        r && r->version == version && names(*r, launcher)) {
        settle_open(folder, *r,
                    {std::string(version), launcher, updater::previous_copy(launcher), arguments,
                     deadline});
    }
}

bool keeps(const fs::path& folder, const fs::path& previous) {
    auto r = read_record(record_file(folder));
    if (!r) return false;
    if (unix_ms(Clock::now()) > r->deadline + std::chrono::milliseconds(kStale).count()) {
        (void)os::remove_file(record_file(folder));
        (void)os::remove_file(handed_over_file(folder));
        return false;
    }
    return r->previous == previous;
}

void mark_up(const fs::path& folder, std::string_view version, const fs::path& launcher,
             const ClaimGuard& guard) {
    auto r = read_record(record_file(folder));
    if (!r || r->version != version || !names(*r, launcher)) return;
    const fs::path claimed = up_file(folder);
    const bool keep_previous = guard.arm && guard.arm();
    // The watcher claimed it first: it is ending this trial.
    if (!os::rename_path(record_file(folder), claimed)) {
        if (keep_previous && guard.disarm) guard.disarm();
        return;
    }
    if (!keep_previous) (void)os::remove_file(r->previous);
    (void)os::remove_file(handed_over_file(folder));
    (void)os::remove_file(claimed);
    // An uncollected child keeps its id, so the signal reaches the watcher and no one else.
    if (r->pid == ::getpid() && r->watcher > 0 && os::child_running(r->watcher)) {
        (void)os::signal_child(r->watcher, SIGTERM);
        (void)os::reap(r->watcher);
    }
    if (keep_previous) {
        logging::info(logging::kShell, "launcher {} is up; the previous one is kept for a minute",
                      util::log_safe(version));
        return;
    }
    logging::info(logging::kShell, "launcher {} is up; the previous one is no longer kept",
                  util::log_safe(version));
}

bool on_live_trial(const fs::path& folder, std::string_view version, const fs::path& launcher) {
    auto r = read_record(record_file(folder));
    return r && r->version == version && names(*r, launcher) &&
           runs_as_watcher(r->watcher, folder, *r) && os::running_since(r->watcher).has_value();
}

void note_hand_over(const fs::path& folder) {
    auto r = read_record(record_file(folder));
    if (r && r->pid == ::getpid()) (void)os::write_file(handed_over_file(folder), "");
}

[[noreturn]] void watch(const fs::path& folder) {
    auto r = own_record(folder);
    // Only a trial of the launcher whose previous copy this watcher is: any other record may
    // name files that are not the launcher's.
    if (!r || !names(*r, r->launcher)) ::_exit(0);
    const auto self = os::own_executable();
    std::error_code error;
    if (!self || !fs::equivalent(*self, r->previous, error)) ::_exit(0);
    // The parent check makes sure the id followed is still the launcher's.
    auto followed = os::open_process(r->pid);
    os::Fd* launcher = followed && ::getppid() == r->pid ? &*followed : nullptr;
    WebProcesses web;
    bool handed_over = false;
    for (;;) {
        if (!still_open(folder, *r)) ::_exit(0);  // a launcher of that version is up
        if (launcher == nullptr && !handed_over) {
            // Ended before it was up: only a hand-over to a running launcher leaves it open.
            if (!os::exists(handed_over_file(folder))) {
                fail(folder, *r, nullptr, web, Outcome::Ended);
            }
            handed_over = true;
        }
        if (launcher != nullptr) web.follow(r->pid);
        const auto left = milliseconds(r->deadline - unix_ms(Clock::now()));
        if (left.count() <= 0) {
            fail(folder, *r, launcher, web,
                 handed_over ? Outcome::DeadlineAfterHandOver : Outcome::Deadline);
        }
        const auto wait = std::min(left, kTick);
        if (launcher == nullptr) {
            std::this_thread::sleep_for(wait);
        } else if (os::process_ended(*launcher, wait)) {
            launcher = nullptr;
        }
    }
}

[[nodiscard]] std::optional<Failed> failed(const fs::path& folder) {
    return read_failed(folder);
}

[[nodiscard]] Status record_failure(const fs::path& folder, const Failed& failure) {
    return write_failed(folder, failure);
}

void report_failure(const fs::path& folder) {
    auto f = read_failed(folder);
    if (!f) return;
    bool changed = false;
    if (const auto now = Clock::now(); f->at > now && clock_is_set(now)) {
        f->at = now;
        changed = true;
    }
    if (!f->reported) {
        logging::error(logging::kCore,
                       "the new launcher {} did not start: {}; the previous launcher is back",
                       util::log_safe(f->version), util::log_safe(f->reason));
        f->reported = true;
        changed = true;
    }
    if (changed) (void)write_failed(folder, *f);
}

namespace {

class RefusingFailed final : public lib::LauncherUpdater {
public:
    RefusingFailed(std::unique_ptr<lib::LauncherUpdater> client, fs::path folder, Now now)
        : client_(std::move(client)), folder_(std::move(folder)), now_(now) {}

    [[nodiscard]] std::expected<std::optional<lib::LauncherUpdate>, lib::UpdateCheckError> check()
        override {
        auto offered = client_->check();
        if (!offered || !*offered) return offered;
        auto f = read_failed(folder_);
        if (!f) return offered;
        const auto now = now_();
        f = settled(folder_, *f, now);
        if ((*offered)->version == f->version && now < f->at + kRefusal) return std::nullopt;
        // Another version is offered, or the refusal is over.
        (void)os::remove_file(failed_file(folder_));
        return offered;
    }
    [[nodiscard]] std::expected<std::string, lib::UpdateFailure> download(
        const lib::LauncherUpdate& update,
        const std::function<void(std::size_t, std::optional<std::size_t>)>& on_chunk,
        const std::function<void()>& on_finished) override {
        return client_->download(update, on_chunk, on_finished);
    }
    [[nodiscard]] std::expected<void, lib::UpdateFailure> install(
        const lib::LauncherUpdate& update, std::string_view archive) override {
        return client_->install(update, archive);
    }

private:
    std::unique_ptr<lib::LauncherUpdater> client_;
    fs::path folder_;
    Now now_;
};

}  // namespace

std::unique_ptr<lib::LauncherUpdater> refusing_failed(std::unique_ptr<lib::LauncherUpdater> client,
                                                      fs::path folder, Now now) {
    return std::make_unique<RefusingFailed>(std::move(client), std::move(folder), now);
}

}  // namespace shell::trial
