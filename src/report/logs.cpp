// The log sections of the problem report: the tails of log files and the masking of credentials
// in their lines.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <utility>

#include <fmt/format.h>

#include "platform/os/os.hpp"
#include "platform/util/text.hpp"
#include "src/report/logs.hpp"
#include "src/report/redact.hpp"

namespace report {

namespace fs = std::filesystem;

namespace {

// "(from <path>)" and the lines.
std::string chunk(const fs::path& file, const std::vector<std::string>& lines) {
    std::string out = fmt::format("(from {})\n", util::path_text(file));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

std::string unreadable(const fs::path& file, const std::string& error) {
    return fmt::format("<could not read {}: {}>", util::path_text(file), error);
}

// How far back from a log's end a report reads, and in what steps.
constexpr std::uint64_t kTailWindow = 8 * 1024 * 1024;
constexpr std::size_t kTailBlock = 64 * 1024;

struct LogFile {
    fs::path path;
    std::chrono::system_clock::time_point modified{};
};

// The ".log" entries of the folder in listing order, with their own modification times (a link
// is not followed); entries whose time cannot be read are left out. Nothing when the folder
// cannot be listed.
std::optional<std::vector<LogFile>> list_logs(const fs::path& folder) {
    std::vector<LogFile> found;
    const Status listed = os::walk_folder(folder, [&](const os::FolderEntry& entry) {
        const fs::path name(entry.name);
        // As path extensions go, ".log" alone is a name without one.
        if (name.extension() == ".log") found.push_back({folder / name, entry.changed});
    });
    if (!listed) return std::nullopt;
    return found;
}

// Reads exactly `length` bytes at `offset`.
[[nodiscard]] Status read_at(int fd, std::uint64_t offset, char* out, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::pread(fd, out, length, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os::error_text(errno));
        }
        if (n == 0) return std::unexpected(std::string("the file shrank while it was read"));
        out += n;
        offset += static_cast<std::uint64_t>(n);
        length -= static_cast<std::size_t>(n);
    }
    return {};
}

// The bytes of the last n lines of a file of `size` bytes, read from its end block by block only
// as far back as they reach, within the last kTailWindow bytes. A line that starts before the
// window is left out whole: a cut line could hide a credential's first bytes from redact().
[[nodiscard]] Result<std::string> tail_bytes(int fd, std::uint64_t size, std::size_t n) {
    if (n == 0 || size == 0) return std::string();
    const std::uint64_t window = size > kTailWindow ? size - kTailWindow : 0;
    // With a window inside the file, the byte before it tells whether the window starts a line.
    const std::uint64_t floor = window > 0 ? window - 1 : 0;

    struct Block {
        std::uint64_t offset;
        std::string bytes;
    };
    std::vector<Block> blocks;  // newest first
    std::optional<std::uint64_t> start;
    std::optional<std::uint64_t> lowest_feed;
    std::size_t feeds = 0;
    std::uint64_t begin = size;
    while (!start && begin > floor) {
        const std::size_t length =
            static_cast<std::size_t>(std::min<std::uint64_t>(kTailBlock, begin - floor));
        begin -= length;
        Block block{begin, std::string(length, '\0')};
        TRY(read_at(fd, begin, block.bytes.data(), length));
        for (std::size_t i = length; i-- > 0;) {
            const std::uint64_t at = begin + i;
            // A line feed ends the line before it; the file's final one starts no line.
            if (block.bytes[i] != '\n' || at == size - 1) continue;
            lowest_feed = at;
            if (++feeds == n) {
                start = at + 1;
                break;
            }
        }
        blocks.push_back(std::move(block));
    }
    if (!start) {
        // Fewer than n lines: from the file's start, or from the first line that starts inside
        // the window (none when one line fills it).
        if (window == 0) {
            start = 0;
        } else if (lowest_feed) {
            start = *lowest_feed + 1;
        } else {
            return std::string();
        }
    }

    std::string out;
    out.reserve(static_cast<std::size_t>(size - *start));
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
        const std::uint64_t end = it->offset + it->bytes.size();
        if (end <= *start) continue;
        const std::size_t skip =
            *start > it->offset ? static_cast<std::size_t>(*start - it->offset) : 0;
        out.append(it->bytes, skip);
    }
    return out;
}

bool newer(const LogFile& a, const LogFile& b) {
    return a.modified > b.modified;
}

}  // namespace

[[nodiscard]] Result<std::vector<std::string>> tail_lines(const fs::path& file, std::size_t n) {
    // Opened without blocking and read only as a regular file: a FIFO or a device never ends.
    const os::RegularFile log = TRY(os::open_regular(file));
    const std::string text = util::utf8_lossy(TRY(tail_bytes(log.fd.get(), log.size, n)));
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(std::string_view(text).substr(start));
            break;
        }
        std::string_view line = std::string_view(text).substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    const std::size_t first = lines.size() > n ? lines.size() - n : 0;
    std::vector<std::string> kept;
    kept.reserve(lines.size() - first);
    for (std::size_t i = first; i < lines.size(); ++i) kept.push_back(redact(lines[i]));
    return kept;
}

std::string log_tail(const fs::path& folder, std::size_t max_lines) {
    std::optional<std::vector<LogFile>> files = list_logs(folder);
    if (!files) return fmt::format("<no log directory at {}>", util::path_text(folder));
    if (files->empty()) return fmt::format("<no .log files in {}>", util::path_text(folder));
    std::stable_sort(files->begin(), files->end(), newer);

    std::vector<std::string> chunks;
    std::size_t taken = 0;
    for (const LogFile& file : *files) {
        if (taken >= max_lines) break;
        auto lines = tail_lines(file.path, max_lines - taken);
        if (!lines) {
            chunks.push_back(unreadable(file.path, lines.error()));
            continue;
        }
        taken += lines->size();
        chunks.push_back(chunk(file.path, *lines));
    }

    std::string out;
    for (auto it = chunks.rbegin(); it != chunks.rend(); ++it) {
        if (it != chunks.rbegin()) out += '\n';
        out += *it;
    }
    return out;
}

std::string game_log_body(const std::optional<fs::path>& folder) {
    if (!folder) return "<the game's log folder could not be resolved on this system>";
    const fs::path file = *folder / "Player.log";
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return fmt::format("<no game log at {}: the game has not run on this account yet>",
                           util::path_text(file));
    }
    auto lines = tail_lines(file, kTailLines);
    if (!lines) return unreadable(file, lines.error());
    return chunk(file, *lines);
}

}  // namespace report
