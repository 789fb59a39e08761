#include "shell/log_service.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "platform/os/os.hpp"

namespace shell {

namespace {

// The text between "<product>_" and ".log" of a dated file name, or nothing.
std::optional<std::string> dated_stamp(const std::string& name, std::string_view product) {
    if (name.size() < product.size() + 5 || !name.starts_with(product) ||
        name[product.size()] != '_' || !name.ends_with(".log")) {
        return std::nullopt;
    }
    return name.substr(product.size() + 1, name.size() - product.size() - 5);
}

[[nodiscard]] Status create_log_folder(const fs::path& dir) {
    if (auto made = os::create_dirs(dir); !made) {
        return std::unexpected(
            fmt::format("cannot create the log folder {}: {}", dir.string(), made.error()));
    }
    return {};
}

// What an opened file that is not a regular one is: a folder, a socket or a link cannot be
// opened for writing without following links.
std::string_view kind_of(mode_t mode) {
    return S_ISFIFO(mode) ? "a FIFO" : "a device";
}

}  // namespace

std::string dated_log_name(std::string_view product, std::chrono::system_clock::time_point when) {
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return fmt::format("{}_{:04}-{:02}-{:02}_{:02}-{:02}-{:02}.log", product, tm.tm_year + 1900,
                       tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

LogFileSink::LogFileSink(Options options)
    : options_(std::move(options)), path_(options_.dir / (options_.product + ".log")) {
    options_.keep = std::max<std::size_t>(options_.keep, 1);
}

LogFileSink::~LogFileSink() = default;

[[nodiscard]] Result<std::shared_ptr<LogFileSink>> LogFileSink::open(Options options) {
    std::shared_ptr<LogFileSink> sink(new LogFileSink(std::move(options)));
    TRY(create_log_folder(sink->options_.dir));
    sink->prune(sink->options_.keep);
    TRY(sink->open_live());
    if (sink->size_ >= sink->options_.max_bytes) {
        sink->rotate();
        TRY(sink->open_live());
    }
    return sink;
}

[[nodiscard]] Status LogFileSink::open_live() {
    // Neither a link at the name (followed, it would append to whatever it names) nor a FIFO
    // without a reader (it would block the start for good) is opened.
    auto opened = os::open_file(path_, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK);
    if (!opened) {
        return std::unexpected(
            fmt::format("cannot open the log file {}: {}", path_.string(), opened.error()));
    }
    os::Fd file = std::move(*opened);
    struct stat st{};
    if (::fstat(file.get(), &st) != 0) {
        return std::unexpected(os::path_error("cannot inspect the log file", path_, errno));
    }
    if (!S_ISREG(st.st_mode)) {
        return std::unexpected(fmt::format("the log file {} is {}, not a regular file",
                                           path_.string(), kind_of(st.st_mode)));
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    fd_ = std::move(file);
    return {};
}

void LogFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    if (fd_ && size_ > 0 && size_ + line.size() > options_.max_bytes) {
        rotate();
        // When the rename failed this appends to the old file, which is better than losing
        // records.
        if (auto reopened = open_live(); !reopened) {
            // Under the facade's lock, which a record of our own would take again: the warning
            // goes straight to standard output, where every record still goes.
            const std::string text =
                fmt::format("{}; logging to standard output only", reopened.error());
            spdlog::details::log_msg warning(logging::kShell, spdlog::level::warn, text);
            spdlog::memory_buf_t warning_line;
            formatter_->format(warning, warning_line);
            std::fwrite(warning_line.data(), 1, warning_line.size(), stdout);
            std::fflush(stdout);
        }
    }
    if (!fd_) return;
    if (os::write_all(fd_.get(), std::string_view(line.data(), line.size()))) size_ += line.size();
}

namespace {

// Rotation renames and removes regular files only: never a link, a folder, a FIFO or a socket
// that someone put at one of the log's names.
bool regular_file_at(const fs::path& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

void LogFileSink::rotate() {
    fd_ = os::Fd();
    fs::path dated = options_.dir / dated_log_name(options_.product, options_.clock());
    fs::path aside = dated;
    aside += ".bak";
    struct stat live{};
    const bool still_ours = ::lstat(path_.c_str(), &live) == 0 && S_ISREG(live.st_mode) &&
                            live.st_dev == dev_ && live.st_ino == ino_;
    struct stat taken{};
    const bool name_taken = ::lstat(dated.c_str(), &taken) == 0;
    if (still_ours && (!name_taken || S_ISREG(taken.st_mode))) {
        prune(options_.keep - 1);
        if (!name_taken || ::rename(dated.c_str(), aside.c_str()) == 0) {
            ::rename(path_.c_str(), dated.c_str());
        }
    }
}

void LogFileSink::prune(std::size_t limit) const {
    std::vector<std::pair<std::string, fs::path>> dated;
    std::error_code ec;
    for (fs::directory_iterator it(options_.dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (auto stamp = dated_stamp(name, options_.product);
            stamp && regular_file_at(it->path())) {
            dated.emplace_back(std::move(*stamp), it->path());
        }
    }
    if (dated.size() <= limit) return;
    std::sort(dated.begin(), dated.end());
    for (std::size_t i = 0; i + limit < dated.size(); ++i) ::unlink(dated[i].second.c_str());
}

LogService& LogService::levels(logging::LevelTable table) {
    levels_ = std::move(table);
    return *this;
}

LogService& LogService::level(logging::Level level) {
    levels_.set_default(level);
    return *this;
}

LogService& LogService::level_for(std::string_view target, logging::Level level) {
    levels_.set(target, level);
    return *this;
}

LogService& LogService::max_file_size(std::uint64_t bytes) {
    max_bytes_ = bytes;
    return *this;
}

LogService& LogService::keep_dated_files(std::size_t count) {
    keep_ = count;
    return *this;
}

[[nodiscard]] Status LogService::start(const fs::path& dir, std::string_view product,
                                       SystemClock clock) const {
    LogFileSink::Options options{
        .dir = dir, .product = std::string(product), .max_bytes = max_bytes_, .keep = keep_};
    if (clock) options.clock = std::move(clock);
    // Without its folder the log service fails; without its file it carries on.
    TRY(create_log_folder(dir));
    auto file = LogFileSink::open(std::move(options));
    logging::clear_sinks();
    logging::set_levels(levels_);
    logging::add_sink(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    if (!file) {
        // A log file that cannot be used does not stop the launcher: standard output has every
        // record.
        logging::warn(logging::kShell, "{}; logging to standard output only", file.error());
        return {};
    }
    logging::add_sink(std::move(*file));
    return {};
}

}  // namespace shell
