#include "src/install/transfer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/http/resumable.hpp"
#include "platform/log/log.hpp"
#include "platform/os/os.hpp"
#include "platform/util/outside.hpp"
#include "src/install/disk.hpp"
#include "src/install/hash.hpp"

namespace install {

namespace {

// Prefix hashing, download writes and decompression output work in pieces of this size.
constexpr std::size_t kPiece = 1024 * 1024;
// Downloads at least this long hash on a thread of their own; for shorter ones starting the
// thread costs more than it saves.
constexpr std::uint64_t kBackgroundHashFrom = 8 * kPiece;

void report(const ProgressFn& progress, std::int64_t delta) {
    if (progress) progress(delta);
}

std::int64_t signed_bytes(std::uint64_t bytes) {
    return static_cast<std::int64_t>(bytes);
}

void remove_quietly(const fs::path& path) {
    ::unlink(path.c_str());
}

// Feeds a SHA-256 state on a thread of its own, one gathered piece at a time, so that hashing a
// long download overlaps receiving and writing it. At most kSparePieces pieces wait at a time;
// a sender that gets ahead waits for the hash to catch up. The state is complete once finish()
// has returned.
class BackgroundHash {
public:
    explicit BackgroundHash(crypto::Sha256& state) : state_(state), thread_([this] { run(); }) {}
    ~BackgroundHash() { finish(); }
    BackgroundHash(const BackgroundHash&) = delete;
    BackgroundHash& operator=(const BackgroundHash&) = delete;

    // Queues a full piece for hashing; gives an empty one to gather the next piece into.
    std::vector<char> swap(std::vector<char> piece) {
        std::unique_lock lock(mutex_);
        full_.push_back(std::move(piece));
        changed_.notify_all();
        changed_.wait(lock, [&] { return !empty_.empty() || unallocated_ > 0; });
        if (empty_.empty()) {
            --unallocated_;
            std::vector<char> fresh;
            fresh.reserve(kPiece);
            return fresh;
        }
        std::vector<char> reused = std::move(empty_.back());
        empty_.pop_back();
        return reused;
    }

    // Hashes whatever is queued and stops the thread.
    void finish() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    static constexpr int kSparePieces = 3;

    void run() {
        std::unique_lock lock(mutex_);
        while (true) {
            changed_.wait(lock, [&] { return !full_.empty() || closing_; });
            if (full_.empty()) return;
            std::vector<char> piece = std::move(full_.front());
            full_.pop_front();
            lock.unlock();
            state_.update(std::string_view(piece.data(), piece.size()));
            piece.clear();
            lock.lock();
            empty_.push_back(std::move(piece));
            changed_.notify_all();
        }
    }

    crypto::Sha256& state_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<char>> full_;
    std::vector<std::vector<char>> empty_;
    int unallocated_ = kSparePieces;
    bool closing_ = false;
    std::thread thread_;  // last: it starts running in the constructor
};

// Where a download's bytes are hashed.
enum class Hashing { ThisThread, OwnThread };

// What a download feeds its SHA-256 state with. Chunks are gathered into pieces of kPiece bytes,
// so that a long download hashes them on a thread of its own; the state is fed with every byte
// once finish() has returned.
class HashFeed {
public:
    HashFeed() = default;
    HashFeed(crypto::Sha256* state, Hashing hashing) : state_(state) {
        if (!state_) return;
        gathered_.reserve(kPiece);
        if (hashing == Hashing::OwnThread) {
            try {
                hasher_ = std::make_unique<BackgroundHash>(*state_);
            } catch (const std::system_error&) {
                // No thread to be had: hash on this one.
            }
        }
    }

    void append(std::string_view chunk) {
        if (!state_) return;
        while (!chunk.empty()) {
            const std::size_t take = std::min(kPiece - gathered_.size(), chunk.size());
            gathered_.insert(gathered_.end(), chunk.begin(),
                             chunk.begin() + static_cast<std::ptrdiff_t>(take));
            chunk.remove_prefix(take);
            if (gathered_.size() == kPiece) drain();
        }
    }

    void finish() {
        if (!state_) return;
        drain();
        if (hasher_) hasher_->finish();
    }

private:
    void drain() {
        if (gathered_.empty()) return;
        if (hasher_) {
            gathered_ = hasher_->swap(std::move(gathered_));
        } else {
            state_->update(std::string_view(gathered_.data(), gathered_.size()));
            gathered_.clear();
        }
    }

    crypto::Sha256* state_ = nullptr;
    std::vector<char> gathered_;
    std::unique_ptr<BackgroundHash> hasher_;
};

struct DctxDeleter {
    void operator()(ZSTD_DCtx* dctx) const { ZSTD_freeDCtx(dctx); }
};

// The Zstandard streaming decoder over a file, read through a buffer of the decoder's
// recommended input size.
class ZstdReader {
public:
    explicit ZstdReader(int fd)
        : fd_(fd), dctx_(ZSTD_createDCtx()), input_buffer_(ZSTD_DStreamInSize()) {}

