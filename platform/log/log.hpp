#pragma once

// The launcher's one logging facade. Code anywhere writes records through these functions with a
// target and a level; the per-target level table decides whether a record passes, and every
// record that passes goes to each installed sink (the shell installs standard output and the log
// file at start-up). Until a sink is installed, records are dropped.
//
// All functions may be called from any thread.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace spdlog {
class formatter;
namespace sinks {
class sink;
}  // namespace sinks
}  // namespace spdlog

namespace logging {

// In ascending verbosity. A record passes when its level is at or below its target's level.
enum class Level { Error = 1, Warn, Info, Debug, Trace };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view to_string(Level level);

// The core's own targets: the root (the shell and the command layer) and its modules, which are
// the root followed by "::" and the module name.
inline constexpr const char* kCore = "zorvane";
inline constexpr const char* kUpdate = "zorvane::update";
inline constexpr const char* kInstall = "zorvane::install";
inline constexpr const char* kNotes = "zorvane::notes";
inline constexpr const char* kGame = "zorvane::game";
inline constexpr const char* kReport = "zorvane::report";

// The layers below the core, which log only warnings and errors.
inline constexpr const char* kWindowing = "gtk";
inline constexpr const char* kWebView = "webkit";
inline constexpr const char* kShell = "shell";
inline constexpr const char* kHttpClient = "http";
inline constexpr const char* kHttpProtocol = "curl";
inline constexpr const char* kHttpProtocolUtil = "curl::util";
inline constexpr const char* kTls = "tls";

// Levels per target. A listed target covers itself and every target below it (the target
// followed by "::"); when several listed targets cover a record's target, the longest wins.
class LevelTable {
public:
    explicit LevelTable(Level fallback = Level::Debug) : fallback_(fallback) {}

    // Sets the level of every target that no listed target covers.
    void set_default(Level level) { fallback_ = level; }
    // Sets or replaces the level of a target and the targets below it.
    void set(std::string_view target, Level level);

    Level level_for(std::string_view target) const;
    bool passes(std::string_view target, Level level) const { return level <= level_for(target); }

private:
    Level fallback_;
    std::vector<std::pair<std::string, Level>> targets_;
};

void set_levels(LevelTable table);
// Whether a record of this target and level would reach a sink.
bool enabled(std::string_view target, Level level);
// Whether any sink is installed.
bool active();

// Writes one record to every sink, without checking the level table.
void write(std::string_view target, Level level, std::string_view message);

// Keeps a record made before the log is open (the checks that run before any service), in order;
// write_kept() hands the kept records, in that order, to log() once the sinks are installed, and
// forgets them.
void keep(std::string_view target, Level level, std::string message);
void write_kept();

// Sinks receive spdlog records whose logger name is the record's target. They are called under
// one lock, so lines reach all sinks in the same order and a sink needs no lock of its own.
void add_sink(std::shared_ptr<spdlog::sinks::sink> sink);
void clear_sinks();
void flush();

// The line format of every sink: "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message" and a line
// break, date and time in UTC.
std::unique_ptr<spdlog::formatter> line_formatter();

template <typename... Args>
void log(std::string_view target, Level level, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(target, level))
        write(target, level, fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log(target, Level::Error, format, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log(target, Level::Warn, format, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log(target, Level::Info, format, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log(target, Level::Debug, format, std::forward<Args>(args)...);
}
template <typename... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log(target, Level::Trace, format, std::forward<Args>(args)...);
}

}  // namespace logging
