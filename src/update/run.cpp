#include "src/update/run.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "build_settings.hpp"
#include "platform/log/log.hpp"
#include "platform/os/os.hpp"
#include "platform/util/chrono_lite.hpp"
#include "platform/util/text.hpp"
#include "src/game/locations.hpp"
#include "src/game/rollback.hpp"
#include "src/install/content.hpp"
#include "src/install/error.hpp"
#include "src/install/hash.hpp"
#include "src/install/lock.hpp"
#include "src/install/running.hpp"
#include "src/install/transfer.hpp"
#include "src/install/tree.hpp"
#include "src/net.hpp"
#include "src/update/sizes.hpp"

namespace update {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

using util::valid_utf8;

// Whether the folder holds the tree's files with their sizes and hashes and nothing else. Sizes
// and the file list are compared first, so that an ordinary update (an older tree live) is
// usually told apart without hashing.
bool live_tree_is_exactly(const manifest::TreeRef& tree, const fs::path& dir) {
    std::unordered_set<std::string> paths;
    for (const auto& entry : tree.files) {
        const auto clean = manifest::safe_relative_path(entry.path);
        if (!clean) return false;
        struct stat info{};
        if (::lstat((dir / *clean).c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
            static_cast<std::uint64_t>(info.st_size) != entry.size) {
            return false;
        }
        paths.insert(*clean);
    }
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code status_ec;
        if (it->symlink_status(status_ec).type() == fs::file_type::directory) continue;
        if (!paths.contains(it->path().lexically_relative(dir).generic_string())) return false;
    }
    return !ec && install::verify_tree(tree, dir).has_value();
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const InstallOutcome& outcome) {
    auto optional_text = [](const std::optional<std::string>& text) {
        return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
    };
    out = nlohmann::ordered_json{
        {"cancelled", outcome.cancelled},
        {"version", outcome.version},
        {"doneBytes", outcome.done_bytes},
        {"totalBytes", outcome.total_bytes},
        {"heldVersion", optional_text(outcome.held_version)},
        {"heldUntil", optional_text(outcome.held_until)},
    };
}

http::ClientOptions download_client_options() {
    http::ClientOptions options = net::client_options();
    options.connect_timeout = std::chrono::seconds(15);
    options.read_timeout = std::chrono::seconds(60);
    options.total_timeout = std::chrono::milliseconds(0);
    return options;
}

[[nodiscard]] Result<manifest::Manifest> load_pending(const fs::path& install_root,
                                                      const config::PublicKey& key) {
    auto body = os::read_record(install_root / kPendingManifestFile, config::kManifestRecordLimit);
    if (!body) {
        return std::unexpected(
            std::string("no checked release to install: check for updates first"));
    }
    auto signature = os::read_record(install_root / kPendingSignatureFile, config::kRecordLimit);
    if (!signature || !valid_utf8(*signature)) {
        return std::unexpected(
            std::string("the checked release has no signature on disk: check for updates again"));
    }
    auto verified = manifest::verify_and_parse(*body, *signature, key);
    if (!verified) return std::unexpected(verified.error().message());
    return std::move(*verified);
}

std::string verification_diagnosis(const install::InstallError& error,
                                   const fs::path& staging_dir) {
    if (error.kind != install::InstallError::Kind::HashMismatch) return {};
    const fs::path staged = staging_dir / error.expected;
    const auto digest = install::hash_file(staged);
    if (!digest) {
        return fmt::format(
            " ({} was reused from the copy already installed: it hashed correctly during assembly "
            "and differs now, so something on this machine is rewriting it; try REPAIR, which "
            "re-downloads it instead)",
            error.path);
    }
    if (*digest != error.expected) {
        return fmt::format(
            " (the STAGED DOWNLOAD is itself wrong: {} hashes to {}; delete the install folder "
            "and reinstall)",
            staged.string(), *digest);
    }
    return " (the staged download is CORRECT, so the copy onto disk came out different; suspect "
           "the filesystem, disk, or security software rewriting files)";
}

namespace {

// What the run fetches and replaces, worked out before anything is written.
struct Plan {
    // Every content entry that is not current on disk; each is committed from its blob.
    std::vector<manifest::FileEntry> missing_content;
    // Matches when the installed state records the tree, or the target tree is live already.
    TreeIdentity identity = TreeIdentity::Differs;
    // The tree files whose blobs are to be fetched.
    std::vector<manifest::FileEntry> tree_needed;
    // The tree is to be assembled and swapped in.
    bool tree_stale = false;
    // Missing content, then tree needed, the first entry of each hash.
    std::vector<manifest::FileEntry> blobs;
    std::uint64_t total = 0;         // per blob its "zsize", else its "size"
    std::uint64_t uncompressed = 0;  // per blob its "size"

