#pragma once

// The update pipeline: the update check, which fetches and verifies the release manifest, applies
// the release policy and leaves the accepted release on disk as the pending manifest; and the
// install run, which installs, updates or repairs from that pending manifest with progress events
// and pause. Nothing here keeps state between calls except the process-wide install lock.
//
// Thread contract: check() and run() block the calling thread (a task of the runtime) for their
// whole duration; run() additionally waits for the install lock. The progress callback is called
// on the run's thread, from inside downloads, and must not block.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config.hpp"
#include "install/error.hpp"
#include "manifest.hpp"
#include "platform/http/http.hpp"
#include "platform/runtime/runtime.hpp"
#include "util/result.hpp"

namespace update {

// The two files of the pending manifest, directly in the install root.
inline constexpr std::string_view kPendingManifestFile = "pending-manifest.json";
inline constexpr std::string_view kPendingSignatureFile = "pending-manifest.json.sig";

// The name of the event that carries a ProgressEvent to the page.
inline constexpr std::string_view kProgressEvent = "install-progress";

// --- Update check --------------------------------------------------------------------------------

// The answer of `check_for_update`. JSON keys in declaration order.
struct CheckResult {
    std::string state;  // "ready", "install" or "updateReady"
    std::optional<std::string> installed_version;
    std::optional<std::string> target_version;
    std::uint64_t download_bytes = 0;  // estimate: per counted file its zsize, else its size
    std::uint64_t file_count = 0;
    std::string detail;

    bool operator==(const CheckResult&) const = default;
};

void to_json(nlohmann::ordered_json& out, const CheckResult& result);

struct CheckOptions {
    // The pause before the one retry after a bad signature.
    std::chrono::milliseconds signature_retry_delay{3000};
};

// A client with the launcher's user agent and a total time-out of `seconds` for each request
// (its body included), nothing else of its own. Error: "could not create an HTTP client: {}".
[[nodiscard]] Result<http::Client> http_client(std::uint64_t seconds);

struct ManifestPair {
    std::string body;       // the manifest bytes as sent
    std::string signature;  // the signature body, invalid UTF-8 replaced by U+FFFD, untrimmed
};

// GETs the manifest and "{url}.sig" together and waits for both. The manifest's failure wins
// when both fail.
[[nodiscard]] Result<ManifestPair> fetch_manifest_pair(const std::string& url,
                                                       http::Client& client);

// Decimal units: "{:.1} GB", "{:.1} MB", "{:.0} KB", "{:.0} B", rounded half to even from the
// binary value, without carrying into the next unit (999,999 bytes give "1000 KB").
std::string human_bytes(std::uint64_t bytes);

// The whole update check. Writes the pending files only once the release got past the policy.
[[nodiscard]] Result<CheckResult> check(const CheckOptions& options = {});

// --- Progress events -----------------------------------------------------------------------------

// The payload of "install-progress". JSON keys in declaration order.
struct ProgressEvent {
    std::uint64_t done_bytes = 0;
    std::uint64_t total_bytes = 0;
    std::uint8_t percent = 0;
    std::string current;  // the manifest path being fetched, or the step's text
    std::string phase;    // "downloading" or "installing"

    bool operator==(const ProgressEvent&) const = default;
};

void to_json(nlohmann::ordered_json& out, const ProgressEvent& event);

// Called for every event of a run, from the run's thread; must not block.
using ProgressCallback = std::function<void(const ProgressEvent&)>;

// 100 when total is 0; otherwise done * 100 / total rounded down (the product saturating), at
// most 100.
std::uint8_t percent(std::uint64_t done, std::uint64_t total);

// Builds one event with the percentage rule and calls the callback with it.
void emit(const ProgressCallback& callback, std::uint64_t done, std::uint64_t total,
          std::string_view current, std::string_view phase);

// Turns the byte deltas of the blob transfer into "downloading" events, at most one per 100 ms
// counted from the previous one of this kind (or from construction). add() may be called from any
// thread; set_current() must not race with add() (the run calls it between blobs).
class ByteProgress {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kInterval{100};

    ByteProgress(const ProgressCallback& callback, std::uint64_t total,
                 std::function<Clock::time_point()> now = &Clock::now);

    void set_current(std::string path) { current_ = std::move(path); }
    // Adds the delta (two's complement, so a negative one takes bytes back) and sends an event
    // when the interval has passed; the callback runs outside the lock.
    void add(std::int64_t delta);
    std::uint64_t done() const { return done_.load(); }
    std::uint64_t total() const { return total_; }

private:
    const ProgressCallback& callback_;
    const std::uint64_t total_;
    std::function<Clock::time_point()> now_;
    std::atomic<std::uint64_t> done_{0};
    std::mutex mutex_;
    Clock::time_point last_emit_;
    std::string current_;
};

// --- Install, update and repair run -----------------------------------------------------------

// The answer of `install_update` and `repair_install`. JSON keys in declaration order.
struct InstallOutcome {
    bool cancelled = false;
    std::string version;
    std::uint64_t done_bytes = 0;
    std::uint64_t total_bytes = 0;

    bool operator==(const InstallOutcome&) const = default;
};

void to_json(nlohmann::ordered_json& out, const InstallOutcome& outcome);

// Connect time-out 15 s, read time-out 60 s (restarted by every byte), no total time-out.
http::ClientOptions download_client_options();

// The blob download client. Error: "could not create an HTTP client: {}".
[[nodiscard]] Result<http::Client> download_client(
    const http::ClientOptions& options = download_client_options());

// The pending pair of the install root, re-verified against the key (signature and paths; no
// release policy).
[[nodiscard]] Result<manifest::Manifest> load_pending(const std::filesystem::path& install_root,
                                                      const config::PublicKey& key);

struct RunOptions {
    http::ClientOptions download = download_client_options();
    // Free bytes of the volume holding the path; empty means install::free_space.
    std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free_space;
    // Where compressed blobs are decompressed; nullptr means runtime::instance().
    runtime::Runtime* runtime = nullptr;
};

// What a failed verification of an assembled tree adds to its message, with a leading blank: for
// a HashMismatch, whether the file's staged blob is gone (so the live copy was reused and has
// changed since), itself wrong, or right; empty for any other error.
std::string verification_diagnosis(const install::InstallError& error,
                                   const std::filesystem::path& staging_dir);

// Held for the whole of an install run and by anything else that rewrites the installed game
// (the first-start watch's rollback), so that two of them never interleave.
std::mutex& install_lock();

// Installs the pending manifest: waits for the install lock, then clears `cancel` (so a pause
// meant for an earlier run does not stop this one, while a pause meant for the run holding the
// lock is not wiped), then plans, fetches, commits, assembles and swaps. A pause seen before a
// blob or inside a download answers with `cancelled` set. `force_verify` re-examines every
// executable-tree file (a repair).
[[nodiscard]] Result<InstallOutcome> run(const ProgressCallback& progress,
                                         std::atomic<bool>& cancel, bool force_verify,
                                         const RunOptions& options = {});

}  // namespace update
