#pragma once

// Operating-system services: per-user folders, reads and copies on descriptors, files written whole
// or atomically, environment, system error texts. Errors are message texts, most of them built
// on error_text ("{} (os error {})"; each function says what it puts around it), except
// write_through's, a ThroughError that also names the step that failed.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/util/result.hpp"

namespace os {

namespace fs = std::filesystem;

// "<description> (os error <number>)", e.g. "No such file or directory (os error 2)".
std::string error_text(int error_number);
std::string error_text(const std::error_code& ec);
// error_text(errno) with the path and an operation prefix: "{what} {path}: {error}".
std::string path_error(std::string_view what, const fs::path& path, int error_number);

// A failure that the system reported, as a value: its error number, which a caller tests (rather
// than its text, or errno after the call), and its text, error_text of the number. It converts to
// the text, so that TRY carries it out of a function that gives a Result or a Status.
struct SystemError {
    int number = 0;
    std::string text;

    operator std::string() const& { return text; }
    operator std::string() && { return std::move(text); }
};
SystemError system_error(int error_number);

// Owns a file descriptor; closes it on destruction. close() reports the error when it matters.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd();
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    [[nodiscard]] Status close();

private:
    int fd_ = -1;
};

// Environment: text only when set and valid UTF-8; raw is any bytes.
std::optional<std::string> env_text(const char* name);
std::optional<std::string> env_raw(const char* name);

// Per-user folders. Linux: $XDG_DATA_HOME or ~/.local/share; state in $XDG_STATE_HOME or
// ~/.local/state, logs under <state>/<identifier>/logs.
std::optional<fs::path> home_dir();
std::optional<fs::path> data_dir();
std::optional<fs::path> state_dir();
std::optional<fs::path> log_dir(std::string_view identifier);

// What the launcher was built for: the operating system ("linux") and the processor
// architecture ("x86_64").
extern const char* const kSystemName;
extern const char* const kArchName;

// Whether something exists at the path, following symbolic links (a broken link does not).
bool exists(const fs::path& path);

// Whether a folder is at the path, following symbolic links.
bool is_dir(const fs::path& path);

// Creates the folder and its missing parents, mode 0o777 before the umask.
[[nodiscard]] Status create_dirs(const fs::path& path);

// Reads the whole file as bytes.
[[nodiscard]] Result<std::string> read_file(const fs::path& path);

// A regular file open for reading, and its size when it was opened.
struct RegularFile {
    Fd fd;
    std::uint64_t size = 0;
};

// Opens the file for reading, following links, only when it is a regular file. The open does not
// wait (a FIFO without a writer would block for good) and the type is checked on the open
// descriptor (a device would never end) before it is handed out, blocking again. The error is
// the system's text, or "not a regular file" for a FIFO, a device or a socket.
[[nodiscard]] Result<RegularFile> open_regular(const fs::path& path);

// Reads a record that the program keeps, opened as open_regular opens it, whole and at most
// `limit` bytes of it, so that nothing standing at its name can block the reader or fill its
// memory. The error names the file and says why: "{path}: not a regular file", "{path}: larger
// than {limit} bytes" or "{path}: {system error}".
[[nodiscard]] Result<std::string> read_record(const fs::path& path, std::size_t limit);

// The limit of a small record: one that holds a few names, versions and times.
inline constexpr std::size_t kRecordLimit = std::size_t{1} << 20;

// Creates or truncates the file (mode 0o666 before the umask) and writes the bytes. No flush.
[[nodiscard]] Status write_file(const fs::path& path, std::string_view bytes);

// What a failed flush of the folder after write_atomic's rename means.
enum class FolderFlush {
    Required,    // the write's error: the new content may not survive a power cut
    BestEffort,  // tried; a failure is ignored and nothing is logged
};

// Writes through a temporary sibling, fsyncs it, renames it over the target and flushes the
// folder. The temporary is tmp_path when given (a leftover there is removed first), else a name
// of its own, "<name>.<16 hex digits>.tmp", created exclusively, so writers of the same target in
// several threads or processes never meet: the last rename wins and none fails. Such random
// temporaries of the same target that remove_stale_temporaries finds stale are removed first.
// The temporary is removed when any step fails.
[[nodiscard]] Status write_atomic(const fs::path& path, std::string_view bytes,
                                  const fs::path& tmp_path = {},
                                  FolderFlush flush = FolderFlush::Required);

// A temporary that its writer last changed this long ago or longer was left by a writer that was
// killed: a write takes far less.
inline constexpr std::chrono::seconds kStaleTemporaryAge{60};

// Picks the temporaries of one kind of writer by their file names.
using IsTemporary = std::function<bool(std::string_view name)>;