    bool nothing_to_do() const { return missing_content.empty() && !tree_stale; }
};

class Run {
public:
    Run(const ProgressCallback& progress, const std::atomic<bool>& cancel, Verify verify,
        const RunOptions& options)
        : progress_(progress), cancel_(cancel), verify_(verify), options_(options) {}

    // The answer carries the hold the run decided on, however it ends.
    [[nodiscard]] Result<InstallOutcome> operator()() {
        Result<InstallOutcome> outcome = work();
        if (outcome) {
            if (std::optional<HeldNames> held = held_names(hold_)) {
                outcome->held_version = std::move(held->version);
                outcome->held_until = std::move(held->until);
            }
        }
        return outcome;
    }

private:
    [[nodiscard]] Result<InstallOutcome> work() {
        TRY(prepare());
        if (std::optional<InstallOutcome> held = held_back()) return *held;
        const Plan plan = make_plan();
        if (plan.nothing_to_do()) {
            logging::info(logging::kUpdate, "install: nothing to do, already at {}",
                          manifest_.game_version);
            TRY(config::write_installed(root_, manifest_));
            // What a run killed after recording this release left behind.
            if (found_journal_ && found_journal_->names(manifest_)) {
                install::clear_staging(staging_dir_);
                install::Journal::clear(root_);
            }
            end_hold_when_moved_on();
            drop_unserved_mark();
            return InstallOutcome{false, manifest_.game_version, 0, 0};
        }
        TRY(check_disk_space(plan.uncompressed));
        if (std::optional<InstallOutcome> paused = TRY(fetch(plan))) return *paused;
        return apply(plan);
    }

    // Resolves the folders, refuses while the game runs, reloads the pending manifest and tidies
    // what an interrupted run left behind.
    [[nodiscard]] Status prepare() {
        release_ = config::ReleaseConfig::from_env();
        const config::PublicKey key = TRY(config::public_key());
        root_ = TRY(game::install_root());
        content_dir_ = TRY(game::content_root());
        staging_dir_ = TRY(game::staging_root());
        // Under the install lock: a rollback cut short is finished before anything is read.
        TRY(game::finish_interrupted_rollback(root_));
        if (install::game_is_running()) {
            logging::warn(logging::kUpdate, "install refused: the game is running");
            return std::unexpected(
                std::string("Zorvane is running. Close it before installing an update."));
        }
        manifest::Manifest pending = TRY(load_pending(root_, key));
        checked_ = pending;
        installed_version_ = config::installed_version(root_);
        TRY(choose_target(std::move(pending)));
        // The first line names the release worked on; why it is not the checked one follows.
        logging::info(logging::kUpdate,
                      "install: target {} (build {}, commit {}, protocol {}), installed {}, "
                      "force_verify={}",
                      manifest_.game_version, manifest_.build_number, manifest_.commit_sha,
                      manifest_.net_protocol, installed_version_.value_or("<none>"),
                      verify_ == Verify::EveryFile);
        for (const Note& note : notes_) {
            if (note.level == Note::Level::Warn) {
                logging::warn(logging::kUpdate, "{}", note.text);
            } else {
                logging::info(logging::kUpdate, "{}", note.text);
            }
        }
        // Read before this run writes its own: whose blobs the staging store holds.
        found_journal_ = install::Journal::load(root_);
        const fs::path game_root = TRY(game::game_root());
        const manifest::TreeRef& tree = manifest_.executable_tree;
        if (!tree.root.empty()) {
            tree_dir_ = install::live_tree_dir(game_root, tree.root);
            if (tree_dir_) {
                // The release installed before a cut run is still the recorded one: its tree is
                // what the run moved aside.
                std::optional<manifest::TreeRef> installed_tree;
                if (auto installed = config::installed_manifest(root_)) {
                    installed_tree = std::move(installed->executable_tree);
                }
                install::recover_interrupted_swap(*tree_dir_, installed_tree,
                                                  options_.hash_workers);
            }
        }

        // A commit killed part-way left its temporary beside the live file; under the install
        // lock no other commit is running, so every such file is a leftover.
        install::remove_commit_temporaries(manifest_.content, content_dir_);
        remove_stale_temporaries(root_, config::unix_now());
        return {};
    }

