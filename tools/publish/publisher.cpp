/*
 * Publishes a release by streaming every regular file of the content and tree folders into blobs
 * named by their SHA-256, then writing the manifest and its Ed25519 signature into the channel's
 * release folder. publish drives the flow. store_folder lists and sorts each folder, and
 * store_blob reads each file once, in chunks, feeding the same bytes to the hash, to a raw pending
 * file and, when ZstChoice asks, to a streaming zstd compressor. Blobs are written under temporary
 * names and renamed into place only once the hash is known. The notes, manifest and signature each
 * replace their target through a sibling temporary and a rename. Every step returns a Status or
 * Result, and the first failure stops the publish.
 */
#include "publish/publisher.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zstd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

namespace publish {

namespace {

// Source files are read 1 MiB at a time, and each chunk reaches the hash and both blobs before the
// next read.
constexpr std::size_t kReadChunk = 1 << 20;
// The launcher refuses longer manifest paths.
constexpr std::size_t kMaxPathBytes = 1024;

struct CctxDeleter {
    void operator()(ZSTD_CCtx* ctx) const { ZSTD_freeCCtx(ctx); }
};
using Cctx = std::unique_ptr<ZSTD_CCtx, CctxDeleter>;

// Owns a file descriptor.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    // A descriptor of -1, from a failed open or after close(), is not closed again.
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes early so that an error from close reaches the caller instead of being dropped by the
    // destructor.
    [[nodiscard]] Status close() {
        const int fd = fd_;
        // The descriptor is marked closed before ::close runs, so the destructor never retries
        // even a failed close.
        fd_ = -1;
        if (::close(fd) != 0) return std::unexpected(std::string(std::strerror(errno)));
        return {};
    }

private:
    int fd_;
};

// Reads errno, so call it straight after the failing system call, before anything else can change
// errno.
std::string os_error(std::string_view what, const fs::path& path) {
    return fmt::format("{} {}: {}", what, path.string(), std::strerror(errno));
}

// Loops because write may take fewer bytes than asked: a 10-byte request answered with 4 resumes
// at offset 4 for the other 6. Interrupted calls are retried, and a zero-byte write counts as an
// error, so the loop cannot spin.
[[nodiscard]] Status write_all(int fd, const void* data, std::size_t size, const fs::path& path) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected(os_error("cannot write", path));
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

[[nodiscard]] Status make_dirs(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(fmt::format("cannot create {}: {}", dir.string(), ec.message()));
    return {};
}

// Writes through a temporary sibling and a rename, so a server never serves half a document.
[[nodiscard]] Status write_replacing(const fs::path& path, std::string_view bytes) {
    // The temporary sits beside the target, so the rename replaces the target in one step.
    const fs::path tmp = path.string() + ".publishing";
    // O_TRUNC clears any temporary left over from an earlier failed run.
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return std::unexpected(os_error("cannot create", tmp));
    if (auto ok = write_all(fd.get(), bytes.data(), bytes.size(), tmp); !ok) {
        ::unlink(tmp.c_str());
        return ok;
    }
    // Close is checked before the rename, so a write error reported by close never puts a partial
    // file in place.
    if (auto ok = fd.close(); !ok) {
        ::unlink(tmp.c_str());
        return std::unexpected(fmt::format("cannot write {}: {}", tmp.string(), ok.error()));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        // The message is built before unlink, which could otherwise overwrite errno.
        auto error = os_error("cannot rename into", path);
        ::unlink(tmp.c_str());
        return std::unexpected(error);
    }
    return {};
}

// Reads to end of file in 64 KiB pieces and retries interrupted reads; an empty file gives an
// empty string.
[[nodiscard]] Result<std::string> read_whole(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(os_error("cannot open", path));
    std::string out;
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(os_error("cannot read", path));
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// A temporary file in the blob folder that is renamed into place or removed.
class PendingFile {
public:
    [[nodiscard]] static Result<PendingFile> create(const fs::path& dir) {
        std::string pattern = (dir / ".incoming-XXXXXX").string();
        // mkstemp fills in the X characters in place, so `pattern` ends up holding the real name
        // that is kept for commit or removal.
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) return std::unexpected(os_error("cannot create a file in", dir));
        // mkstemp makes 0600 files; blobs are plain readable files.
        ::fchmod(fd, 0644);
        return PendingFile(fd, pattern);
    }
    PendingFile(PendingFile&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}
    PendingFile& operator=(PendingFile&&) = delete;
    // An uncommitted file, including one whose commit failed, is closed and deleted. After a
    // successful commit path_ is empty, so nothing is removed.
    ~PendingFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }

