#include "src/install/content.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string_view>

#include <fmt/format.h>

#include "platform/json/json.hpp"
#include "platform/log/log.hpp"
#include "platform/os/os.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/util/text.hpp"
#include "src/config.hpp"
#include "src/install/hash.hpp"

namespace {

// "journal.json" as written, with the phase as its text.
struct JournalFile {
    std::string phase;
    std::uint64_t release_counter = 0;
    std::string game_version;
    std::vector<std::string> done;
};

}  // namespace

template <>
struct json::Record<JournalFile> {
    static constexpr std::string_view expected = "struct Journal";
    static constexpr auto fields =
        std::tuple{json::required("phase", &JournalFile::phase),
                   json::required("release_counter", &JournalFile::release_counter),
                   json::required("game_version", &JournalFile::game_version),
                   json::required("done", &JournalFile::done)};
};

namespace install {

namespace fs = std::filesystem;

namespace {

// Fills the freshly created temporary file from the blob, applies the mode and closes it.
[[nodiscard]] InstallResult<void> fill_temporary(os::Fd& blob, os::Fd& tmp, std::uint32_t mode) {
    TRY(as_io(os::copy_fd(blob.get(), tmp.get())));
    TRY(as_io(os::sync_fd(tmp.get())));
    if (mode != 0) (void)::fchmod(tmp.get(), applied_mode(mode));
    return as_io(tmp.close());
}

// Works inside the destination's folder, opened with no link below the content folder, so that
// neither the temporary file nor the rename can land outside it. A link or file where one of its
// folders belongs is replaced by a real folder, said in the log: a player who moved a folder away
// through a link then sees why its files download again.
[[nodiscard]] InstallResult<void> commit_one(const manifest::FileEntry& entry,
                                             const std::string& clean, const fs::path& staging_dir,
                                             const fs::path& content_dir,
                                             std::set<fs::path>& parents) {
    const fs::path relative = clean;
    const fs::path parent = relative.parent_path();
    const std::string name = relative.filename().string();
    const os::Fd folder = TRY(as_io(os::open_folder_below(
        content_dir, parent, os::FolderWalk::Replace,
        [](const fs::path& where, const std::string& what) {
            logging::info(logging::kInstall, "install: replaced {} at {} with a folder", what,
                          where.string());
        })));
    const int dir = folder.get();

    // A blob that is gone is a failure, not a skip: reporting success would leave the live file
    // stale while the installed state claims the new release.
    const fs::path blob_path = staging_dir / entry.sha256;
    struct stat blob_info{};
    if (::stat(blob_path.c_str(), &blob_info) != 0) {
        return std::unexpected(InstallError::io(
            fmt::format("content file {} has no staged blob {}", entry.path, entry.sha256)));
    }
    os::Fd blob = TRY(as_io(os::open_file(blob_path, O_RDONLY)));

    // The rename below replaces a link, FIFO or socket itself; only a folder must go first.
    struct stat here{};
    if (::fstatat(dir, name.c_str(), &here, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(here.st_mode)) {
        if (auto removed = os::remove_tree_at(dir, name); !removed) {
            return std::unexpected(InstallError::io(
                fmt::format("{}: {}", (content_dir / relative).string(), removed.error())));
        }
    }

    // A leftover (or anything planted under the name, a link included) is removed first and the
    // file created exclusively, so nothing is ever written through an existing file.
    const std::string tmp =
        commit_temporary(name, static_cast<long>(::getpid())).filename().string();
    ::unlinkat(dir, tmp.c_str(), 0);
    os::Fd out = TRY(as_io(os::open_file_at(dir, tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW)));

    if (auto filled = fill_temporary(blob, out, entry.mode); !filled) {
        out = os::Fd();
        ::unlinkat(dir, tmp.c_str(), 0);
        return filled;
    }
    blob = os::Fd();

    if (::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) {
        InstallError error = InstallError::from_errno();
        ::unlinkat(dir, tmp.c_str(), 0);
        return std::unexpected(std::move(error));
    }
    parents.insert(parent);
    return {};
}

}  // namespace

std::vector<manifest::FileEntry> diff_against_disk(const std::vector<manifest::FileEntry>& entries,
                                                   const fs::path& content_dir, FixMode fix,
                                                   std::size_t workers) {
    std::vector<char> current(entries.size(), 0);  // one element per entry, each written once
    runtime::parallel_for(entries.size(), hash_threads(workers), [&](std::size_t i) {
        const std::optional<std::string> clean = manifest::safe_relative_path(entries[i].path);
        current[i] = clean && is_current(content_dir, *clean, entries[i], fix);
    });
    std::vector<manifest::FileEntry> needed;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!current[i]) needed.push_back(entries[i]);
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
    return util::all_digits(digits);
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

[[nodiscard]] InstallResult<void> commit_files(const std::vector<manifest::FileEntry>& entries,
                                               const fs::path& staging_dir,
                                               const fs::path& content_dir) {
    std::set<fs::path> parents;
    for (const manifest::FileEntry& entry : entries) {
        const std::optional<std::string> clean = manifest::safe_relative_path(entry.path);
        if (!clean) continue;
        TRY(commit_one(entry, *clean, staging_dir, content_dir, parents));
    }
    // One flush per folder makes the renames durable; the files themselves are already flushed,
    // so a failure here is not worth failing the install for.
    for (const fs::path& parent : parents) (void)os::sync_dir(content_dir / parent);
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

[[nodiscard]] InstallResult<void> Journal::save(const fs::path& install_root) const {
    TRY(as_io(os::create_dirs(install_root)));
    return as_io(
        os::write_atomic(install_root / "journal.json", to_json(), install_root / "journal.tmp"));
}

void Journal::clear(const fs::path& install_root) {
    ::unlink((install_root / "journal.json").c_str());
}

[[nodiscard]] std::optional<Journal> Journal::load(const fs::path& install_root) {
    const Result<std::string> bytes =
        os::read_record(install_root / "journal.json", config::kManifestRecordLimit);
    if (!bytes) return std::nullopt;
    Result<JournalFile> file = json::read<JournalFile>(*bytes);
    if (!file) return std::nullopt;
    for (const Phase phase : {Phase::Staging, Phase::Ready, Phase::Committing}) {
        if (file->phase == to_string(phase)) {
            return Journal{phase, file->release_counter, std::move(file->game_version),
                           std::move(file->done)};
        }
    }
    return std::nullopt;
}

bool Journal::names(const manifest::Manifest& m) const {
    return release_counter == m.release_counter && game_version == m.game_version;
}

}  // namespace install