    // What a repair works on. It must not change the installed version, and the last check may
    // have accepted another release (the one a rollback left, say): then the installed copy of
    // the manifest is repaired, held to the rules of a verified one. Only when that copy cannot
    // tell what is installed does the pending manifest serve.
    [[nodiscard]] Result<manifest::Manifest> repair_target(manifest::Manifest pending) {
        const auto on_pending = [&](std::string_view why) {
            note_info(fmt::format("repair: working on the checked release {}: {}",
                                  pending.game_version, why));
            return std::move(pending);
        };
        if (!installed_version_) return on_pending("nothing is installed");
        if (pending.game_version == *installed_version_) return pending;
        auto installed = usable_installed_manifest(root_, installed_version_);
        if (!installed && installed.error().kind == UnusableCopy::Kind::UnsafePath) {
            return std::unexpected(std::move(installed.error().why));
        }
        if (!installed) return on_pending(installed.error().why);
        note_info(fmt::format(
            "repair: the checked release is {}, so the installed {} is repaired from {}",
            pending.game_version, *installed_version_, config::kInstalledManifestFile));
        return std::move(*installed);
    }

    // What the run works on: the checked release, or under a hold on it the installed release
    // (see decide_hold). A repair never installs a held release.
    [[nodiscard]] Status choose_target(manifest::Manifest pending) {
        const std::int64_t now = config::now_by(options_.clock);
        hold_ = decide_hold(root_, pending, now);
        const bool repair = verify_ == Verify::EveryFile;
        if (repair && hold_.effect == HoldEffect::KeepInstalled && !hold_.installed) {
            return std::unexpected(fmt::format(
                "Zorvane {} cannot be repaired: its manifest cannot be read ({}). Zorvane {} did "
                "not start and is held back until {}.",
                *installed_version_, hold_.why, hold_.hold->record.game_version,
                chrono_lite::format_rfc3339_utc(static_cast<std::int64_t>(hold_.hold->until))));
        }
        keep_hold_from(now);
        if (hold_.effect == HoldEffect::GivesWay) {
            notes_.push_back(
                {Note::Level::Warn, hold_gives_way(repair ? "repair" : "install", hold_)});
        }
        // That a blob was not served is a finding, not a verdict: an install asks for it again
        // by fetching it.
        if (!repair && hold_.effect == HoldEffect::KeepInstalled && hold_.not_served) {
            note_info(fmt::format(
                "install: {} ({}) of {} was not served when last asked; asking again",
                hold_.not_served->path, hold_.not_served->sha256, hold_.installed->game_version));
            hold_.effect = HoldEffect::OnInstalled;
        }
        const std::uint64_t counter = pending.release_counter;
        const std::string version = pending.game_version;
        if (repair) {
            manifest_ = TRY(repair_target(std::move(pending)));
        } else if (hold_.effect == HoldEffect::OnInstalled) {
            note_info(fmt::format("install: {}, so the installed {} is installed in its place",
                                  hold_reason(*hold_.hold), hold_.installed->game_version));
            manifest_ = *hold_.installed;
        } else {
            manifest_ = std::move(pending);
        }
        on_checked_ = manifest_.release_counter == counter && manifest_.game_version == version;
        return {};
    }

    // A hold recorded ahead of the clock (a clock set back, or a `since` that is no time) counts
    // from now; the run holds the install root's lock, so it may write that back.
    void keep_hold_from(std::int64_t now) {
        if (!hold_.hold || !config::writes_since_back(hold_.hold->record, now)) return;
        hold_.hold->record.since = static_cast<std::uint64_t>(now);
        (void)config::hold_release(root_, hold_.hold->record);  // else the next run does it
    }

    // An install while the installed release can be started but not restored has nothing to do:
    // it stays as it is.
    std::optional<InstallOutcome> held_back() {
        if (verify_ != Verify::IfStale || hold_.effect != HoldEffect::KeepInstalled) {
            return std::nullopt;
        }
        logging::info(logging::kUpdate, "install: {}; nothing to do for the installed {} ({})",
                      hold_reason(*hold_.hold), *installed_version_, hold_.why);
        return InstallOutcome{false, *installed_version_, 0, 0};
    }