    [[nodiscard]] Status write(const void* data, std::size_t size) {
        return write_all(fd_, data, size, path_);
    }

    [[nodiscard]] Status commit(const fs::path& final_path) {
        // The descriptor is released first. A failed close or rename therefore leaves fd_ at -1
        // with path_ still set, and the destructor only unlinks the temporary.
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) return std::unexpected(os_error("cannot write", path_));
        if (::rename(path_.c_str(), final_path.c_str()) != 0) {
            return std::unexpected(os_error("cannot rename into", final_path));
        }
        path_.clear();
        return {};
    }

private:
    PendingFile(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    fs::path path_;
};

// The ".zst" form of a blob being written: a streaming compressor into its own pending file.
class PackedBlob {
public:
    // The compressed bytes get a pending file of their own in `dir`; `source` is kept only for
    // error messages.
    [[nodiscard]] static Result<PackedBlob> create(const fs::path& dir, const fs::path& source) {
        auto file = TRY(PendingFile::create(dir));
        Cctx cctx(ZSTD_createCCtx());
        if (!cctx) return std::unexpected(std::string("cannot start the zstd compressor"));
        return PackedBlob(std::move(file), std::move(cctx), source);
    }

    // The compressor may keep part of the input buffered, so finish() must run before commit() or
    // the frame is incomplete.
    [[nodiscard]] Status write(std::span<const char> data) {
        return squeeze(ZSTD_inBuffer{data.data(), data.size(), 0}, ZSTD_e_continue);
    }
    // Ends the frame.
    [[nodiscard]] Status finish() { return squeeze(ZSTD_inBuffer{nullptr, 0, 0}, ZSTD_e_end); }
    [[nodiscard]] Status commit(const fs::path& final_path) { return file_.commit(final_path); }
    // Counts compressed bytes as they are written; after finish() it is the size of the ".zst"
    // blob.
    std::uint64_t size() const { return size_; }

private:
    PackedBlob(PendingFile file, Cctx cctx, fs::path source)
        : file_(std::move(file)), cctx_(std::move(cctx)), source_(std::move(source)) {}

    // Feeds `input` to the compressor and writes what comes out.
    [[nodiscard]] Status squeeze(ZSTD_inBuffer input, ZSTD_EndDirective mode) {
        while (true) {
            // The output buffer restarts at the beginning of buffer_ on each pass, and whatever
            // zstd put there is written out before the next call.
            ZSTD_outBuffer output{buffer_.data(), buffer_.size(), 0};
            const std::size_t left = ZSTD_compressStream2(cctx_.get(), &output, &input, mode);
            if (ZSTD_isError(left)) {
                return std::unexpected(fmt::format("cannot compress {}: {}", source_.string(),
                                                   ZSTD_getErrorName(left)));
            }
            TRY(file_.write(buffer_.data(), output.pos));
            size_ += output.pos;
            // With ZSTD_e_continue the call is done once all input is consumed. With ZSTD_e_end
            // zstd returns how much is still unflushed, so the loop runs until that is 0 and the
            // frame is complete.
            const bool finished = mode == ZSTD_e_end ? left == 0 : input.pos == input.size;
            if (finished) return {};
        }
    }

    PendingFile file_;
    Cctx cctx_;
    fs::path source_;  // named in the error text
    std::vector<char> buffer_ = std::vector<char>(ZSTD_CStreamOutSize());
    std::uint64_t size_ = 0;
};

// Hands the file's bytes to `take` a chunk at a time; the number of bytes read, or the first
// error of the reading or of `take`.
[[nodiscard]] Result<std::uint64_t> read_chunks(
    const fs::path& source, const std::function<Status(std::span<const char>)>& take) {
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return std::unexpected(os_error("cannot open", source));
    std::vector<char> buffer(kReadChunk);
    std::uint64_t total = 0;
    while (true) {
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(os_error("cannot read", source));
        // At end of file the running total is returned: reads of 1 MiB, then 300 bytes, then 0
        // give 1,048,876.
        if (n == 0) return total;
        const auto size = static_cast<std::size_t>(n);
        total += size;
        // A failed take stops the reading, so no later chunk reaches a blob after a write error.
        TRY(take(std::span<const char>(buffer.data(), size)));
    }
}

