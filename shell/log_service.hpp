#pragma once

// The shell's log service: every record of the logging facade goes to standard output and to
// "<product>.log" in the per-user log folder. The file is limited in size; a full file is renamed
// with the UTC date and time and a new one started, keeping only the newest dated files.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <spdlog/sinks/base_sink.h>

#include "platform/log/log.hpp"
#include "platform/os/os.hpp"
#include "platform/util/result.hpp"

namespace shell {

namespace fs = std::filesystem;
using SystemClock = std::function<std::chrono::system_clock::time_point()>;

// "{product}_{YYYY-MM-DD_HH-MM-SS}.log", the time in UTC.
std::string dated_log_name(std::string_view product, std::chrono::system_clock::time_point when);

// The live log file with its size limit and dated rotation. Rotation happens before a record
// that would take a non-empty file past the limit, and at opening when the file is already at or
// over it. At most `keep` dated files remain; a dated name that is taken is first moved aside by
// appending ".bak". Failures while writing or rotating are not reported: logging carries on in
// whatever file is open.
class LogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    struct Options {
        fs::path dir;
        std::string product;
        std::uint64_t max_bytes = 5'000'000;
        std::size_t keep = 3;
        SystemClock clock = [] { return std::chrono::system_clock::now(); };
    };

    // Creates the folder with its parents, removes dated files beyond the newest `keep`, and
    // opens the live file for appending (rotating it first when it is full). The live file is
    // never opened through a link and never waited for: a name that holds a link, a FIFO or
    // anything but a regular file is an error, at opening and at the reopening after a rotation
    // alike (the sink then writes nowhere, and says so once on standard output). Rotation
    // renames and removes regular files only.
    [[nodiscard]] static Result<std::shared_ptr<LogFileSink>> open(Options options);

    ~LogFileSink() override;
    LogFileSink(const LogFileSink&) = delete;
    LogFileSink& operator=(const LogFileSink&) = delete;

    const fs::path& path() const { return path_; }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}  // every record is written straight to the file

private:
    explicit LogFileSink(Options options);
    [[nodiscard]] Status open_live();
    // Closes the open live file and renames it to its dated name; the caller opens the next.
    void rotate();
    void prune(std::size_t limit) const;

    Options options_;
    fs::path path_;
    os::Fd fd_;
    std::uint64_t size_ = 0;
    dev_t dev_ = 0;  // the open file's, so that rotation renames only that file
    ino_t ino_ = 0;
};

// The log service as start-up configures it: levels, file size limit and rotation count.
class LogService {
public:
    // Defaults: level Info everywhere, and the file sink's limits (LogFileSink::Options):
    // 5,000,000 bytes a file, three dated files kept.
    LogService() = default;

    LogService& levels(logging::LevelTable table);
    LogService& level(logging::Level level);
    LogService& level_for(std::string_view target, logging::Level level);
    LogService& max_file_size(std::uint64_t bytes);
    LogService& keep_dated_files(std::size_t count);

    const logging::LevelTable& levels() const { return levels_; }

    // Opens "<product>.log" in `dir` and installs it and standard output as the facade's sinks,
    // with the level table. A log file that cannot be opened leaves standard output alone, with
    // one Warn line that names the file and why; only a folder that cannot be created is an
    // error.
    [[nodiscard]] Status start(const fs::path& dir, std::string_view product,
                               SystemClock clock = {}) const;

private:
    logging::LevelTable levels_{logging::Level::Info};
    std::uint64_t max_bytes_ = LogFileSink::Options{}.max_bytes;
    std::size_t keep_ = LogFileSink::Options{}.keep;
};

}  // namespace shell
