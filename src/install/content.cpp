#include "install/content.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "install/hash.hpp"
#include "platform/json/json.hpp"
#include "platform/log/log.hpp"
#include "platform/os/os.hpp"

namespace install {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCopyPiece = 64 * 1024;

InstallError last_io_error() {
    return InstallError::io(os::error_text(errno));
}

// A failure of the os layer's file writes as an I/O error.
InstallResult<void> as_io(Status done) {
    if (!done) return std::unexpected(InstallError::io(std::move(done).error()));
    return {};
}

InstallResult<void> copy_to_end(int from, int to) {
    char buffer[kCopyPiece];
    while (true) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_io_error());
        }
        if (n == 0) return {};
        TRY(as_io(os::write_all(to, std::string_view(buffer, static_cast<std::size_t>(n)))));
    }
}

// Fills the freshly created temporary file from the blob, applies the mode and closes it.
InstallResult<void> fill_temporary(os::Fd& blob, os::Fd& tmp, std::uint32_t mode) {
    TRY(copy_to_end(blob.get(), tmp.get()));
    TRY(as_io(os::sync_fd(tmp.get())));
    if (mode != 0) (void)::fchmod(tmp.get(), static_cast<mode_t>(mode));
    if (auto closed = tmp.close(); !closed) {
        return std::unexpected(InstallError::io(std::move(closed).error()));
    }
    return {};
}

InstallResult<void> commit_one(const manifest::FileEntry& entry, const std::string& clean,
                               const fs::path& staging_dir, const fs::path& content_dir,
                               std::set<fs::path>& parents) {
    const fs::path destination = content_dir / clean;
    const fs::path parent = destination.parent_path();
    if (!parent.empty()) {
        if (auto made = os::create_dirs(parent); !made) {
            return std::unexpected(InstallError::io(std::move(made).error()));
        }
    }

    // A blob that is gone is a failure, not a skip: reporting success would leave the live file
    // stale while the installed state claims the new release.
    const fs::path blob_path = staging_dir / entry.sha256;
    struct stat blob_info {};
    if (::stat(blob_path.c_str(), &blob_info) != 0) {
        return std::unexpected(InstallError::io(
            fmt::format("content file {} has no staged blob {}", entry.path, entry.sha256)));
    }

    const fs::path tmp = commit_temporary(destination, static_cast<long>(::getpid()));
    auto blob = os::open_file(blob_path, O_RDONLY);
    if (!blob) return std::unexpected(InstallError::io(std::move(blob).error()));

    // A leftover (or anything planted under the name, a link included) is removed first and the
    // file created exclusively, so nothing is ever written through an existing file.
    ::unlink(tmp.c_str());
    auto out = os::open_file(tmp, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (!out) return std::unexpected(InstallError::io(std::move(out).error()));

    if (auto filled = fill_temporary(*blob, *out, entry.mode); !filled) {
        *out = os::Fd();
        ::unlink(tmp.c_str());
        return filled;
    }
    *blob = os::Fd();

    if (::rename(tmp.c_str(), destination.c_str()) != 0) {
        InstallError error = last_io_error();
        ::unlink(tmp.c_str());
        return std::unexpected(std::move(error));
    }
    if (entry.mode != 0) (void)::chmod(destination.c_str(), static_cast<mode_t>(entry.mode));
    parents.insert(parent.empty() ? fs::path(".") : parent);
    return {};
}

}  // namespace

std::vector<manifest::FileEntry> diff_against_disk(const std::vector<manifest::FileEntry>& entries,
                                                   const fs::path& content_dir) {
    std::vector<manifest::FileEntry> needed;
    for (const manifest::FileEntry& entry : entries) {
        const std::optional<std::string> clean = manifest::safe_relative_path(entry.path);
        const auto current = [&] {
            if (!clean) return false;
            const fs::path live = content_dir / *clean;
            struct stat info {};
            if (::stat(live.c_str(), &info) != 0) return false;
            if (static_cast<std::uint64_t>(info.st_size) != entry.size) return false;
            const InstallResult<std::string> hash = hash_file(live);
            return hash && *hash == entry.sha256;
        };
        if (!current()) needed.push_back(entry);
    }
    return needed;
}