// Streams one file into its blob (and its ".zst" when asked), hashing on the way.
[[nodiscard]] Result<FileRecord> store_blob(const fs::path& out, const fs::path& source,
                                            std::string path, bool compress) {
    struct stat st{};
    // Only the permission bits come from stat; the size comes from what is actually read.
    if (::stat(source.c_str(), &st) != 0) return std::unexpected(os_error("cannot stat", source));
    FileRecord record;
    record.path = std::move(path);
    const auto perms = static_cast<std::uint32_t>(st.st_mode & 07777);
    // Bits are kept only when some execute bit is set: 0755 is recorded as 493 (the JSON is
    // decimal), while 0644 becomes 0.
    record.mode = (perms & 0111) != 0 ? perms : 0;

    const fs::path blobs = out / "blobs";
    TRY(make_dirs(blobs));
    // Both pending files sit in the blobs folder itself, so each commit is a rename within that
    // folder.
    auto raw = TRY(PendingFile::create(blobs));
    std::optional<PackedBlob> packed;
    if (compress) packed.emplace(TRY(PackedBlob::create(blobs, source)));
    crypto::Sha256 sha;
    // Every chunk is hashed and written to both blobs in the same order, so the hash names exactly
    // the bytes that were stored.
    const auto take = [&](std::span<const char> chunk) -> Status {
        sha.update(std::string_view(chunk.data(), chunk.size()));
        TRY(raw.write(chunk.data(), chunk.size()));
        if (packed) TRY(packed->write(chunk));
        return {};
    };
    // The size is what was read, in case the file changed after the stat.
    record.size = TRY(read_chunks(source, take));
    // Flushes the end of the zstd frame; it has to come after the last chunk and before the
    // commits below.
    if (packed) TRY(packed->finish());

    record.sha256 = sha.finish_hex();
    // Creates the prefix folder, e.g. blobs/3f for a hash that starts with "3f".
    TRY(make_dirs(blob_file(out, record.sha256).parent_path()));
    // Only now can the raw blob be renamed, because its name is the hash, which is known only
    // after the last byte.
    TRY(raw.commit(blob_file(out, record.sha256)));
    if (packed) {
        TRY(packed->commit(blob_file(out, record.sha256, true)));
        // zsize is set only for compressed files, and that is what makes entry_json emit it.
        record.zsize = packed->size();
    }
    return record;
}

// Every regular file below `dir` as (manifest path, file), sorted by manifest path.
[[nodiscard]] Result<std::vector<std::pair<std::string, fs::path>>> list_files(
    const fs::path& dir) {
    std::error_code ec;
    // A missing path and a path that is not a folder get the same message.
    if (!fs::is_directory(dir, ec)) {
        return std::unexpected(fmt::format("{} is not a folder", dir.string()));
    }
    std::vector<std::pair<std::string, fs::path>> files;
    // Errors come back through ec rather than as exceptions; the loop stops at the first one, and
    // the check after the loop reports it.
    fs::recursive_directory_iterator it(dir, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // symlink_status does not follow links, so a symbolic link, even one to a file, is
        // rejected below instead of copied.
        const auto status = it->symlink_status(ec);
        if (ec) break;
        // Folders add no entry of their own, so an empty folder leaves no trace in the manifest.
        if (fs::is_directory(status)) continue;
        if (!fs::is_regular_file(status)) {
            return std::unexpected(
                fmt::format("{} is neither a regular file nor a folder", it->path().string()));
        }
        // Paths are relative to the listed folder with '/' separators, so "<dir>/bin/run" becomes
        // "bin/run".
        std::string path = it->path().lexically_relative(dir).generic_string();
        if (path.find('\\') != std::string::npos || path.size() > kMaxPathBytes) {
            return std::unexpected(
                fmt::format("{} cannot be a release path (a backslash, or over {} bytes)", path,
                            kMaxPathBytes));
        }
        files.emplace_back(std::move(path), it->path());
    }
    if (ec) return std::unexpected(fmt::format("cannot list {}: {}", dir.string(), ec.message()));
    // Sorts by the byte order of std::string. The paths are unique, so even this unstable sort
    // gives a single order.
    std::ranges::sort(files, {}, &std::pair<std::string, fs::path>::first);
    return files;
}