    bool ready() const { return dctx_ != nullptr; }

    // Decodes into `out` until it is full or the input is exhausted; gives how many bytes. 0
    // means the end; a stream that ends inside a frame (or holds no frame at all) is an error.
    [[nodiscard]] Result<std::size_t> read(char* out, std::size_t size) {
        ZSTD_outBuffer output{out, size, 0};
        while (output.pos < output.size) {
            if (input_.pos == input_.size && !eof_) {
                const std::size_t got =
                    TRY(os::read_some(fd_, input_buffer_.data(), input_buffer_.size()));
                if (got == 0) {
                    eof_ = true;
                } else {
                    input_ = ZSTD_inBuffer{input_buffer_.data(), got, 0};
                }
            }
            const bool drained = input_.pos == input_.size && eof_;
            if (drained && frame_left_ == 0) break;
            const std::size_t before = output.pos;
            const std::size_t left = ZSTD_decompressStream(dctx_.get(), &output, &input_);
            if (ZSTD_isError(left)) return std::unexpected(std::string(ZSTD_getErrorName(left)));
            frame_left_ = left;
            // Without input the decoder can only hand out what it still holds.
            if (drained && output.pos == before) break;
        }
        if (output.pos == 0 && frame_left_ != 0) {
            return std::unexpected(std::string("the zstd stream ends inside a frame"));
        }
        return output.pos;
    }

private:
    int fd_;
    std::unique_ptr<ZSTD_DCtx, DctxDeleter> dctx_;
    std::vector<char> input_buffer_;
    ZSTD_inBuffer input_{nullptr, 0, 0};
    bool eof_ = false;
    // The decoder's last answer: 0 between frames, else more is needed to finish a frame. Starts
    // non-zero, so that an empty file is not taken for a stream of no frames.
    std::size_t frame_left_ = 1;
};

}  // namespace

std::string blob_url(std::string_view base_url, std::string_view sha256) {
    while (base_url.ends_with('/')) base_url.remove_suffix(1);
    return fmt::format("{}/blobs/{}/{}", base_url, sha256.substr(0, 2), sha256);
}

[[nodiscard]] InstallResult<fs::path> fetch_blob(const manifest::FileEntry& entry,
                                                 const fs::path& staging_dir,
                                                 std::string_view base_url, http::Client& client,
                                                 const std::atomic<bool>& cancel,
                                                 const ProgressFn& progress, runtime::Runtime& rt) {
    const std::string raw_url = blob_url(base_url, entry.sha256);
    const fs::path final_path = staging_dir / entry.sha256;

    // A blob staged by an earlier run is trusted only after hashing it again; a stale one is
    // replaced by the rename below.
    if (os::exists(final_path)) {
        if (auto digest = hash_file(final_path); digest && *digest == entry.sha256) {
            report(progress, signed_bytes(entry.zsize.value_or(entry.size)));
            return final_path;
        }
    }
    TRY(as_io(os::create_dirs(staging_dir)));

    if (entry.zsize) {
        std::optional<fs::path> staged =
            TRY(fetch_compressed(entry, staging_dir, raw_url, client, cancel, progress, rt));
        if (staged) return *staged;
        logging::warn(logging::kInstall, "install: {}.zst is missing; downloading the raw blob",
                      util::mask_url_userinfo(raw_url));
    }

    const fs::path part = staging_dir / fmt::format("{}.part", entry.sha256);
    crypto::Sha256 state;
    TRY(download_resumable(raw_url, part, entry.size, &state, cancel, progress, client,
                           Tolerate::Nothing));
    return promote_if_verified(state.finish_hex(), part, final_path, entry);
}

[[nodiscard]] InstallResult<std::optional<fs::path>> fetch_compressed(
    const manifest::FileEntry& entry, const fs::path& staging_dir, std::string_view raw_url,
    http::Client& client, const std::atomic<bool>& cancel, const ProgressFn& progress,
    runtime::Runtime& rt) {
    const std::string url = fmt::format("{}.zst", raw_url);
    const fs::path compressed = staging_dir / fmt::format("{}.zst.part", entry.sha256);
    const std::uint64_t zsize = entry.zsize.value_or(0);

    // A complete compressed download is reused as it is; its bytes are judged by decoding.
    if (os::regular_file_size(compressed) == zsize) {
        report(progress, signed_bytes(zsize));
    } else {
        const bool found = TRY(download_resumable(url, compressed, zsize, nullptr, cancel, progress,
                                                  client, Tolerate::NotFound));
        if (!found) return std::nullopt;
    }

    const fs::path output = staging_dir / fmt::format("{}.part", entry.sha256);
    auto job = rt.spawn_blocking([compressed, output, limit = entry.size] {
        return decompress_hashing(compressed, output, limit);
    });
    Result<std::string> digest;
    try {
        digest = job.get();
    } catch (const std::exception& failure) {
        return std::unexpected(InstallError::io(failure.what()));
    } catch (...) {
        return std::unexpected(InstallError::io("the decompression job failed"));
    }

    remove_quietly(compressed);
    if (!digest) {
        remove_quietly(output);
        return std::unexpected(InstallError::hash_mismatch(
            entry.path, entry.sha256,
            fmt::format("an undecodable zstd stream ({})", digest.error())));
    }
    return promote_if_verified(std::move(*digest), output, staging_dir / entry.sha256, entry);
}

namespace {

// Why the callbacks of a download stopped its transfer.
enum class Stop { None, Cancelled, TooLarge };

// One call of download_resumable: the kept partial file, the hash and the progress of the body
// that http::fetch_resumable streams to it, and the reading of how it ended.
class ResumableDownload {
public:
    ResumableDownload(const std::string& url, const fs::path& dest, std::uint64_t expected_len,
                      crypto::Sha256* state, const std::atomic<bool>& cancel,
                      const ProgressFn& progress, Tolerate tolerate)
        : url_(url),
          dest_(dest),
          expected_len_(expected_len),
          state_(state),
          cancel_(cancel),
          progress_(progress),
          tolerate_(tolerate) {}