fs::path commit_temporary(const fs::path& destination, long pid) {
    const std::string name = destination.filename().string();
    const std::size_t dot = name.rfind('.');
    const std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
    return destination.parent_path() / fmt::format("{}.vgtmp{}", stem, pid);
}

namespace {

// "<stem>.vgtmp<digits>" with a non-empty stem, as commit_temporary names them.
bool is_commit_temporary_name(std::string_view name) {
    constexpr std::string_view kMark = ".vgtmp";
    const std::size_t at = name.rfind(kMark);
    if (at == std::string_view::npos || at == 0) return false;
    const std::string_view digits = name.substr(at + kMark.size());
    return !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

void remove_commit_temporaries(const std::vector<manifest::FileEntry>& entries,
                               const fs::path& content_dir) {
    std::set<std::string> named;
    for (const manifest::FileEntry& entry : entries) {
        if (auto clean = manifest::safe_relative_path(entry.path)) named.insert(*clean);
    }
    std::vector<fs::path> leftovers;
    std::error_code ec;
    fs::recursive_directory_iterator it(content_dir, fs::directory_options::skip_permission_denied,
                                        ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code status_ec;
        if (it->symlink_status(status_ec).type() != fs::file_type::regular) continue;
        if (!is_commit_temporary_name(it->path().filename().string())) continue;
        if (named.contains(it->path().lexically_relative(content_dir).generic_string())) continue;
        leftovers.push_back(it->path());
    }
    for (const fs::path& leftover : leftovers) {
        if (::unlink(leftover.c_str()) == 0) {
            logging::info(logging::kInstall, "install: removed the leftover temporary {}",
                          leftover.string());
        }
    }
}

InstallResult<void> commit_files(const std::vector<manifest::FileEntry>& entries,
                                 const fs::path& staging_dir, const fs::path& content_dir) {
    std::set<fs::path> parents;
    for (const manifest::FileEntry& entry : entries) {
        const std::optional<std::string> clean = manifest::safe_relative_path(entry.path);
        if (!clean) continue;
        TRY(commit_one(entry, *clean, staging_dir, content_dir, parents));
    }
    // One flush per folder makes the renames durable; the files themselves are already flushed,
    // so a failure here is not worth failing the install for.
    for (const fs::path& dir : parents) (void)os::sync_dir(dir);
    return {};
}

std::string_view to_string(Phase phase) {
    switch (phase) {
        case Phase::Staging:
            return "staging";
        case Phase::Ready:
            return "ready";
        case Phase::Committing:
            return "committing";
    }
    return "staging";
}

std::string Journal::to_json() const {
    std::string out = "{\n";
    out += fmt::format("  \"phase\": {},\n", json::quote(to_string(phase)));
    out += fmt::format("  \"release_counter\": {},\n", release_counter);
    out += fmt::format("  \"game_version\": {},\n", json::quote(game_version));
    out += "  \"done\": ";
    if (done.empty()) {
        out += "[]";
    } else {
        out += "[\n";
        for (std::size_t i = 0; i < done.size(); ++i) {
            out += "    ";
            out += json::quote(done[i]);
            out += i + 1 < done.size() ? ",\n" : "\n";
        }
        out += "  ]";
    }
    out += "\n}";
    return out;
}

InstallResult<void> Journal::save(const fs::path& install_root) const {
    if (auto made = os::create_dirs(install_root); !made) {
        return std::unexpected(InstallError::io(std::move(made).error()));
    }
    if (auto written = os::write_atomic(install_root / "journal.json", to_json(),
                                        install_root / "journal.tmp");
        !written) {
        return std::unexpected(InstallError::io(std::move(written).error()));
    }
    return {};
}

void Journal::clear(const fs::path& install_root) {
    ::unlink((install_root / "journal.json").c_str());
}

}  // namespace install