[[nodiscard]] Result<std::vector<FileRecord>> store_folder(const fs::path& out, const fs::path& dir,
                                                           const ZstChoice& zst) {
    std::vector<FileRecord> records;
    // Files are stored one at a time in sorted order. The first file that fails ends the folder
    // with its error, and blobs already committed stay in place.
    for (auto& [path, file] : TRY(list_files(dir))) {
        // Listed --zst paths are matched against this manifest path, not the file system path.
        const bool compress = zst.wants(path);
        records.push_back(TRY(store_blob(out, file, path, compress)));
    }
    return records;
}

// ordered_json keeps insertion order, so keys come out as path, size, sha256, mode and then zsize,
// only when it is set.
nlohmann::ordered_json entry_json(const FileRecord& file) {
    nlohmann::ordered_json entry;
    entry["path"] = file.path;
    entry["size"] = file.size;
    entry["sha256"] = file.sha256;
    entry["mode"] = file.mode;
    if (file.zsize) entry["zsize"] = *file.zsize;
    return entry;
}

}  // namespace

// --- SigningKey ---

[[nodiscard]] Result<SigningKey> SigningKey::generate() {
    return SigningKey(TRY(crypto::ed25519_new_seed()));
}

[[nodiscard]] Result<SigningKey> SigningKey::from_pem(std::string_view pem) {
    return SigningKey(TRY(crypto::ed25519_seed_from_pem(pem)));
}

[[nodiscard]] Result<SigningKey> SigningKey::load(const fs::path& pem_file) {
    auto text = TRY(read_whole(pem_file));
    auto key = from_pem(text);
    // A read error already names the file, so only a parse error gets the path put in front.
    if (!key) return std::unexpected(fmt::format("{}: {}", pem_file.string(), key.error()));
    return key;
}

// The public key is derived from the seed on every call, since only the seed is stored.
crypto::PublicKey SigningKey::public_key() const {
    return crypto::ed25519_public_key(seed_);
}

std::string SigningKey::public_key_base64() const {
    return crypto::base64_encode(public_key());
}

std::string SigningKey::private_pem() const {
    return crypto::ed25519_seed_to_pem(seed_);
}

