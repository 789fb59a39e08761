/*
 * Keeps one process-wide State behind a mutex: the level table, the installed sinks and records
 * kept before any sink exists. The templates in the header call enabled(), then write(), which
 * builds one spdlog message and hands it to each sink under the lock. Kept records wait until
 * write_kept() takes them out and passes each through enabled() and write(). add_sink gives every
 * sink line_formatter(), whose '*' flag prints the upper-case level names.
 */
#include "platform/log/log.hpp"

#include <mutex>

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/sink.h>

namespace logging {

namespace {

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::Error:
            return spdlog::level::err;
        case Level::Warn:
            return spdlog::level::warn;
        case Level::Info:
            return spdlog::level::info;
        case Level::Debug:
            return spdlog::level::debug;
        case Level::Trace:
            return spdlog::level::trace;
    }
    // Reached only for a value outside the enumerators, such as a cast integer.
    return spdlog::level::info;
}

std::string_view name_of(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::critical:
        case spdlog::level::err:
            return "ERROR";
        case spdlog::level::warn:
            return "WARN";
        case spdlog::level::info:
            return "INFO";
        case spdlog::level::debug:
            return "DEBUG";
        case spdlog::level::trace:
            return "TRACE";
        // Also covers spdlog's off level, which this facade never produces.
        default:
            return "INFO";
    }
}

// spdlog's own level names are lower case and say "warning"; ours are the upper-case names.
class LevelFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        std::string_view name = name_of(msg.level);
        dest.append(name.data(), name.data() + name.size());
    }
    // Formatters copy their custom flags through clone(); LevelFlag holds no state, so a fresh
    // instance is an exact copy.
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<LevelFlag>();
    }
};

struct State {
    std::mutex mutex;
    LevelTable levels;
    std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks;
    struct Kept {
        std::string target;
        Level level;
        std::string message;
    };
    std::vector<Kept> kept;
};

State& state() {
    // Never destroyed: detached threads may still log while the process ends.
    static State* s = new State;
    return *s;
}

}  // namespace

std::string_view to_string(Level level) {
    return name_of(to_spdlog(level));
}

void LevelTable::set(std::string_view target, Level level) {
    // Replacing an existing entry keeps each target listed once, so two covering names never tie
    // in length.
    for (auto& [name, value] : targets_) {
        if (name == target) {
            value = level;
            return;
        }
    }
    targets_.emplace_back(target, level);
}

Level LevelTable::level_for(std::string_view target) const {
    Level level = fallback_;
    std::size_t best = 0;
    bool found = false;
    for (const auto& [name, value] : targets_) {
        // With "zorvane" at Info and "zorvane::update" at Trace, "zorvane::update::x" gets Trace
        // because the longer name wins. "zorvane::updater" is not covered by "zorvane::update",
        // since its size 16 is not greater than 15 + 1, so it falls back to Info from "zorvane".
        bool covers =
            target == name || (target.size() > name.size() + 1 && target.starts_with(name) &&
                               target.substr(name.size(), 2) == "::");
        if (covers && (!found || name.size() > best)) {
            level = value;
            best = name.size();
            found = true;
        }
    }
    return level;
}

void set_levels(LevelTable table) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.levels = std::move(table);
}

bool enabled(std::string_view target, Level level) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // With no sinks this is false, so log() skips formatting the message entirely.
    return !s.sinks.empty() && s.levels.passes(target, level);
}

bool active() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return !s.sinks.empty();
}

void write(std::string_view target, Level level, std::string_view message) {
    spdlog::details::log_msg msg(
        spdlog::source_loc{}, spdlog::string_view_t(target.data(), target.size()), to_spdlog(level),
        spdlog::string_view_t(message.data(), message.size()));
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Holding the one mutex across all sinks keeps every line in the same order on each sink.
    for (const auto& sink : s.sinks) sink->log(msg);
}

void keep(std::string_view target, Level level, std::string message) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.kept.push_back({std::string(target), level, std::move(message)});
}

void write_kept() {
    std::vector<State::Kept> kept;
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        // The lock is released before writing because enabled() and write() each lock the same
        // non-recursive mutex; holding it here would deadlock.
        kept.swap(s.kept);
    }
    for (const auto& record : kept) {
        // Uses the table as it is now, and drops the records when still no sink is installed.
        if (enabled(record.target, record.level))
            write(record.target, record.level, record.message);
    }
}

void add_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
    // The formatter is set before the sink is published under the lock, so no record reaches it
    // unformatted.
    sink->set_formatter(line_formatter());
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.sinks.push_back(std::move(sink));
}

void clear_sinks() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.sinks.clear();
}

void flush() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    for (const auto& sink : s.sinks) sink->flush();
}

std::unique_ptr<spdlog::formatter> line_formatter() {
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc,
                                                                 std::string("\n"));
    formatter->add_flag<LevelFlag>('*');
    formatter->set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%*] %v");
    return formatter;
}

}  // namespace logging