// Removes from `folder` (which may be reached through a link) each entry that `is_temporary`
// picks, that is not a folder and that was last changed kStaleTemporaryAge or more before `now`
// (a link by its own time; nothing is followed): what killed writers left (remove_picked). Best
// effort: what cannot be listed or removed stays. Gives the paths removed, `folder` joined with
// each name.
std::vector<fs::path> remove_stale_temporaries(
    const fs::path& folder, const IsTemporary& is_temporary,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Whether the file name `entry` is one of write_atomic's own temporaries of a target named
// `name`: "<name>.<16 lower-case hex digits>.tmp".
bool is_random_temporary(std::string_view entry, std::string_view name);

// The temporaries of one writer beside its target: "<prefix><random><suffix>". The writer makes
// its names and a sweep of its leftovers recognises them through the same value.
struct TemporaryName {
    std::string prefix;
    std::string suffix;

    // The name with `random` between the prefix and the suffix.
    std::string with(std::string_view random) const;
    // Whether the file name `entry` is one of these, with a random part of at least one byte.
    bool names(std::string_view entry) const;
};

// The mode of the file that write_through makes: `bits` as the umask leaves them, or exactly
// `bits` (the file is created for its owner only and set to them before anything is written).
enum class Umask { Applies, Ignored };
struct NewFileMode {
    unsigned bits = 0666;
    Umask umask = Umask::Applies;
};

// The step of write_through that failed, with the system's text of the failure (before_rename's
// own error for BeforeRename) and, where a system call failed, its error number.
enum class ThroughStep { Create, Mode, Write, Flush, Close, BeforeRename, Rename, FolderFlush };
struct ThroughError {
    ThroughStep step = ThroughStep::Create;
    std::string text;
    int error_number = 0;
};

// Writes `bytes` to `temporary`, a new file in `path`'s folder (created exclusively, so never
// through a link or into someone else's file) of `mode`, flushes and closes it, asks
// `before_rename` about it, renames it over `path` and flushes the folder as `flush` says.
// Every failure up to the rename removes the temporary; a failed Create made nothing.
[[nodiscard]] std::expected<void, ThroughError> write_through(
    const fs::path& path, const fs::path& temporary, std::string_view bytes, NewFileMode mode,
    FolderFlush flush, const std::function<Status(const fs::path& temporary)>& before_rename = {});

// Reads up to `size` bytes, again after an interruption; 0 at the end of the file.
[[nodiscard]] Result<std::size_t> read_some(int fd, void* data, std::size_t size);

// Reads from the descriptor's position to its end, handing each piece read to `each`; the first
// error, of a read or of `each`, ends it.
[[nodiscard]] Status read_to_end(int fd, const std::function<Status(std::string_view piece)>& each);

// Writes all the bytes to the descriptor, writing again after a short write or an interruption.
[[nodiscard]] Status write_all(int fd, std::string_view bytes);

// Copies everything from `from`'s position to its end onto `to` at its position.
[[nodiscard]] Status copy_fd(int from, int to);

// Flushes the file's data to disk (fsync, again after an interruption).
[[nodiscard]] Status sync_fd(int fd);

// Flushes a folder's entries to disk. A file system that does not support flushing a folder
// (EINVAL or ENOTSUP, as some network and shared-folder mounts answer) is logged once per
// process and the flush skipped; any other failure is an error.
[[nodiscard]] Status sync_dir(const fs::path& dir);

// The flush that sync_dir applies to the open folder: 0 or an error number. Tests replace it to
// inject failures; nullptr restores fsync. Either way the next unsupported flush is logged again.
// Not for use while another thread flushes.
using DirFlush = int (*)(int fd);
void set_dir_flush(DirFlush flush);

// The steps that change a folder's entries or flush to disk, as the functions below make them:
// write_through's flush of its file, its rename and its folder flush, sync_dir, write_atomic's
// removal of a leftover temporary, rename_path, remove_file, remove_folder_if_empty and every
// removal of remove_tree, remove_tree_at and remove_picked (and so of every sweep and clean-up
// built on them). A test sets a hook that sees each step just before it is made, and may end the
// process there as a kill would; the hook gives 0 to make the step, or an error number to fail it
// with instead (a removal of a leftover or a best-effort flush is then skipped). nullptr removes
// it. Not for use while another thread writes.
enum class DiskStep { Rename, Unlink, FileFlush, FolderFlush };
using DiskStepHook = int (*)(DiskStep step, const fs::path& path);
void set_disk_step_hook(DiskStepHook hook);

// Renames `from` to `to`, replacing what `to` names (rename(2)).
[[nodiscard]] std::expected<void, SystemError> rename_path(const fs::path& from,
                                                           const fs::path& to);

// Removes the file, or the link itself; nothing there is no error.
[[nodiscard]] Status remove_file(const fs::path& path);

// Removes what is at the path and, when it is a folder, everything in it; links are removed, never
// followed. Nothing there is no error. Gives the first error.
[[nodiscard]] Status remove_tree(const fs::path& path);

// The number of processor cores this process may run on (its affinity mask), at least 1.
std::size_t usable_cores();

// Opens with O_CLOEXEC always.
[[nodiscard]] Result<Fd> open_file(const fs::path& path, int flags, int mode = 0666);

// The length of a regular file at the path; nothing for anything else (absent, a link, a folder).
std::optional<std::uint64_t> regular_file_size(const fs::path& path);

// A new, empty file, opened for writing. Whatever was at the path goes first, so that the
// exclusive create never writes through a link or a file that another name still refers to.
[[nodiscard]] Result<Fd> create_fresh(const fs::path& path);

// open_file of `name` in the open folder `dir_fd`.
[[nodiscard]] Result<Fd> open_file_at(int dir_fd, const fs::path& name, int flags, int mode = 0666);

// What open_folder_below does with a component of relative that is not a real folder.
enum class FolderWalk {
    Existing,  // missing or not a folder: fails
    Create,    // missing: made (and base with its parents); not a folder: fails
    Replace,   // as Create, and a link, file or other non-folder is removed (a link itself,
               // never what it points to) and a real folder made in its place
};

// Called with the path of what Replace removed and what it was ("a symbolic link to /x",
// "a regular file", "a FIFO", ...).
using ReplacedByFolder = std::function<void(const fs::path& where, const std::string& what)>;

// The folder base/relative, opened for reading without following a symbolic link in any
// component of relative (base itself is followed, so it may be a link). relative is a path of
// plain names ("" or "." is base itself). Made folders get mode 0o777 before the umask. A
// component that stays in the way (a link, a file) fails with
// "{base/relative up to it}: {system error}".
[[nodiscard]] Result<Fd> open_folder_below(const fs::path& base, const fs::path& relative,
                                           FolderWalk walk, const ReplacedByFolder& replaced = {});

// The folder base/relative opened as open_folder_below opens it with FolderWalk::Existing, or
// nothing when base or a component of relative is missing. A component that is a link or not a
// folder fails as there.
[[nodiscard]] Result<std::optional<Fd>> open_folder_if_present(const fs::path& base,
                                                               const fs::path& relative);

// Removes the folder at the path (rmdir: a link there is not followed and fails) when it is empty;
// false when it holds anything. Nothing there is no error. A removal the disk-step hook sees.
[[nodiscard]] Result<bool> remove_folder_if_empty(const fs::path& path);

// The file base/relative, opened with flags | O_NOFOLLOW and no link followed in any component
// of relative (base is). The error is the system's text alone.
[[nodiscard]] Result<Fd> open_below(const fs::path& base, const fs::path& relative, int flags,
                                    int mode = 0666);

// Removes the entry `name` of the open folder and, when it is a folder, everything in it; links
// are removed, never followed. Gives the first error.
[[nodiscard]] Status remove_tree_at(int dir_fd, const std::string& name);

// Removes everything in the folder, which may itself be reached through a link; nothing below it
// is followed, so nothing outside it is touched. The folder itself stays. Gives the first error.
[[nodiscard]] Status empty_folder(const fs::path& folder);

// One entry of a folder, by its own metadata: a link is a link, never what it points to.
struct FolderEntry {
    std::string name;
    bool is_folder = false;                           // a real folder; a link to one is not
    std::chrono::system_clock::time_point changed{};  // its last change (its modification time)
};

// Hands `each` every entry of the open folder `dir_fd` but "." and "..", in listing order, each
// looked at by name relative to the folder, with no link followed. An entry whose metadata cannot
// be read (it went meanwhile) is left out. The descriptor stays the caller's. The error is the
// system's text when the folder cannot be listed.
[[nodiscard]] Status walk_folder(int dir_fd, const std::function<void(const FolderEntry&)>& each);
// The same for the folder at the path, which may itself be reached through a link.
[[nodiscard]] Status walk_folder(const fs::path& folder,
                                 const std::function<void(const FolderEntry&)>& each);

// Picks the entries that remove_picked removes.
using EntryPick = std::function<bool(const FolderEntry& entry)>;

// What remove_picked removed: the names, in listing order, and the first failure, of the listing
// or of a removal (every picked entry is still tried).
struct Removal {
    std::vector<std::string> removed;
    Status status;
};

// Walks the folder (walk_folder) and removes each entry that `pick` picks: a folder with
// everything in it (remove_tree_at), anything else by its own name (a link itself, never what it
// points to; a folder that took its name after the walk stays), each removal through the
// disk-step hook. An entry gone meanwhile is no failure. Nothing outside the folder is touched.
[[nodiscard]] Removal remove_picked(int dir_fd, const EntryPick& pick);
[[nodiscard]] Removal remove_picked(const fs::path& folder, const EntryPick& pick);

}  // namespace os