crypto::Signature SigningKey::sign(std::string_view message) const {
    // The message's chars are signed as raw bytes, so the signature covers the exact text.
    return crypto::ed25519_sign(
        seed_, std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
}

// --- ZstChoice ---

bool ZstChoice::wants(std::string_view path) const {
    switch (mode) {
        case Mode::None:
            return false;
        case Mode::All:
            return true;
        case Mode::Listed:
            return paths.contains(path);
    }
    // Reached only by a mode value outside the enum, which then behaves like None.
    return false;
}

// "none" and "all" have to match the whole text, and anything else is parsed as a list. "a,b,a"
// gives {a, b}, "a," gives {a}, and "a,,b" fails on the empty item.
[[nodiscard]] Result<ZstChoice> ZstChoice::parse(std::string_view text) {
    ZstChoice choice;
    if (text == "none") return choice;
    if (text == "all") {
        choice.mode = Mode::All;
        return choice;
    }
    choice.mode = Mode::Listed;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const auto item = text.substr(0, comma);
        if (item.empty()) return std::unexpected(std::string("empty path in the --zst list"));
        choice.paths.emplace(item);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    // Reached by an empty text, for which the loop adds nothing.
    if (choice.paths.empty()) return std::unexpected(std::string("--zst needs all, none or paths"));
    return choice;
}

// --- documents ---

std::string tree_identity(std::span<const FileRecord> files) {
    // Sorts pointers and leaves the caller's order alone, so the identity does not depend on the
    // order the files arrive in.
    std::vector<const FileRecord*> sorted;
    for (const auto& f : files) sorted.push_back(&f);
    std::ranges::sort(sorted, {},
                      [](const FileRecord* f) -> const std::string& { return f->path; });
    std::string lines;
    for (const FileRecord* f : sorted) {
        lines += f->path;
        lines.push_back('\0');
        lines += f->sha256;
        lines.push_back('\0');
        // The mode is written in decimal, so a line reads "bin/run\0<hex>\0493\n" for mode 0755.
        lines += std::to_string(f->mode);
        lines.push_back('\n');
    }
    return crypto::sha256_hex(lines);
}

[[nodiscard]] Result<std::string> manifest_json(const Manifest& m) {
    nlohmann::ordered_json doc;
    doc["schema_version"] = m.info.schema_version;
    doc["channel"] = m.info.channel;
    doc["release_counter"] = m.info.release_counter;
    doc["expires"] = m.info.expires;
    doc["game_version"] = m.info.game_version;
    doc["build_number"] = m.info.build_number;
    doc["commit_sha"] = m.info.commit_sha;
    doc["net_protocol"] = m.info.net_protocol;
    doc["min_launcher_version"] = m.info.min_launcher_version;
    nlohmann::ordered_json tree;
    tree["root"] = m.info.tree_root;
    tree["sha256"] = m.tree_sha256;
    tree["size"] = m.tree_size;
    tree["files"] = nlohmann::ordered_json::array();
    for (const auto& f : m.tree_files) tree["files"].push_back(entry_json(f));
    doc["executable_tree"] = std::move(tree);
    doc["content"] = nlohmann::ordered_json::array();
    for (const auto& f : m.content) doc["content"].push_back(entry_json(f));
    try {
        // The signature is computed over these exact bytes: a two-space indent plus one final
        // newline.
        return doc.dump(2) + "\n";
    } catch (const nlohmann::json::exception& e) {
        // Only texts that are not UTF-8 get here (a file name, a version).
        return std::unexpected(fmt::format("cannot write the manifest: {}", e.what()));
    }
}

std::string signature_text(std::string_view body, const SigningKey& key) {
    return crypto::base64_encode(key.sign(body)) + "\n";
}

fs::path release_dir(const fs::path& out, std::string_view channel) {
    return out / "rel" / std::string(channel) / std::string(kPlatform);
}

fs::path blob_file(const fs::path& out, std::string_view sha256, bool zst) {
    std::string name(sha256);
    if (zst) name += ".zst";
    // A hash beginning "3fa9" with zst set gives "<out>/blobs/3f/3fa9….zst".
    return out / "blobs" / std::string(sha256.substr(0, 2)) / name;
}

[[nodiscard]] Status write_signed_manifest(const fs::path& out, std::string_view channel,
                                           std::string_view body, const SigningKey& key) {
    // The signature is made before anything touches the disk, and the manifest is replaced before
    // the signature, as in publish.
    const std::string signature = signature_text(body, key);
    const fs::path dir = release_dir(out, channel);
    TRY(make_dirs(dir));
    TRY(write_replacing(dir / "manifest.json", body));
    return write_replacing(dir / "manifest.json.sig", signature);
}

[[nodiscard]] Result<Published> publish(const Options& options, const SigningKey& key) {
    // The channel becomes one path component of release_dir, so an empty name or one containing
    // '/' is refused before anything is written.
    if (options.info.channel.empty() || options.info.channel.find('/') != std::string::npos) {
        return std::unexpected(fmt::format("bad channel name \"{}\"", options.info.channel));
    }
    Published result;
    Manifest& m = result.manifest;
    m.info = options.info;
    if (options.content_dir)
        m.content = TRY(store_folder(options.out, *options.content_dir, options.zst));
    if (options.tree_dir)
        m.tree_files = TRY(store_folder(options.out, *options.tree_dir, options.zst));
    // Without a tree folder tree_size stays 0 and the identity is the hash of an empty text.
    for (const auto& f : m.tree_files) m.tree_size += f.size;
    m.tree_sha256 = tree_identity(m.tree_files);

    // Every blob has been committed by the time the manifest is built, so the manifest never names
    // a blob that has not been written.
    result.body = TRY(manifest_json(m));
    result.signature = signature_text(result.body, key);
    const fs::path dir = release_dir(options.out, m.info.channel);
    TRY(make_dirs(dir));
    // Notes are copied before the manifest. A bad notes path therefore fails the publish with the
    // blobs stored but the old manifest still in place.
    if (options.notes) {
        const std::string notes = TRY(read_whole(*options.notes));
        TRY(write_replacing(dir / "notes.json", notes));
    }
    result.manifest_path = dir / "manifest.json";
    result.signature_path = dir / "manifest.json.sig";
    // Between these two renames a reader sees the new manifest with the old signature, which fails
    // verification rather than being accepted.
    TRY(write_replacing(result.manifest_path, result.body));
    TRY(write_replacing(result.signature_path, result.signature));
    return result;
}

}  // namespace publish
