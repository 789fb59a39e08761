#include "shell/launcher_minute.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/log/log.hpp"
#include "platform/os/os.hpp"
#include "platform/os/process.hpp"
#include "platform/util/outside.hpp"
#include "shell/launcher_trial.hpp"
#include "shell/restart.hpp"
#include "shell/updater.hpp"

namespace shell::minute {

namespace {

using nlohmann::json;
using Clock = std::chrono::system_clock;
using std::chrono::milliseconds;

// How often a launcher in its minute says in the mark that it still runs, so that the start that
// finds it dead can tell when it ended.
constexpr milliseconds kAliveTick{1000};

fs::path mark_file(const fs::path& folder) {
    return folder / "launcher-minute.json";
}

std::int64_t unix_ms(Clock::time_point at) {
    return std::chrono::duration_cast<milliseconds>(at.time_since_epoch()).count();
}

struct Mark {
    std::string version;
    fs::path launcher;
    pid_t pid = 0;
    std::uint64_t started = 0;  // the process's start, in clock ticks after the boot
    std::string boot;
    std::int64_t claimed = 0;  // unix milliseconds
};

std::optional<Mark> read_mark(const fs::path& folder) {
    const json mark =
        json::parse(os::read_record(mark_file(folder), os::kRecordLimit).value_or(std::string()),
                    nullptr, false);
    if (!mark.is_object()) return std::nullopt;
    Mark m;
    try {
        m.version = mark.at("version").get<std::string>();
        m.launcher = mark.at("launcher").get<std::string>();
        m.pid = mark.at("pid").get<pid_t>();
        m.started = mark.at("started").get<std::uint64_t>();
        m.boot = mark.at("boot").get<std::string>();
        m.claimed = mark.at("claimed").get<std::int64_t>();
    } catch (const json::exception&) {
        return std::nullopt;
    }
    return m;
}

// A mark naming this process, claimed now.
[[nodiscard]] Status write_mark(const fs::path& folder, const Launcher& self) {
    const auto started = os::running_since(::getpid());
    if (!started) return std::unexpected(std::string("cannot read this process's start time"));
    const json mark = {{"boot", os::boot_id()},
                       {"claimed", unix_ms(Clock::now())},
                       {"launcher", self.path.string()},
                       {"pid", ::getpid()},
                       {"started", *started},
                       {"version", self.version}};
    return os::write_atomic(mark_file(folder), mark.dump());
}

// The marked launcher runs: its id still names the process that started then. This process, were
// it named, is a later image (a restart) or a reuse of the id.
bool marked_runs(const Mark& m) {
    return m.pid != ::getpid() && os::running_since(m.pid) == m.started;
}

// When the marked launcher last said it ran, in seconds after its claim.
std::int64_t seconds_up(const fs::path& folder, const Mark& m) {
    std::error_code error;
    const auto touched = fs::last_write_time(mark_file(folder), error);
    if (error) return 0;
    const auto alive = unix_ms(std::chrono::file_clock::to_sys(touched));
    return std::max<std::int64_t>(0, (alive - m.claimed) / 1000);
}

// The open minute of this process. The paths are set while no handler is installed and never
// change while one is, so that the signal handler reads them as they are.
struct Open {
    std::mutex mutex;
    std::condition_variable over;
    std::atomic<bool> runs{false};
    std::atomic<bool> due_told{false};
    std::chrono::steady_clock::time_point since;
    milliseconds length{kLength};
    std::string version;
    std::string mark;
    std::string previous;
};

Open& current() {
    static Open* state = new Open;  // never destroyed: a signal may come while the process ends
    return *state;
}

constexpr int kEndSignals[] = {SIGTERM, SIGHUP};

// A normal end inside the minute: the mark, then the previous launcher, then the signal's own
// end (SA_RESETHAND has put it back).
void end_inside_minute(int signal) {
    Open& o = current();
    ::unlink(o.mark.c_str());
    ::unlink(o.previous.c_str());
    ::raise(signal);
}

void catch_end_signals() {
    struct sigaction action{};
    action.sa_handler = end_inside_minute;
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : kEndSignals) sigaddset(&action.sa_mask, signal);
    for (int signal : kEndSignals) ::sigaction(signal, &action, nullptr);
}

void release_end_signals() {
    for (int signal : kEndSignals) ::signal(signal, SIG_DFL);
}

void start_minute(const fs::path& folder, const Launcher& self, milliseconds length) {
    Open& o = current();
    o.since = std::chrono::steady_clock::now();
    o.length = length;
    o.version = self.version;
    o.mark = mark_file(folder).string();
    o.previous = updater::previous_copy(self.path).string();
    o.due_told = false;
    o.runs = true;
    catch_end_signals();
    std::thread([&o, mark = fs::path(o.mark)] {
        std::unique_lock lock(o.mutex);
        while (!o.over.wait_for(lock, kAliveTick, [&o] { return !o.runs.load(); })) {
            std::error_code ignored;
            fs::last_write_time(mark, fs::file_time_type::clock::now(), ignored);
        }
    }).detach();
}

// The marked launcher ended inside its minute: it failed its trial.
std::vector<std::string> take_as_failed(const fs::path& folder, const Launcher& self,
                                        const Mark& m) {
    const std::int64_t up = seconds_up(folder, m);
    const fs::path previous = updater::previous_copy(self.path);
    if (auto back = os::rename_path(previous, self.path); !back) {
        (void)os::remove_file(mark_file(folder));
        return {
            fmt::format("launcher {} ended {} s after its page reached the core, and the "
                        "previous launcher cannot be put back: {}",
                        util::log_safe(m.version), up, back.error().text)};
    }
    (void)trial::record_failure(
        folder, {m.version, Clock::now(),
                 fmt::format("it ended {} s after its page reached the core", up), false});
    (void)os::remove_file(mark_file(folder));
    restart::no_descriptors_across_exec();
    const int error =
        restart::exec_with(self.path.string(), self.arguments, restart::own_environment());
    return {fmt::format("cannot start the previous launcher in place of launcher {}: {}",
                        util::log_safe(m.version), os::error_text(error))};
}

}  // namespace

