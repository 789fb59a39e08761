#pragma once

// The install run, which installs, updates or repairs from the pending manifest with progress
// events and pause.
//
// Thread contract: run() blocks the calling thread (a task of the runtime) for its whole
// duration and first waits for the install lock. The progress callback is called on the run's
// thread, from inside downloads, and must not block.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/http/http.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/util/result.hpp"
#include "src/config.hpp"
#include "src/install/error.hpp"
#include "src/manifest.hpp"
#include "src/update/check.hpp"
#include "src/update/progress.hpp"

namespace update {

// The answer of `install_update` and `repair_install`. JSON keys in declaration order.
struct InstallOutcome {
    bool cancelled = false;
    std::string version;
    std::uint64_t done_bytes = 0;
    std::uint64_t total_bytes = 0;
    // The hold the run found in force, as CheckResult names it; both nothing without one.
    std::optional<std::string> held_version{};
    std::optional<std::string> held_until{};

    bool operator==(const InstallOutcome&) const = default;
};

void to_json(nlohmann::ordered_json& out, const InstallOutcome& outcome);

// Connect time-out 15 s, read time-out 60 s (restarted by every byte), no total time-out.
http::ClientOptions download_client_options();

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
    // How many installed files are hashed at once; 0 means the VASK_HASH_WORKERS setting.
    std::size_t hash_workers = 0;
    // The time against which a held release's day is measured.
    config::UnixClock clock{};
};

// What a failed verification of an assembled tree adds to its message, with a leading blank: for
// a HashMismatch, whether the file's staged blob is gone (so the live copy was reused and has
// changed since), itself wrong, or right; empty for any other error.
std::string verification_diagnosis(const install::InstallError& error,
                                   const std::filesystem::path& staging_dir);

// Which executable-tree files a run examines: those of a stale tree (an install or update), or
// every one, also of a tree recorded as installed (a repair).
enum class Verify { IfStale, EveryFile };

// Installs the pending manifest: waits for the install lock, then clears `cancel` (so a pause
// meant for an earlier run does not stop this one, while a pause meant for the run holding the
// lock is not wiped), then plans, fetches, commits, assembles and swaps. A pause seen before a
// blob or inside a download answers with `cancelled` set.
//
// A repair (Verify::EveryFile) never changes the installed version: it works on the pending
// manifest only when that is the installed release (or nothing tells otherwise), else on the
// installed copy of the manifest. While a hold on the checked release is in force (see
// decide_hold) an install works on the installed release in its place, or has nothing to do when
// that cannot be restored, and a repair that could only install the held release is refused.
// When "journal.json" names another release than the run's (a paused update), its blobs stay in
// the staging store. A blob of the installed release that the service serves in neither form
// fails the run with no_longer_served_message(); an install under a hold also marks it in the
// hold record, and a run of that release that completes drops the mark.
[[nodiscard]] Result<InstallOutcome> run(const ProgressCallback& progress,
                                         std::atomic<bool>& cancel, Verify verify,
                                         const RunOptions& options = {});

}  // namespace update