    // A completed run of the checked release ends a hold on another release; a run on the
    // installed release in the checked one's place leaves it.
    void end_hold_when_moved_on() {
        if (!on_checked_) return;
        if (const auto held = config::held_release(root_); held && !held->names(manifest_)) {
            config::end_hold(root_);
        }
    }

    // The server has neither form of a blob of the installed release (a 404 of the raw form
    // comes only after one of the Zstandard form). An install under a hold notes the blob in the
    // hold record, so that the next check asks for it again before it offers the release's files.
    [[nodiscard]] std::optional<std::string> no_longer_served(const install::InstallError& error,
                                                              const manifest::FileEntry& entry) {
        if (error.kind != install::InstallError::Kind::Download || error.status != 404 ||
            manifest_.game_version != installed_version_) {
            return std::nullopt;
        }
        const bool restoring =
            verify_ == Verify::IfStale && hold_.effect == HoldEffect::OnInstalled;
        if (!restoring && verify_ != Verify::EveryFile) return std::nullopt;
        if (restoring) {
            config::HeldRelease noted = hold_.hold->record;
            noted.no_longer_served = manifest_.game_version;
            noted.not_served = config::BlobRef{entry.path, entry.sha256};
            (void)config::hold_release(root_, noted);  // without it the next check offers it again
        }
        return no_longer_served_message(manifest_.game_version, entry.path);
    }

    // A run of the release that the hold record marks as not served has fetched every file it
    // needed: the mark goes, the hold stays.
    void drop_unserved_mark() {
        std::optional<config::HeldRelease> held = config::held_release(root_);
        if (!held || held->no_longer_served != manifest_.game_version) return;
        held->no_longer_served.reset();
        held->not_served.reset();
        (void)config::hold_release(root_, *held);  // else the next check asks for the blob again
    }

    // A log line that prepare() writes after the one naming the release the run works on.
    struct Note {
        enum class Level { Info, Warn };
        Level level = Level::Info;
        std::string text;
    };
    void note_info(std::string text) { notes_.push_back({Note::Level::Info, std::move(text)}); }

    // Clears the staging store and the journal once the release is recorded. Only a paused update
    // of the checked release, while this run is of another one (a repair of the installed
    // release), keeps its journal and its blobs: this run's own blobs go, not those it lists as
    // fetched. Any other journal is of a release no longer on offer, or of this one.
    void clear_store(const Plan& plan) {
        if (!found_journal_ || !found_journal_->names(checked_) || on_checked_) {
            install::clear_staging(staging_dir_);
            install::Journal::clear(root_);
            return;
        }
        const install::Journal& paused = *found_journal_;
        const std::unordered_set<std::string> fetched(paused.done.begin(), paused.done.end());
        std::vector<std::string> own;
        for (const auto& entry : plan.blobs) {
            if (!fetched.contains(entry.sha256)) own.push_back(entry.sha256);
        }
        install::remove_staged(staging_dir_, own);
        if (!paused.save(root_)) install::Journal::clear(root_);
    }

    Plan make_plan() {
        Plan plan;
        plan.missing_content = install::diff_against_disk(
            manifest_.content, content_dir_, install::FixMode::Set, options_.hash_workers);
        plan_tree(plan);
        const manifest::TreeRef& tree = manifest_.executable_tree;
        logging::info(
            logging::kUpdate,
            "install plan: {} content blob(s) missing, tree {} ({} of {} tree file(s) "
            "need fetching), tree_stale={}",
            plan.missing_content.size(),
            plan.identity == TreeIdentity::Differs ? "identity DIFFERS" : "identity matches",
            plan.tree_needed.size(), tree.files.size(), plan.tree_stale);

        std::unordered_set<std::string> seen;
        for (const auto* entries : {&plan.missing_content, &plan.tree_needed}) {
            for (const auto& entry : *entries) {
                if (seen.insert(entry.sha256).second) plan.blobs.push_back(entry);
            }
        }
        for (const auto& entry : plan.blobs) {
            plan.total = saturating_add(plan.total, fetch_size(entry));
            plan.uncompressed = saturating_add(plan.uncompressed, entry.size);
        }
        return plan;
    }