    [[nodiscard]] InstallResult<bool> operator()(http::Client& client) {
        resume_from_ = keep_partial();
        http::ResumeSink sink;
        sink.on_start_over = [this](std::uint64_t dropped) { start_over(dropped); };
        sink.on_head = [this](const http::Response&, std::uint64_t from) { return on_head(from); };
        // A pause must end the transfer also while the server sends nothing, or only header
        // lines.
        sink.should_stop = [this] { return cancelled(); };
        sink.on_chunk = [this](std::string_view chunk) { return on_chunk(chunk); };
        return conclude(http::fetch_resumable(client, {url_, {}, dest_, resume_from_}, sink));
    }

private:
    // The length of a shorter partial file at dest, fed into the state and reported, so that the
    // download continues it; 0 when there is none, or it cannot be continued (then it is gone).
    std::uint64_t keep_partial() {
        const auto kept = os::regular_file_size(dest_);
        if (!kept) return 0;
        if (*kept >= expected_len_) {
            // As long as the blob or longer: nothing to continue; fetched again from 0.
            remove_quietly(dest_);
            return 0;
        }
        if (*kept == 0) return 0;
        if (state_ && !hash_prefix_into(dest_, *kept, *state_)) {
            *state_ = crypto::Sha256();
            remove_quietly(dest_);
            return 0;
        }
        report(progress_, signed_bytes(*kept));
        return *kept;
    }

    // The kept prefix is not continued: neither its hash nor its progress counts any more.
    void start_over(std::uint64_t dropped) {
        if (state_) *state_ = crypto::Sha256();
        report(progress_, -signed_bytes(dropped));
        resume_from_ = 0;
    }

    bool on_head(std::uint64_t from) {
        on_disk_ = from;
        const Hashing hashing = expected_len_ - on_disk_ >= kBackgroundHashFrom
                                    ? Hashing::OwnThread
                                    : Hashing::ThisThread;
        hash_ = HashFeed(state_, hashing);
        return true;
    }

    bool cancelled() {
        if (cancel_.load(std::memory_order_relaxed) && stop_ == Stop::None) stop_ = Stop::Cancelled;
        return stop_ == Stop::Cancelled;
    }

    bool on_chunk(std::string_view chunk) {
        if (cancelled()) return false;
        // The manifest fixes the length; a longer body is wrong whatever it holds, and must not
        // fill the disk before the hash check could refuse it.
        if (chunk.size() > expected_len_ - on_disk_) {
            stop_ = Stop::TooLarge;
            return false;
        }
        hash_.append(chunk);
        on_disk_ += chunk.size();
        report(progress_, signed_bytes(chunk.size()));
        return true;
    }

    [[nodiscard]] InstallResult<bool> conclude(const http::Result<http::Response>& answer) {
        hash_.finish();
        if (stop_ == Stop::TooLarge) {
            remove_quietly(dest_);
            return std::unexpected(InstallError::download(
                url_,
                fmt::format("the server sent more than the expected {} bytes", expected_len_)));
        }
        if (answer) return true;
        const http::Error& error = answer.error();
        switch (error.kind) {
            case http::ErrorKind::Stopped:
                return std::unexpected(InstallError::cancelled());
            case http::ErrorKind::File:
                return std::unexpected(InstallError::io(error.message));
            case http::ErrorKind::Status:
                if (error.status == 404 && tolerate_ == Tolerate::NotFound) {
                    report(progress_, -signed_bytes(resume_from_));
                    remove_quietly(dest_);
                    return false;
                }
                break;
            default:
                break;
        }
        InstallError failed = InstallError::download(url_, error.message);
        if (error.kind == http::ErrorKind::Status) failed.status = error.status;
        return std::unexpected(std::move(failed));
    }

