#pragma once

// Blob transfer and the staging store. Every release file is fetched as a blob named by its
// SHA-256 into the "staging" folder of the install root and renamed into place there only once
// its digest matches the manifest. Downloads resume from a kept ".part" with a "Range" request;
// the Zstandard form is preferred when the manifest gives its size.
//
// Staging store, for a blob whose SHA-256 text is H:
//   H            a verified blob
//   H.part       raw download in progress (resumable), or the output of a decompression
//   H.zst.part   the Zstandard form, downloading (resumable) or complete
//
// Thread contract: everything here blocks the calling thread (a task of the runtime) and calls
// the progress callback on that thread, from inside the download; the callback must not block.
// The decompression of a compressed blob runs as one job on the runtime's blocking pool that the
// caller waits for; it reports no progress and does not see the cancel flag. A long raw download
// hashes on a helper thread of its own, which has finished before the call returns. No two
// fetches may share a staging folder at the same time.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto/crypto.hpp"
#include "platform/http/http.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/util/result.hpp"
#include "src/install/error.hpp"
#include "src/manifest.hpp"

namespace install {

namespace fs = std::filesystem;

// Receives byte deltas: positive for bytes received or found ready, negative to take back bytes
// counted earlier for a partial file that is not continued. See the thread contract above.
using ProgressFn = std::function<void(std::int64_t delta)>;

// "{base}/blobs/{first two hex digits}/{sha256}", trailing "/" of the base dropped.
std::string blob_url(std::string_view base_url, std::string_view sha256);

// Fetches one blob into the staging folder and gives its verified path (staging / sha256).
// A staged blob that still hashes right is reused without a request. With a "zsize", the
// Zstandard form is tried first; a server without it (404) logs one warning and the raw form is
// fetched. The cancel flag is read when a body chunk or a body error arrives, and also while the
// request waits for the server (at least every 200 ms), so that a pause ends a transfer within a
// second whether or not bytes arrive; a pause before the headers leaves nothing written.
[[nodiscard]] InstallResult<fs::path> fetch_blob(const manifest::FileEntry& entry,
                                                 const fs::path& staging_dir,
                                                 std::string_view base_url, http::Client& client,
                                                 const std::atomic<bool>& cancel,
                                                 const ProgressFn& progress,
                                                 runtime::Runtime& rt = runtime::instance());

// The compressed branch of fetch_blob: downloads (or reuses a complete) "{sha256}.zst.part",
// decompresses it with hashing on the blocking pool and promotes the output. Nothing when the
// server has no Zstandard form (HTTP 404). The entry must have a "zsize".
[[nodiscard]] InstallResult<std::optional<fs::path>> fetch_compressed(
    const manifest::FileEntry& entry, const fs::path& staging_dir, std::string_view raw_url,
    http::Client& client, const std::atomic<bool>& cancel, const ProgressFn& progress,
    runtime::Runtime& rt = runtime::instance());

// Which answer of the server a download takes for "there is no such file" instead of a failure.
enum class Tolerate { Nothing, NotFound };

// Downloads `url` into `dest`, resuming a kept shorter file with "Range: bytes=N-". The SHA-256
// state, when given, ends up fed with every byte of the file (the kept prefix included). Gives
// true when the body came in full, false for a 404 when it tolerates NotFound. A body that would
// make the file longer than `expected_len` stops the transfer at once with a Download error and
// the file is removed.
[[nodiscard]] InstallResult<bool> download_resumable(const std::string& url, const fs::path& dest,
                                                     std::uint64_t expected_len,
                                                     crypto::Sha256* state,
                                                     const std::atomic<bool>& cancel,
                                                     const ProgressFn& progress,
                                                     http::Client& client, Tolerate tolerate);

// Feeds the first `count` bytes of the file into the state. A file shorter than that fails with
// "partial shorter than reported".
[[nodiscard]] Status hash_prefix_into(const fs::path& path, std::uint64_t count,
                                      crypto::Sha256& state);

// Decompresses a Zstandard file into `output` and gives the SHA-256 of the output as lowercase
// hex. Fails with "decompresses past the manifest size" before writing beyond `limit` bytes, and
// on a corrupt or truncated stream. Removes nothing on failure. Blocking; meant for the blocking
// pool.
[[nodiscard]] Result<std::string> decompress_hashing(const fs::path& compressed,
                                                     const fs::path& output, std::uint64_t limit);

// Renames `part` to `final_path` when `digest` equals the entry's "sha256"; otherwise removes
// `part` and gives HashMismatch with the digest.
[[nodiscard]] InstallResult<fs::path> promote_if_verified(std::string digest, const fs::path& part,
                                                          const fs::path& final_path,
                                                          const manifest::FileEntry& entry);

// Removes the staging folder with everything in it; failures are ignored. A staging folder that
// is a symbolic link stays, and so does everything in its target but the entries that are not
// folders and bear a name the store writes (64 lowercase hex digits, alone or followed by ".part"
// or ".zst.part"): those are unlinked, a link among them never followed. Nothing below the
// target is entered.
void clear_staging(const fs::path& staging_dir);

// Removes the staged files of these blobs (each SHA-256 text as given, with ".part" and with
// ".zst.part"), never a folder; failures are ignored.
void remove_staged(const fs::path& staging_dir, const std::vector<std::string>& hashes);

}  // namespace install