    // The tree's part of the plan: its identity, the files to fetch and whether it is stale. Tree
    // files are examined only for a stale tree or a repair.
    void plan_tree(Plan& plan) {
        const manifest::TreeRef& tree = manifest_.executable_tree;
        plan.identity = installed_tree_identity(root_, tree);
        if (!tree_dir_) return;
        // A run killed between the swap and the state write left the target tree live under the
        // old identity; swapping again would make the retained previous tree a copy of it.
        if (plan.identity == TreeIdentity::Differs && live_tree_is_exactly(tree, *tree_dir_)) {
            logging::info(logging::kUpdate,
                          "install: {} already is the target tree; recording it without a swap",
                          tree.root);
            plan.identity = TreeIdentity::Matches;
        }
        const bool stale = tree_is_stale(plan.identity, *tree_dir_);
        const bool repair = verify_ == Verify::EveryFile;
        if (!stale && !repair) return;
        if (repair)
            emit(progress_, 0, 0, fmt::format("verifying {}", tree.root),
                 ProgressPhase::Installing);
        plan.tree_needed = install::tree_blobs_needed(tree.files, staging_dir_, *tree_dir_,
                                                      install::FixMode::Set, options_.hash_workers);
        // A repair reassembles a recorded, present tree only when it found a file to fetch.
        plan.tree_stale = stale || !plan.tree_needed.empty();
    }

    [[nodiscard]] Status check_disk_space(std::uint64_t uncompressed) {
        const auto free =
            options_.free_space ? options_.free_space(root_) : install::free_space(root_);
        if (!free) return {};
        const std::uint64_t need =
            uncompressed >= (std::uint64_t{1} << 63) ? kMax : uncompressed * 2;
        if (*free >= need) return {};
        return std::unexpected(install::InstallError::no_space(need >> 20, *free >> 20).message());
    }

    // Fetches the plan's blobs into the staging store, one after another, recording each in the
    // journal. Gives the answer of a pause when one stopped it, nothing once every blob is in.
    [[nodiscard]] Result<std::optional<InstallOutcome>> fetch(const Plan& plan) {
        journal_ = {install::Phase::Staging, manifest_.release_counter, manifest_.game_version, {}};
        TRY(save(journal_));
        http::Client client = TRY(net::make_client(options_.download));
        ByteProgress bytes(progress_, plan.total);
        const install::ProgressFn on_bytes = [&bytes](std::int64_t delta) { bytes.add(delta); };
        runtime::Runtime& rt = options_.runtime ? *options_.runtime : runtime::instance();
        for (const auto& entry : plan.blobs) {
            if (cancel_.load()) return paused(bytes);
            emit(progress_, bytes.done(), plan.total, entry.path, ProgressPhase::Downloading);
            bytes.set_current(entry.path);
            auto fetched = install::fetch_blob(entry, staging_dir_, release_.base, client, cancel_,
                                               on_bytes, rt);
            if (fetched) {
                journal_.done.push_back(entry.sha256);
                continue;
            }
            if (fetched.error().kind == install::InstallError::Kind::Cancelled) {
                return paused(bytes);
            }
            const std::string why = fetched.error().message();
            logging::error(logging::kUpdate, "install: fetching {} ({}) failed: {}", entry.path,
                           entry.sha256, why);
            if (auto unserved = no_longer_served(fetched.error(), entry)) {
                return std::unexpected(std::move(*unserved));
            }
            return std::unexpected(why);
        }
        return std::nullopt;
    }

    // Commits the content, assembles and swaps in a stale tree, records the installed state and
    // clears the staging store and the journal.
    [[nodiscard]] Result<InstallOutcome> apply(const Plan& plan) {
        journal_.phase = install::Phase::Ready;
        TRY(save(journal_));
        emit(progress_, plan.total, plan.total, "applying the update", ProgressPhase::Installing);
        journal_.phase = install::Phase::Committing;
        TRY(save(journal_));
        if (auto committed =
                install::commit_files(plan.missing_content, staging_dir_, content_dir_);
            !committed) {
            return std::unexpected(committed.error().message());
        }
        if (plan.tree_stale) TRY(replace_tree(manifest_.executable_tree, *tree_dir_, plan.total));

        TRY(config::write_installed(root_, manifest_));
        clear_store(plan);
        end_hold_when_moved_on();
        drop_unserved_mark();
        logging::info(logging::kUpdate, "install: complete, now at {} ({} bytes fetched)",
                      manifest_.game_version, plan.total);
        return InstallOutcome{false, manifest_.game_version, plan.total, plan.total};
    }

