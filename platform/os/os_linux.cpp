/*
 * Wraps Linux system calls into the os layer's helpers for files, folders, the environment and
 * error text, each reporting failure as text or an error number rather than throwing. Reads and
 * writes loop until every byte moves, and EINTR is retried. A file is replaced by creating a fresh
 * temporary, then writing, flushing and closing it, renaming it over the target, and flushing the
 * parent folder. A test hook can fail any disk step by name, and the folder flush function can be
 * swapped. Folder walks open one component at a time relative to the last descriptor without
 * following links, and removals list the entries before deleting the picked ones.
 */
#include "platform/os/os.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <sched.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "platform/log/log.hpp"
#include "platform/util/text.hpp"

namespace os {

const char* const kSystemName = "linux";
#if defined(__x86_64__)
const char* const kArchName = "x86_64";
#elif defined(__aarch64__)
const char* const kArchName = "aarch64";
#else
#error "name this processor architecture"
#endif

namespace {

// XDG base directories count only when absolute; a relative value is ignored.
std::optional<fs::path> xdg_dir(const char* name) {
    auto value = env_raw(name);
    // Unset, empty or relative values such as "x/y" all make the caller fall back to its
    // home-based default.
    if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
    return fs::path(*value);
}

// The folder that holds the path's entry; "." for a bare name.
fs::path parent_of(const fs::path& path) {
    // For "/a/b.txt" this gives "/a"; for "b.txt" parent_path is empty, so the working directory
    // is used instead.
    fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// The default folder flush returns 0 or fsync's errno, so flush_open_folder can retry EINTR and
// sync_dir can pick out file systems that cannot flush folders.
int fsync_flush(int fd) {
    return ::fsync(fd) == 0 ? 0 : errno;
}

// Replaced at run time by set_dir_flush; being atomic, a thread flushing a folder always reads a
// whole function pointer.
std::atomic<DirFlush> dir_flush{fsync_flush};
// Null in normal runs, so disk_step lets every step proceed; set_disk_step_hook installs one.
std::atomic<DiskStepHook> disk_step_hook{nullptr};

// 0 to make the step; otherwise the error number a test's hook fails it with.
int disk_step(DiskStep step, const fs::path& path) {
    const DiskStepHook hook = disk_step_hook.load();
    return hook != nullptr ? hook(step, path) : 0;
}
// Set by the first unsupported folder flush, so sync_dir warns once; set_dir_flush clears it
// again.
std::atomic<bool> unsupported_flush_logged{false};

// Read and copied in pieces of this size.
constexpr std::size_t kPiece = 64 * 1024;

// The one open of this file: close-on-exec always, again after an interruption; -1 and errno.
int open_at(int dir_fd, const char* name, int flags, int mode = 0) {
    while (true) {
        // O_CLOEXEC is always added so descriptors do not pass to programs started by exec; mode
        // only matters when flags create a file.
        const int fd = ::openat(dir_fd, name, flags | O_CLOEXEC, static_cast<mode_t>(mode));
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

}  // namespace

// Returns the count read, with 0 meaning end of file; EINTR is retried and any other failure
// becomes its error text.
[[nodiscard]] Result<std::size_t> read_some(int fd, void* data, std::size_t size) {
    while (true) {
        const ssize_t n = ::read(fd, data, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(error_text(errno));
    }
}

// Passes each non-empty piece, up to 64 KiB, to `each` in order; stops at end of file or at the
// first failure of the read or of the callback, which is returned.
[[nodiscard]] Status read_to_end(int fd,
                                 const std::function<Status(std::string_view piece)>& each) {
    std::vector<char> buffer(kPiece);
    while (true) {
        const std::size_t n = TRY(read_some(fd, buffer.data(), buffer.size()));
        if (n == 0) return {};
        TRY(each(std::string_view(buffer.data(), n)));
    }
}

// Short writes are normal for pipes and sockets, so what was written is dropped and the rest is
// written again; a zero-byte write counts as failure so the loop cannot spin.
[[nodiscard]] Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(error_text(errno));
        }
        if (n == 0) return std::unexpected(std::string("failed to write whole buffer"));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Copies from the current offset of `from` to its end; a failure on either side stops the copy
// with that side's text, leaving what was already written in place.
[[nodiscard]] Status copy_fd(int from, int to) {
    return read_to_end(from, [to](std::string_view piece) { return write_all(to, piece); });
}

[[nodiscard]] Status sync_fd(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return std::unexpected(error_text(errno));
    }
    return {};
}

std::string error_text(int error_number) {
    char buffer[256];
    // GNU strerror_r: returns the text, which may or may not live in the buffer.
    const char* text = ::strerror_r(error_number, buffer, sizeof buffer);
    // For example error_text(ENOENT) gives "No such file or directory (os error 2)".
    return fmt::format("{} (os error {})", text, error_number);
}

SystemError system_error(int error_number) {
    // Keeps the number beside the text so callers can branch on the kind of failure.
    return {error_number, error_text(error_number)};
}

std::string error_text(const std::error_code& ec) {
    // System and generic codes carry errno values, so they get the same text as error_text(int);
    // other categories keep their own message.
    if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
        return error_text(ec.value());
    }
    return ec.message();
}

std::string path_error(std::string_view what, const fs::path& path, int error_number) {
    // For example path_error("open", "/tmp/x", ENOENT) gives "open /tmp/x: No such file or
    // directory (os error 2)".
    return fmt::format("{} {}: {}", what, path.string(), error_text(error_number));
}

// --- Fd ---

Fd::~Fd() {
    // A close failure here cannot be reported; call close() first to see it.
    if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& other) noexcept {
    // The self check keeps the descriptor from being closed and then kept.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

[[nodiscard]] Status Fd::close() {
    // A negative descriptor means nothing is open, so there is nothing to close; EINTR from close
    // is not reported as failure.
    if (fd_ < 0) return {};
    // Linux releases the descriptor even when close fails, so it is never retried.
    if (::close(release()) != 0 && errno != EINTR) return std::unexpected(error_text(errno));
    return {};
}

// --- environment ---

std::optional<std::string> env_text(const char* name) {
    auto value = env_raw(name);
    // Text that is not valid UTF-8 is treated as unset; env_raw gives the raw bytes instead.
    if (!value || !util::valid_utf8(*value)) return std::nullopt;
    return value;
}

std::optional<std::string> env_raw(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    // Copied because getenv's storage can change when the environment is later modified.
    return std::string(value);
}

// --- per-user folders ---

std::optional<fs::path> home_dir() {
    // HOME wins even if relative; an empty HOME falls through to the password database.
    if (auto home = env_raw("HOME"); home && !home->empty()) return fs::path(*home);

    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it has no suggestion, so 16384 bytes is used instead.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    while (true) {
        struct passwd entry{};
        struct passwd* found = nullptr;
        const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        // On ERANGE the buffer doubles (16384, 32768, ...); once it reaches 1 MiB, ERANGE falls to
        // the nullopt below.
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // No entry for this user, or an empty home field, gives no home.
        if (rc != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
            return std::nullopt;
        }
        return fs::path(found->pw_dir);
    }
}

std::optional<fs::path> data_dir() {
    if (auto dir = xdg_dir("XDG_DATA_HOME")) return dir;
    auto home = home_dir();
    if (!home) return std::nullopt;
    // With HOME=/home/u and no absolute XDG_DATA_HOME this gives /home/u/.local/share.
    return *home / ".local" / "share";
}

std::optional<fs::path> state_dir() {
    if (std::optional<fs::path> state = xdg_dir("XDG_STATE_HOME")) return state;
    auto home = home_dir();
    if (!home) return std::nullopt;
    return *home / ".local" / "state";
}

std::optional<fs::path> log_dir(std::string_view identifier) {
    std::optional<fs::path> state = state_dir();
    if (!state) return std::nullopt;
    // With XDG_STATE_HOME=/s and identifier "app" this gives /s/app/logs.
    return *state / identifier / "logs";
}

// --- files ---

bool exists(const fs::path& path) {
    struct stat st{};
    // stat follows links, so a dangling link does not exist here.
    return ::stat(path.c_str(), &st) == 0;
}

bool is_dir(const fs::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Tries mkdir first and recurses to parents only on ENOENT, so an existing parent costs one call.
// For "a/b/c" with only "a" present, c fails, b is made, then c. Mode 0777 is narrowed by the
// umask.
[[nodiscard]] Status create_dirs(const fs::path& path) {
    if (path.empty()) return {};  // the working directory
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    int err = errno;
    if (err == ENOENT) {
        const fs::path parent = path.parent_path();
        // At a root or a bare name there is no parent to make, so ENOENT stands.
        if (parent.empty() || parent == path) return std::unexpected(error_text(err));
        TRY(create_dirs(parent));
        if (::mkdir(path.c_str(), 0777) == 0) return {};
        err = errno;
    }
    // Something already there (perhaps made meanwhile by someone else) is fine if it is a folder.
    if (err == EEXIST && is_dir(path)) return {};
    return std::unexpected(error_text(err));
}

[[nodiscard]] Result<std::string> read_file(const fs::path& path) {
    Fd fd = TRY(open_file(path, O_RDONLY));
    std::string out;
    struct stat st{};
    // The size is only a reservation hint; reading goes on to the real end, so growth or a zero
    // size as in /proc still works.
    if (::fstat(fd.get(), &st) == 0 && st.st_size > 0)
        out.reserve(static_cast<std::size_t>(st.st_size));
    TRY(read_to_end(fd.get(), [&out](std::string_view piece) -> Status {
        out += piece;
        return {};
    }));
    return out;
}

[[nodiscard]] Result<RegularFile> open_regular(const fs::path& path) {
    constexpr std::string_view kNotRegular = "not a regular file";
    struct stat st{};
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; it is cleared again once the
    // file is known to be regular, so reads block normally.
    auto fd = open_file(path, O_RDONLY | O_NONBLOCK);
    if (!fd) {
        // A socket cannot be opened at all; say what it is rather than why the open failed.
        if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
            return std::unexpected(std::string(kNotRegular));
        }
        return std::unexpected(std::move(fd).error());
    }
    if (::fstat(fd->get(), &st) != 0) return std::unexpected(error_text(errno));
    // A folder gets the familiar "Is a directory" text.
    if (S_ISDIR(st.st_mode)) return std::unexpected(error_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(kNotRegular));
    const int flags = ::fcntl(fd->get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd->get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return std::unexpected(error_text(errno));
    }
    // The size is taken from fstat at open time and may change afterwards.
    return RegularFile{std::move(*fd), static_cast<std::uint64_t>(st.st_size)};
}

// Every failure is prefixed with the path. With limit 10, an 11-byte file fails with "larger than
// 10 bytes" before any read.
[[nodiscard]] Result<std::string> read_record(const fs::path& path, std::size_t limit) {
    const auto failed = [&](std::string_view why) {
        return std::unexpected(fmt::format("{}: {}", path.string(), why));
    };
    const std::string too_large = fmt::format("larger than {} bytes", limit);
    auto file = open_regular(path);
    if (!file) return failed(file.error());
    if (file->size > limit) return failed(too_large);
    std::string out;
    out.reserve(static_cast<std::size_t>(file->size));
    // The file may have grown since, or its size may not tell (as in /proc): what is read stops
    // at the limit all the same.
    auto read = read_to_end(file->fd.get(), [&](std::string_view piece) -> Status {
        // Comparing with limit - out.size() cannot overflow, and out.size() never passes limit.
        // With limit 100, 90 bytes held and a 20-byte piece, 20 > 10 fails.
        if (piece.size() > limit - out.size()) return std::unexpected(too_large);
        out += piece;
        return {};
    });
    if (!read) return failed(read.error());
    return out;
}

// Truncates and writes in place, unlike write_atomic; close's result is returned so a failure it
// reports is not lost.
[[nodiscard]] Status write_file(const fs::path& path, std::string_view bytes) {
    Fd fd = TRY(open_file(path, O_WRONLY | O_CREAT | O_TRUNC, 0666));
    TRY(write_all(fd.get(), bytes));
    return fd.close();
}

namespace {

constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kRandomDigits = 16;

// Gives 64 random bits as 16 lower-case hex digits, e.g. 0x2a becomes "000000000000002a".
std::string random_digits() {
    std::uint64_t value = 0;
    ssize_t got = -1;
    do {
        got = ::getrandom(&value, sizeof value, 0);
    } while (got < 0 && errno == EINTR);
    // EINTR is retried above; any other shortfall uses the fallback below.
    if (got != static_cast<ssize_t>(sizeof value)) {
        // Only before the kernel's pool is ready; the exclusive create still keeps writers apart.
        static std::atomic<std::uint64_t> serial{0};
        struct timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        // The counter makes two calls in the same nanosecond in one process differ.
        value = (static_cast<std::uint64_t>(::getpid()) << 40) ^
                static_cast<std::uint64_t>(now.tv_nsec) ^ (serial.fetch_add(1) << 32);
    }
    // Zero-padding keeps the width at exactly kRandomDigits, which is_random_temporary checks.
    return fmt::format("{:016x}", value);
}

// The random temporaries of a target named `name`: "<name>.<16 lower-case hex digits>.tmp".
TemporaryName random_temporaries(std::string_view name) {
    // For name "a.json" the prefix is "a.json." and the suffix ".tmp".
    return {fmt::format("{}.", name), std::string(kTemporarySuffix)};
}

std::chrono::system_clock::time_point changed_at(const struct stat& st) {
    using namespace std::chrono;
    // Converts the modification time with its nanoseconds, used to judge how old a temporary is.
    return system_clock::time_point(duration_cast<system_clock::duration>(
        seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
}

// Returns 0 or the flush's error number, retrying only EINTR.
int flush_open_folder(int fd) {
    int err = 0;
    do {
        err = dir_flush.load()(fd);
    } while (err == EINTR);
    return err;
}

}  // namespace

// "a.json.00ff00ff00ff00ff.tmp" matches name "a.json"; upper-case digits or any other count of
// digits do not. Only the form write_atomic makes matches, so other files sharing the prefix are
// left alone.
bool is_random_temporary(std::string_view entry, std::string_view name) {
    const TemporaryName kind = random_temporaries(name);
    if (!kind.names(entry) ||
        entry.size() != kind.prefix.size() + kRandomDigits + kind.suffix.size())
        return false;
    return std::ranges::all_of(entry.substr(kind.prefix.size(), kRandomDigits), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

// Removes only non-folders that the predicate accepts and that were last changed at least
// kStaleTemporaryAge before `now`, so a younger temporary another writer may still be filling is
// kept. Returns the full paths actually removed.
std::vector<fs::path> remove_stale_temporaries(const fs::path& folder,
                                               const IsTemporary& is_temporary,
                                               std::chrono::system_clock::time_point now) {
    // An empty folder means the working directory.
    const fs::path dir = folder.empty() ? fs::path(".") : folder;
    const Removal removal = remove_picked(dir, [&](const FolderEntry& entry) {
        return !entry.is_folder && is_temporary(entry.name) &&
               now - entry.changed >= kStaleTemporaryAge;
    });
    std::vector<fs::path> removed;
    for (const std::string& name : removal.removed) removed.push_back(dir / name);
    return removed;
}

std::string TemporaryName::with(std::string_view random) const {
    return fmt::format("{}{}{}", prefix, random, suffix);
}

bool TemporaryName::names(std::string_view entry) const {
    // The entry must be strictly longer than prefix plus suffix: for "a.json" the entry
    // "a.json..tmp" has nothing in between and fails.
    return entry.size() > prefix.size() + suffix.size() && entry.starts_with(prefix) &&
           entry.ends_with(suffix);
}

namespace {

// The new file of write_through, removed again unless kept.
struct NewFile {
    // Refers to write_through's parameter, which outlives this object.
    const fs::path& path;
    Fd fd;
    // Set once the rename succeeds; until then the destructor deletes the temporary on every early
    // return.
    bool keep = false;
    ~NewFile() {
        if (keep) return;
        // The descriptor is closed before the name is removed; the hook may skip the unlink.
        fd = Fd();
        if (disk_step(DiskStep::Unlink, path) == 0) ::unlink(path.c_str());
    }
};

}  // namespace

// Steps run in order Create, Mode, Write, Flush, Close, BeforeRename, Rename and FolderFlush. Each
// failure names its step and errno so write_atomic can retry only a Create that hit EEXIST. Until
// the rename, NewFile deletes the temporary on any failure.
[[nodiscard]] std::expected<void, ThroughError> write_through(
    const fs::path& path, const fs::path& temporary, std::string_view bytes, NewFileMode mode,
    FolderFlush flush, const std::function<Status(const fs::path& temporary)>& before_rename) {
    using Step = ThroughStep;
    auto failed = [](Step step, std::string text, int error_number = 0) {
        return std::unexpected(ThroughError{step, std::move(text), error_number});
    };
    auto system_failed = [&](Step step) {
        const int error = errno;
        return failed(step, error_text(error), error);
    };
    // open's mode is narrowed by the umask, so for exact bits the file is created owner-only and
    // fchmod sets the full bits. With bits 0644 and umask 077, open gives 0600 and fchmod makes it
    // 0644.
    const bool exact = mode.umask == Umask::Ignored;
    // O_EXCL with O_NOFOLLOW fails with EEXIST if anything, a link included, already has the name.
    const int fd = open_at(AT_FDCWD, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                           static_cast<int>(exact ? mode.bits & 0700 : mode.bits));
    if (fd < 0) return system_failed(Step::Create);
    NewFile file{temporary, Fd(fd)};
    if (exact && ::fchmod(file.fd.get(), static_cast<mode_t>(mode.bits)) != 0) {
        return system_failed(Step::Mode);
    }
    if (auto written = write_all(file.fd.get(), bytes); !written) {
        return failed(Step::Write, std::move(written).error());
    }
    if (const int injected = disk_step(DiskStep::FileFlush, temporary)) {
        return failed(Step::Flush, error_text(injected), injected);
    }
    // The content reaches the disk before the rename, so after a crash the target holds either the
    // old or the complete new content.
    if (auto synced = sync_fd(file.fd.get()); !synced) {
        return failed(Step::Flush, std::move(synced).error());
    }
    // A late write error can show up only at close, so it fails the step.
    if (auto closed = file.fd.close(); !closed)
        return failed(Step::Close, std::move(closed).error());
    if (before_rename) {
        // The callback sees the finished, closed temporary; if it fails, the temporary is removed.
        if (auto asked = before_rename(temporary); !asked) {
            return failed(Step::BeforeRename, std::move(asked).error());
        }
    }
    if (const int injected = disk_step(DiskStep::Rename, path)) {
        return failed(Step::Rename, error_text(injected), injected);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) return system_failed(Step::Rename);
    // The temporary's name is gone after the rename, so the destructor must not unlink it.
    file.keep = true;
    // The new content is in place; the folder's flush makes the rename itself durable.
    if (flush == FolderFlush::BestEffort) {
        // Best effort: a failed open, an injected failure or a failed flush is ignored and success
        // is returned.
        if (auto folder = open_file(parent_of(path), O_RDONLY | O_DIRECTORY)) {
            if (disk_step(DiskStep::FolderFlush, parent_of(path)) == 0) {
                (void)flush_open_folder(folder->get());
            }
        }
        return {};
    }
    // sync_dir still succeeds on file systems that cannot flush folders.
    if (auto flushed = sync_dir(parent_of(path)); !flushed) {
        return failed(Step::FolderFlush, std::move(flushed).error());
    }
    return {};
}

[[nodiscard]] Status write_atomic(const fs::path& path, std::string_view bytes,
                                  const fs::path& tmp_path, FolderFlush flush) {
    auto write = [&](const fs::path& temporary) -> Status {
        auto done = write_through(path, temporary, bytes, {}, flush);
        if (!done) return std::unexpected(std::move(done).error().text);
        return {};
    };
    // A given temporary name is reused as is; an empty one means random names beside the target.
    if (!tmp_path.empty()) {
        // A leftover from an interrupted write (or anything planted there, a link included) goes
        // first, so the exclusive create never writes through someone else's file.
        if (disk_step(DiskStep::Unlink, tmp_path) == 0) ::unlink(tmp_path.c_str());
        return write(tmp_path);
    }
    const std::string name = path.filename().string();
    (void)remove_stale_temporaries(parent_of(path), [&name](std::string_view entry) {
        return is_random_temporary(entry, name);
    });
    const TemporaryName kind = random_temporaries(name);
    for (int attempt = 0;; ++attempt) {
        // For a bare name, parent_path is empty, so the temporary is made in the working
        // directory.
        const fs::path tmp = path.parent_path() / kind.with(random_digits());
        auto done = write_through(path, tmp, bytes, {}, flush);
        if (done) return {};
        const ThroughError& error = done.error();
        // Only a name collision is retried, for at most 8 attempts (0 to 7); any other failure
        // returns its text.
        if (error.step != ThroughStep::Create || error.error_number != EEXIST || attempt == 7) {
            return std::unexpected(error.text);
        }
    }
}

[[nodiscard]] Status sync_dir(const fs::path& dir) {
    Fd fd = TRY(open_file(dir.empty() ? fs::path(".") : dir, O_RDONLY | O_DIRECTORY));
    // The hook sees dir as given, even when empty.
    int err = disk_step(DiskStep::FolderFlush, dir);
    if (err == 0) err = flush_open_folder(fd.get());
    // These codes mean the file system cannot flush folders; they count as success after a single
    // warning.
    if (err == EINVAL || err == ENOTSUP || err == EOPNOTSUPP) {
        // The renames are still made; only their durability across a power cut is not promised.
        if (!unsupported_flush_logged.exchange(true)) {
            logging::warn(logging::kCore,
                          "folders on this file system cannot be flushed ({}: {}); going on "
                          "without folder flushes",
                          dir.string(), error_text(err));
        }
    } else if (err != 0) {
        return std::unexpected(error_text(err));
    }
    return fd.close();
}

void set_dir_flush(DirFlush flush) {
    // Null restores fsync; clearing the flag lets the new flush's unsupported error be logged
    // again.
    dir_flush.store(flush != nullptr ? flush : fsync_flush);
    unsupported_flush_logged.store(false);
}

void set_disk_step_hook(DiskStepHook hook) {
    // Null removes the hook, so every step proceeds.
    disk_step_hook.store(hook);
}

[[nodiscard]] std::expected<void, SystemError> rename_path(const fs::path& from,
                                                           const fs::path& to) {
    // Returns a SystemError with the number so callers can tell failures apart; an injected
    // failure takes the same path.
    int err = disk_step(DiskStep::Rename, to);
    if (err == 0) {
        if (::rename(from.c_str(), to.c_str()) == 0) return {};
        err = errno;
    }
    return std::unexpected(system_error(err));
}

[[nodiscard]] Status remove_file(const fs::path& path) {
    if (const int injected = disk_step(DiskStep::Unlink, path)) {
        return std::unexpected(error_text(injected));
    }
    // A missing file counts as removed, though an injected ENOENT from the hook is still a
    // failure.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(error_text(errno));
    return {};
}

[[nodiscard]] Result<Fd> open_file(const fs::path& path, int flags, int mode) {
    const int fd = open_at(AT_FDCWD, path.c_str(), flags, mode);
    if (fd < 0) return std::unexpected(error_text(errno));
    return Fd(fd);
}

std::optional<std::uint64_t> regular_file_size(const fs::path& path) {
    struct stat st{};
    // lstat makes a link yield nullopt even when its target is a regular file.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

[[nodiscard]] Result<Fd> create_fresh(const fs::path& path) {
    ::unlink(path.c_str());
    return open_file(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
}

[[nodiscard]] Result<Fd> open_file_at(int dir_fd, const fs::path& name, int flags, int mode) {
    // As with openat, an absolute name ignores dir_fd.
    const int fd = open_at(dir_fd, name.c_str(), flags, mode);
    if (fd < 0) return std::unexpected(error_text(errno));
    return Fd(fd);
}

namespace {

// Keeps the number so open_folder_if_present can treat ENOENT as absence.
struct BelowError {
    std::string system;  // the system's text of the failure
    fs::path where;      // base joined with the components up to the failing one
    int number = 0;      // the failure's error number
};

BelowError below_error(int error_number, const fs::path& where) {
    return {error_text(error_number), where, error_number};
}

// What stands at dir_fd/name, for the line that says it was replaced.
std::string describe_entry(int dir_fd, const std::string& name, const struct stat& st) {
    if (S_ISLNK(st.st_mode)) {
        // readlinkat does not add a terminator, so the string is cut to the n bytes returned.
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlinkat(dir_fd, name.c_str(), target.data(), target.size());
        if (n < 0) return "a symbolic link";
        target.resize(static_cast<std::size_t>(n));
        return fmt::format("a symbolic link to {}", target);
    }
    if (S_ISREG(st.st_mode)) return "a regular file";
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device file";
    return "something that is not a folder";
}

// Removes the non-folder at dir_fd/name so that a folder can be made there: 0 or an error
// number. A real folder that cannot be opened (no permission) is left and reported.
int remove_non_folder(int dir_fd, const std::string& name, const fs::path& where,
                      const ReplacedByFolder& replaced) {
    struct stat st{};
    // Not following links, so the link itself is described and removed.
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return ENOTDIR;
    const std::string what = describe_entry(dir_fd, name, st);
    if (::unlinkat(dir_fd, name.c_str(), 0) != 0) return errno;
    // The callback runs only after the unlink succeeded.
    if (replaced) replaced(where, what);
    return 0;
}

// Walks relative's folders from base one component at a time, never following a link.
[[nodiscard]] std::expected<Fd, BelowError> walk_folders(const fs::path& base,
                                                         const fs::path& relative, FolderWalk walk,
                                                         const ReplacedByFolder& replaced) {
    // Create and Replace both make missing folders; Existing only opens.
    const bool create = walk != FolderWalk::Existing;
    if (create) {
        // The base is made with create_dirs and opened following links; only relative's components
        // are checked.
        if (auto made = create_dirs(base); !made) {
            return std::unexpected(BelowError{std::move(made).error(), base, 0});
        }
    }
    Fd dir(open_at(AT_FDCWD, base.empty() ? "." : base.c_str(), O_RDONLY | O_DIRECTORY));
    if (!dir) return std::unexpected(below_error(errno, base));
    fs::path where = base;
    for (const fs::path& part : relative) {
        const std::string name = part.string();
        // Empty and "." components, as in "a//b" or "./b", are skipped.
        if (name.empty() || name == ".") continue;
        where /= part;
        // ".." is refused so the walk cannot leave base: "a/../b" fails with EINVAL at base/a/..
        if (name == "..") return std::unexpected(below_error(EINVAL, where));
        constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;
        int fd = open_at(dir.get(), name.c_str(), kFlags);
        bool make = fd < 0 && errno == ENOENT && create;
        // O_NOFOLLOW refuses a link with ELOOP; anything else but a folder is ENOTDIR.
        if (fd < 0 && (errno == ELOOP || errno == ENOTDIR) && walk == FolderWalk::Replace) {
            const int err = remove_non_folder(dir.get(), name, where, replaced);
            if (err != 0) return std::unexpected(below_error(err, where));
            make = true;
        }
        if (make) {
            // EEXIST is tolerated when someone else made the folder meanwhile; the reopen still
            // uses O_NOFOLLOW, so a link put there instead fails.
            if (::mkdirat(dir.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
                return std::unexpected(below_error(errno, where));
            }
            fd = open_at(dir.get(), name.c_str(), kFlags);
        }
        if (fd < 0) {
            // A link where a folder belongs is "not a folder" too, whatever the kernel calls it.
            const int err = errno == ELOOP ? ENOTDIR : errno;
            return std::unexpected(below_error(err, where));
        }
        // Each step replaces the descriptor, closing the parent's, so one folder is open at a
        // time.
        dir = Fd(fd);
    }
    return dir;
}

}  // namespace

std::size_t usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask reflects CPU limits such as taskset, so this can be below the machine's
    // count.
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<std::size_t>(count);
    }
    // hardware_concurrency can return 0, hence at least 1.
    return std::max(1u, std::thread::hardware_concurrency());
}

[[nodiscard]] Result<Fd> open_folder_below(const fs::path& base, const fs::path& relative,
                                           FolderWalk walk, const ReplacedByFolder& replaced) {
    auto dir = walk_folders(base, relative, walk, replaced);
    if (!dir) {
        // The message reads "<path reached>: <system text>".
        return std::unexpected(
            fmt::format("{}: {}", dir.error().where.string(), dir.error().system));
    }
    return std::move(*dir);
}

[[nodiscard]] Result<std::optional<Fd>> open_folder_if_present(const fs::path& base,
                                                               const fs::path& relative) {
    auto dir = walk_folders(base, relative, FolderWalk::Existing, {});
    if (dir) return std::optional<Fd>(std::move(*dir));
    // ENOENT at any component means absent; other failures, a non-folder included, are errors.
    if (dir.error().number == ENOENT) return std::optional<Fd>();
    return std::unexpected(fmt::format("{}: {}", dir.error().where.string(), dir.error().system));
}

[[nodiscard]] Result<bool> remove_folder_if_empty(const fs::path& path) {
    if (const int injected = disk_step(DiskStep::Unlink, path)) {
        return std::unexpected(error_text(injected));
    }
    // true when removed or already gone; ENOTEMPTY or EEXIST, both used for a folder that is not
    // empty, give false.
    if (::rmdir(path.c_str()) == 0 || errno == ENOENT) return true;
    if (errno == ENOTEMPTY || errno == EEXIST) return false;
    return std::unexpected(error_text(errno));
}

[[nodiscard]] Result<Fd> open_below(const fs::path& base, const fs::path& relative, int flags,
                                    int mode) {
    const fs::path name = relative.filename();
    // "a/b/" has an empty filename and so fails with EINVAL, as do "." and "..".
    if (name.empty() || name == "." || name == "..") return std::unexpected(error_text(EINVAL));
    auto dir = walk_folders(base, relative.parent_path(), FolderWalk::Existing, {});
    if (!dir) return std::unexpected(std::move(dir).error().system);
    // O_NOFOLLOW on the last component too, so a link there fails instead of opening its target.
    const int fd = open_at(dir->get(), name.c_str(), flags | O_NOFOLLOW, mode);
    if (fd < 0) return std::unexpected(error_text(errno));
    return Fd(fd);
}

namespace {

// The folder's entries, read through a descriptor of their own so that the caller's stays as it
// was; each one's metadata by name relative to the folder, never following a link.
[[nodiscard]] Status list_entries(int dir_fd, const std::function<void(const FolderEntry&)>& each) {
    // A fresh descriptor from "." because fdopendir takes ownership of it and moves its offset.
    const int fd = open_at(dir_fd, ".", O_RDONLY | O_DIRECTORY);
    if (fd < 0) return std::unexpected(error_text(errno));
    // closedir also closes the descriptor it was given.
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(fd), &::closedir);
    if (!listing) {
        const int err = errno;
        ::close(fd);
        return std::unexpected(error_text(err));
    }
    // The end, or an entry the listing could not give: either way the walk ends there.
    while (const dirent* item = ::readdir(listing.get())) {
        const std::string_view name = item->d_name;
        if (name == "." || name == "..") continue;
        struct stat st{};
        // An entry removed between listing and stat is skipped.
        if (::fstatat(fd, item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        each(FolderEntry{std::string(name), S_ISDIR(st.st_mode), changed_at(st)});
    }
    return {};
}

// remove_picked in the open folder; `where` names it for the disk-step hook (empty: the names
// alone).
[[nodiscard]] Removal remove_picked_in(int dir_fd, const fs::path& where, const EntryPick& pick) {
    // Lists every entry first and only then removes, so deletions do not disturb the listing.
    // Removal goes on after a failure; status keeps the first error, and removed holds only names
    // actually deleted.
    Removal removal;
    std::vector<FolderEntry> picked;
    removal.status = list_entries(dir_fd, [&](const FolderEntry& entry) {
        if (pick(entry)) picked.push_back(entry);
    });
    auto failed = [&removal](int error_number) {
        // Only the first error is kept; later ones leave it as it is.
        if (removal.status) removal.status = std::unexpected(error_text(error_number));
    };
    for (const FolderEntry& entry : picked) {
        if (entry.is_folder) {
            // Folders are removed whole, contents first.
            if (auto removed = remove_tree_at(dir_fd, entry.name); !removed) {
                if (removal.status) removal.status = std::move(removed);
                continue;
            }
        } else {
            // With `where` empty, the hook sees the bare name.
            if (const int injected = disk_step(DiskStep::Unlink, where / entry.name)) {
                failed(injected);
                continue;
            }
            if (::unlinkat(dir_fd, entry.name.c_str(), 0) != 0) {
                // A name that vanished meanwhile is neither a failure nor counted as removed.
                if (errno != ENOENT) failed(errno);
                continue;
            }
        }
        removal.removed.push_back(entry.name);
    }
    return removal;
}

// Opens the folder at the path for a walk, following a link at the path itself.
[[nodiscard]] Result<Fd> open_walked(const fs::path& folder) {
    // Unlike walk_folders' components, a link at the path itself is followed.
    const int fd = open_at(AT_FDCWD, folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return std::unexpected(error_text(errno));
    return Fd(fd);
}

}  // namespace

[[nodiscard]] Status walk_folder(int dir_fd, const std::function<void(const FolderEntry&)>& each) {
    return list_entries(dir_fd, each);
}

[[nodiscard]] Status walk_folder(const fs::path& folder,
                                 const std::function<void(const FolderEntry&)>& each) {
    // Opens the folder, lists it, and closes it on return.
    const Fd dir = TRY(open_walked(folder));
    return list_entries(dir.get(), each);
}

[[nodiscard]] Removal remove_picked(int dir_fd, const EntryPick& pick) {
    // No path is known, so the hook sees bare names.
    return remove_picked_in(dir_fd, {}, pick);
}

[[nodiscard]] Removal remove_picked(const fs::path& folder, const EntryPick& pick) {
    auto dir = open_walked(folder);
    // Opening failed: no names removed, with the open's error.
    if (!dir) return {{}, std::unexpected(std::move(dir).error())};
    return remove_picked_in(dir->get(), folder, pick);
}

// Removes depth first, with one open descriptor per level. A missing name counts as done, and a
// link is removed without touching its target.
[[nodiscard]] Status remove_tree_at(int dir_fd, const std::string& name) {
    struct stat st{};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return {};
        return std::unexpected(error_text(errno));
    }
    if (!S_ISDIR(st.st_mode)) {
        if (const int injected = disk_step(DiskStep::Unlink, name)) {
            return std::unexpected(error_text(injected));
        }
        if (::unlinkat(dir_fd, name.c_str(), 0) != 0) return std::unexpected(error_text(errno));
        return {};
    }
    // O_NOFOLLOW guards against a link put in place since the fstatat.
    const int fd = open_at(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0) return std::unexpected(error_text(errno));
    const Fd folder(fd);
    // A failure inside stops here before rmdir, leaving the folder partly emptied.
    TRY(remove_picked(folder.get(), [](const FolderEntry&) { return true; }).status);
    if (const int injected = disk_step(DiskStep::Unlink, name)) {
        return std::unexpected(error_text(injected));
    }
    if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0)
        return std::unexpected(error_text(errno));
    return {};
}

// Opens the parent and removes the last component through it, so a link at path is removed rather
// than its target; a missing parent counts as done.
[[nodiscard]] Status remove_tree(const fs::path& path) {
    const int fd = open_at(AT_FDCWD, parent_of(path).c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return errno == ENOENT ? Status{} : std::unexpected(error_text(errno));
    const Fd folder(fd);
    return remove_tree_at(folder.get(), path.filename().string());
}

[[nodiscard]] Status empty_folder(const fs::path& folder) {
    // Removes everything inside but keeps the folder itself; a link at the folder's path is
    // followed.
    return remove_picked(folder, [](const FolderEntry&) { return true; }).status;
}

}  // namespace os