[[nodiscard]] std::vector<std::string> check_at_start(const fs::path& folder, const Launcher& self,
                                                      std::chrono::milliseconds length) {
    const auto m = read_mark(folder);
    if (!m || m->launcher != self.path) return {};
    if (trial::on_live_trial(folder, self.version, self.path) || m->version != self.version) {
        (void)os::remove_file(mark_file(folder));
        return {};
    }
    if (m->boot != os::boot_id()) {
        // A power cut inside the minute: this start has the minute again.
        if (auto opened = open(folder, self, length); !opened) return {opened.error()};
        return {};
    }
    if (marked_runs(*m)) return {};
    return take_as_failed(folder, self, *m);
}

[[nodiscard]] Status open(const fs::path& folder, const Launcher& self,
                          std::chrono::milliseconds length) {
    if (current().runs) return {};
    if (auto written = write_mark(folder, self); !written) {
        return std::unexpected(
            fmt::format("cannot keep the previous launcher for a minute: {}", written.error()));
    }
    start_minute(folder, self, length);
    return {};
}

void abandon() {
    Open& o = current();
    if (!o.runs.exchange(false)) return;
    release_end_signals();
    (void)os::remove_file(o.mark);
    o.over.notify_all();
}

bool runs() {
    return current().runs;
}

bool due() {
    Open& o = current();
    return o.runs && std::chrono::steady_clock::now() - o.since >= o.length &&
           !o.due_told.exchange(true);
}

void close() {
    Open& o = current();
    if (!o.runs.exchange(false)) return;
    (void)os::remove_file(o.mark);
    (void)os::remove_file(o.previous);
    release_end_signals();
    o.over.notify_all();
    logging::info(logging::kShell,
                  "the first minute of launcher {} is over; the previous one is no longer kept",
                  util::log_safe(o.version));
}

bool keeps(const fs::path& folder, const fs::path& launcher) {
    const auto m = read_mark(folder);
    return m && m->launcher == launcher && os::running_since(m->pid) == m->started;
}

}  // namespace shell::minute
