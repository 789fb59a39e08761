// The log sections of the problem report: the tails of log files and the masking of credentials
// in their lines.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "game/locations.hpp"
#include "platform/os/os.hpp"
#include "platform/util/text.hpp"
#include "report/logs.hpp"
#include "report/report.hpp"

namespace report {

namespace fs = std::filesystem;

namespace {

bool token_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

bool credential_char(unsigned char c) {
    return token_char(c) || c == '+' || c == '.' || c == '/' || c == '=' || c == '~';
}

unsigned char ascii_lower(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// The end of the run of token characters that starts at `at`.
std::size_t token_run(std::string_view s, std::size_t at) {
    while (at < s.size() && token_char(static_cast<unsigned char>(s[at]))) ++at;
    return at;
}

// After a token part ending at `end`: a dot followed by a token character.
bool dot_then_token(std::string_view s, std::size_t end) {
    return end + 1 < s.size() && s[end] == '.' &&
           token_char(static_cast<unsigned char>(s[end + 1]));
}

// The end of a three-part token starting at `at`, or nothing.
std::optional<std::size_t> token_at(std::string_view s, std::size_t at) {
    if (s.substr(at, 3) != "eyJ") return std::nullopt;
    const std::size_t first = token_run(s, at);
    if (!dot_then_token(s, first)) return std::nullopt;
    const std::size_t second = token_run(s, first + 1);
    if (!dot_then_token(s, second)) return std::nullopt;
    return token_run(s, second + 1);
}

// The end of "bearer " (ASCII letters in any case) and at least 8 credential characters.
std::optional<std::size_t> credential_at(std::string_view s, std::size_t at) {
    constexpr std::string_view kWord = "bearer ";
    if (s.size() - at < kWord.size() + 1) return std::nullopt;
    for (std::size_t i = 0; i < kWord.size(); ++i) {
        if (ascii_lower(static_cast<unsigned char>(s[at + i])) != kWord[i]) return std::nullopt;
    }
    const std::size_t start = at + kWord.size();
    std::size_t end = start;
    while (end < s.size() && credential_char(static_cast<unsigned char>(s[end]))) ++end;
    if (end - start < 8) return std::nullopt;
    return end;
}

// "(from <path>)" and the lines.
std::string chunk(const fs::path& file, const std::vector<std::string>& lines) {
    std::string out = fmt::format("(from {})\n", game::path_text(file));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

std::string unreadable(const fs::path& file, const std::string& error) {
    return fmt::format("<could not read {}: {}>", game::path_text(file), error);
}

struct LogFile {
    fs::path path;
    struct timespec modified {};
};

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The ".log" entries of the folder in listing order, with their own modification times (a link
// is not followed); entries whose time cannot be read are left out. Nothing when the folder
// cannot be listed.
std::optional<std::vector<LogFile>> list_logs(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    if (!dir) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<LogFile> found;
    while (true) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) break;  // the end, or an entry the listing could not give
        const fs::path name(entry->d_name);
        // As path extensions go, ".log" alone is a name without one.
        if (name.extension() != ".log") continue;
        struct stat st {};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        found.push_back({folder / name, st.st_mtim});
    }
    return found;
}

bool newer(const LogFile& a, const LogFile& b) {
    if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec > b.modified.tv_sec;
    return a.modified.tv_nsec > b.modified.tv_nsec;
}

}  // namespace

std::string redact(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    std::size_t at = 0;
    while (at < line.size()) {
        const bool word_start = at == 0 || !token_char(static_cast<unsigned char>(line[at - 1]));
        if (word_start && line.size() - at >= 3) {
            if (auto end = token_at(line, at)) {
                out += "<redacted token>";
                at = *end;
                continue;
            }
            if (auto end = credential_at(line, at)) {
                out += "<redacted credential>";
                at = *end;
                continue;
            }
        }
        out += line[at++];
    }
    return out;
}

Result<std::vector<std::string>> tail_lines(const fs::path& file, std::size_t n) {
    const std::string text = util::utf8_lossy(TRY(os::read_file(file)));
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
    if (!files) return fmt::format("<no log directory at {}>", game::path_text(folder));
    if (files->empty()) return fmt::format("<no .log files in {}>", game::path_text(folder));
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
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return fmt::format("<no game log at {}: the game has not run on this account yet>",
                           game::path_text(file));
    }
    auto lines = tail_lines(file, kTailLines);
    if (!lines) return unreadable(file, lines.error());
    return chunk(file, *lines);
}

}  // namespace report