    [[nodiscard]] Status save(const install::Journal& journal) {
        if (auto saved = journal.save(root_); !saved) {
            return std::unexpected(saved.error().message());
        }
        return {};
    }

    [[nodiscard]] Result<std::optional<InstallOutcome>> paused(const ByteProgress& bytes) {
        TRY(save(journal_));
        return InstallOutcome{true, manifest_.game_version, bytes.done(), bytes.total()};
    }

    [[nodiscard]] Status replace_tree(const manifest::TreeRef& tree, const fs::path& tree_dir,
                                      std::uint64_t total) {
        const fs::path new_dir = install::with_suffix(tree_dir, install::kNewSuffix);
        emit(progress_, total, total, fmt::format("assembling {}", tree.root),
             ProgressPhase::Installing);
        logging::info(logging::kUpdate, "install: assembling {} ({} files) at {}", tree.root,
                      tree.files.size(), new_dir.string());
        if (auto made = install::materialize_tree(tree, tree_dir, staging_dir_, new_dir); !made) {
            const std::string why = made.error().message();
            logging::error(logging::kUpdate, "install: assembling {} failed: {}", tree.root, why);
            return std::unexpected(fmt::format("could not assemble {}: {}", tree.root, why));
        }
        if (auto verified = install::verify_tree(tree, new_dir, options_.hash_workers); !verified) {
            const std::string why = verified.error().message();
            const std::string diagnosis = verification_diagnosis(verified.error(), staging_dir_);
            logging::error(logging::kUpdate, "install: {} failed verification: {}{}", tree.root,
                           why, diagnosis);
            std::error_code ignored;
            fs::remove_all(new_dir, ignored);
            return std::unexpected(fmt::format("assembled {} does not match the manifest: {}{}",
                                               tree.root, why, diagnosis));
        }
        emit(progress_, total, total, "replacing the game", ProgressPhase::Installing);
        logging::info(logging::kUpdate, "install: {} verified, swapping it in", tree.root);
        if (auto swapped = install::swap_tree(tree_dir, new_dir); !swapped) {
            const std::string why = swapped.error().message();
            logging::error(logging::kUpdate, "install: swapping {} failed: {}", tree.root, why);
            return std::unexpected(fmt::format("could not replace {}: {}", tree.root, why));
        }
        return {};
    }

    const ProgressCallback& progress_;
    const std::atomic<bool>& cancel_;
    const Verify verify_;
    const RunOptions& options_;
    config::ReleaseConfig release_;
    fs::path root_;
    fs::path content_dir_;
    fs::path staging_dir_;
    manifest::Manifest manifest_;
    std::optional<std::string> installed_version_;  // as the run found it
    std::optional<fs::path> tree_dir_;  // absent when the release has no executable tree
    std::optional<install::Journal> found_journal_;  // "journal.json" before this run's
    manifest::Manifest checked_;  // the pending manifest: the release the last check accepted
    install::Journal journal_;
    HoldDecision hold_;        // the hold on the checked release, as the run found it
    bool on_checked_ = true;   // the run works on the checked release, not in its place
    std::vector<Note> notes_;  // logged after the run's first line
};

}  // namespace

[[nodiscard]] Result<InstallOutcome> run(const ProgressCallback& progress,
                                         std::atomic<bool>& cancel, Verify verify,
                                         const RunOptions& options) {
    // The lock comes first: a second run, in this process or another, waits here, and clearing
    // the flag only once it holds the lock keeps it from wiping a pause meant for the run before
    // it. Without a resolvable root the run fails at once, holding the in-process lock alone.
    std::optional<install::RootLock> held;
    std::unique_lock<std::mutex> in_process_only;
    if (const auto root = game::install_root()) {
        auto locked = install::lock_install_root(*root);
        if (!locked) return std::unexpected(std::move(locked).error());
        held.emplace(std::move(*locked));
    } else {
        in_process_only = std::unique_lock(install::install_lock());
    }
    cancel.store(false);
    return Run(progress, cancel, verify, options)();
}

}  // namespace update
