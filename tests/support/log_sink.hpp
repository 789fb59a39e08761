#pragma once

// A log sink for tests: add it with logging::add_sink and it keeps every record that reaches it,
// to be read back by target and level or as "[target][LEVEL] message" lines. Safe to read while
// other threads log.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/base_sink.h>

namespace test_support {

struct LogRecord {
    std::string target;
    spdlog::level::level_enum level;
    std::string message;
};

class RecordingSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<LogRecord> records() const {
        std::lock_guard lock(records_mutex_);
        return records_;
    }

    // The messages logged to `target` at `level`, in order.
    std::vector<std::string> messages(std::string_view target,
                                      spdlog::level::level_enum level) const {
        std::vector<std::string> out;
        for (const LogRecord& r : records()) {
            if (r.target == target && r.level == level) out.push_back(r.message);
        }
        return out;
    }

    // Every record as "[target][LEVEL] message", with the level spelt here rather than by the
    // launcher's own formatter: ERROR, WARN, INFO, DEBUG, and OTHER for the rest.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const LogRecord& r : records()) {
            out.push_back("[" + r.target + "][" + level_name(r.level) + "] " + r.message);
        }
        return out;
    }
    void clear() {
        std::lock_guard lock(records_mutex_);
        records_.clear();
    }
    bool contains(std::string_view line) const { return count(line) > 0; }
    std::size_t count(std::string_view line) const {
        std::size_t n = 0;
        for (const auto& l : lines()) n += l == line ? 1 : 0;
        return n;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        LogRecord record{std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                         std::string(msg.payload.data(), msg.payload.size())};
        std::lock_guard lock(records_mutex_);
        records_.push_back(std::move(record));
    }
    void flush_() override {}

private:
    static std::string level_name(spdlog::level::level_enum level) {
        switch (level) {
            case spdlog::level::err:
                return "ERROR";
            case spdlog::level::warn:
                return "WARN";
            case spdlog::level::info:
                return "INFO";
            case spdlog::level::debug:
                return "DEBUG";
            default:
                return "OTHER";
        }
    }

    mutable std::mutex records_mutex_;
    std::vector<LogRecord> records_;
};

}  // namespace test_support