    const std::string& url_;
    const fs::path& dest_;
    const std::uint64_t expected_len_;
    crypto::Sha256* const state_;
    const std::atomic<bool>& cancel_;
    const ProgressFn& progress_;
    const Tolerate tolerate_;

    std::uint64_t resume_from_ = 0;
    std::uint64_t on_disk_ = 0;
    HashFeed hash_;
    Stop stop_ = Stop::None;
};

}  // namespace

[[nodiscard]] InstallResult<bool> download_resumable(const std::string& url, const fs::path& dest,
                                                     std::uint64_t expected_len,
                                                     crypto::Sha256* state,
                                                     const std::atomic<bool>& cancel,
                                                     const ProgressFn& progress,
                                                     http::Client& client, Tolerate tolerate) {
    return ResumableDownload(url, dest, expected_len, state, cancel, progress, tolerate)(client);
}

[[nodiscard]] Status hash_prefix_into(const fs::path& path, std::uint64_t count,
                                      crypto::Sha256& state) {
    os::Fd file = TRY(os::open_file(path, O_RDONLY));
    std::vector<std::uint8_t> buffer(kPiece);
    while (count > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count, kPiece));
        const std::size_t got = TRY(os::read_some(file.get(), buffer.data(), want));
        if (got == 0) return std::unexpected(std::string("partial shorter than reported"));
        state.update(std::span<const std::uint8_t>(buffer.data(), got));
        count -= got;
    }
    return {};
}

[[nodiscard]] Result<std::string> decompress_hashing(const fs::path& compressed,
                                                     const fs::path& output, std::uint64_t limit) {
    os::Fd input = TRY(os::open_file(compressed, O_RDONLY));
    ZstdReader reader(input.get());
    if (!reader.ready()) return std::unexpected(std::string("cannot create a zstd decoder"));
    os::Fd out = TRY(os::create_fresh(output));
    crypto::Sha256 state;
    std::vector<char> buffer(kPiece);

    std::uint64_t total = 0;
    while (true) {
        const std::size_t n = TRY(reader.read(buffer.data(), buffer.size()));
        if (n == 0) break;
        if (n > limit - total) {
            return std::unexpected(std::string("decompresses past the manifest size"));
        }
        total += n;
        TRY(os::write_all(out.get(), std::string_view(buffer.data(), n)));
        state.update(std::string_view(buffer.data(), n));
    }
    TRY(os::sync_fd(out.get()));
    TRY(out.close());
    return state.finish_hex();
}

[[nodiscard]] InstallResult<fs::path> promote_if_verified(std::string digest, const fs::path& part,
                                                          const fs::path& final_path,
                                                          const manifest::FileEntry& entry) {
    if (digest == entry.sha256) {
        if (::rename(part.c_str(), final_path.c_str()) != 0) {
            return std::unexpected(InstallError::from_errno());
        }
        return final_path;
    }
    remove_quietly(part);
    return std::unexpected(
        InstallError::hash_mismatch(entry.path, entry.sha256, std::move(digest)));
}

namespace {

// 64 lowercase hex digits, alone or followed by ".part" or ".zst.part".
bool is_store_name(std::string_view name) {
    constexpr std::size_t kHexDigits = 64;
    if (name.size() < kHexDigits || !crypto::is_sha256_hex(name.substr(0, kHexDigits))) {
        return false;
    }
    const std::string_view rest = name.substr(kHexDigits);
    return rest.empty() || rest == ".part" || rest == ".zst.part";
}

}  // namespace

void clear_staging(const fs::path& staging_dir) {
    struct stat st{};
    if (::lstat(staging_dir.c_str(), &st) != 0) return;
    if (!S_ISLNK(st.st_mode)) {
        (void)os::remove_tree(staging_dir);
        return;
    }
    // A link is the player's choice of where blobs go, and its folder may hold files of theirs:
    // only what the store writes goes.
    (void)os::remove_picked(staging_dir, [](const os::FolderEntry& entry) {
        return !entry.is_folder && is_store_name(entry.name);
    });
}

void remove_staged(const fs::path& staging_dir, const std::vector<std::string>& hashes) {
    for (const std::string& hash : hashes) {
        for (const char* suffix : {"", ".part", ".zst.part"}) {
            // Never follows the last component and refuses a folder.
            (void)os::remove_file(staging_dir / (hash + suffix));
        }
    }
}

}  // namespace install
