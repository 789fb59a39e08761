#include "src/update/check.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "build_settings.hpp"
#include "platform/log/log.hpp"
#include "platform/os/os.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/util/chrono_lite.hpp"
#include "platform/util/outside.hpp"
#include "platform/util/text.hpp"
#include "src/config.hpp"
#include "src/game/locations.hpp"
#include "src/game/rollback.hpp"
#include "src/install/content.hpp"
#include "src/install/hash.hpp"
#include "src/install/transfer.hpp"
#include "src/install/tree.hpp"
#include "src/net.hpp"
#include "src/update/sizes.hpp"

namespace update {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kCheckTimeoutSeconds = 15;
// Far above any sound release, and low enough that a server streaming without end cannot make
// the check hold more than this in memory.
constexpr std::size_t kManifestCap = 16 * 1024 * 1024;
constexpr std::size_t kSignatureCap = 4 * 1024;

using util::trim_white_space;
using util::utf8_lossy;

// The body of a whole-body GET, or the text of why there is none. `unreachable` prefixes the
// failures of the request itself (sending it, its headers, its status); a failure while reading
// the body of a successful answer is the client's text alone, or `too_large` past the cap.
[[nodiscard]] Result<std::string> body_of(
    http::Result<http::Response> answer,
    const std::function<std::string(std::string_view)>& unreachable, std::string_view too_large) {
    if (!answer) {
        const http::Error& error = answer.error();
        if (!error.in_body || error.status >= 400)
            return std::unexpected(unreachable(error.message));
        if (error.kind == http::ErrorKind::TooLarge) return std::unexpected(std::string(too_large));
        return std::unexpected(error.message);
    }
    if (auto status = http::check_status(*answer); !status) {
        return std::unexpected(unreachable(status.error().message));
    }
    return std::move(answer->body);
}

// Whether the name is one of the temporaries of the pending file `file`: the atomic writer's own
// ("<file>.<16 hex digits>.tmp"), or "<file>.<digits>-<digits>.tmp", which earlier launchers
// wrote and may have left.
bool is_temporary_of(std::string_view name, std::string_view file) {
    if (os::is_random_temporary(name, file)) return true;
    if (!name.starts_with(file) || !name.ends_with(".tmp")) return false;
    name.remove_prefix(file.size());
    name.remove_suffix(4);
    if (!name.starts_with('.')) return false;
    name.remove_prefix(1);
    const auto dash = name.find('-');
    if (dash == std::string_view::npos) return false;
    return util::all_digits(name.substr(0, dash)) && util::all_digits(name.substr(dash + 1));
}

// The held release and the end of its hold, as CheckResult carries them.
void mark_held(CheckResult& result, const HoldDecision& decision) {
    if (std::optional<HeldNames> held = held_names(decision)) {
        result.held_version = std::move(held->version);
        result.held_until = std::move(held->until);
    }
}

// The answer while a hold is in force and the installed release cannot be restored: it is ready,
// and not said to be up to date when some of its files could not be restored.
CheckResult held_back(const HoldDecision& decision, const std::string& installed_version) {
    logging::info(logging::kUpdate, "check: {}, so {} stays installed ({})",
                  hold_reason(*decision.hold), installed_version, decision.why);
    CheckResult result;
    result.state = InstallState::Ready;
    result.installed_version = installed_version;
    result.target_version = installed_version;
    if (decision.not_served) {
        result.detail = fmt::format(
            "Some files of Zorvane {} could not be restored: the release service no longer "
            "serves them ({} among them).",
            installed_version, decision.not_served->path);
        result.not_served_file = decision.not_served->path;
    } else {
        result.detail = fmt::format("Zorvane {} is up to date.", installed_version);
    }
    mark_held(result, decision);
    return result;
}

// What the release service answers for a blob that it once served in neither form.
enum class Served { Again, NotFound, Unknown };

// Asks for each form of the blob (the Zstandard one first when the release has it) and stops at
// the headers: only the status counts. Any answer but 2xx or a 404 in every form, or none within
// `limit` for both, leaves it unknown.
Served ask_again(const std::string& base_url, const config::BlobRef& blob, bool compressed,
                 std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto unknown = [&](std::string_view why) {
        logging::info(logging::kUpdate, "check: whether {} ({}) is served again is not known: {}",
                      blob.path, blob.sha256, why);
        return Served::Unknown;
    };
    http::ClientOptions options = net::client_options();
    options.total_timeout = limit;
    Result<http::Client> client = net::make_client(options);
    if (!client) return unknown(client.error());
    const std::string raw = install::blob_url(base_url, blob.sha256);
    std::vector<std::string> forms;
    if (compressed) forms.push_back(fmt::format("{}.zst", raw));
    forms.push_back(raw);
    for (const std::string& url : forms) {
        long status = 0;
        const http::StreamHandler handler{
            .on_head =
                [&status](const http::Response& head) {
                    status = head.status;
                    return false;  // the headers tell; the body is not wanted
                },
            .should_stop = [deadline] { return std::chrono::steady_clock::now() >= deadline; }};
        const http::Result<http::Response> answer = client->stream(http::Request{url}, handler);
        if (status >= 200 && status <= 299) return Served::Again;
        if (status == 404) continue;
        if (status != 0) return unknown(fmt::format("HTTP status {}", status));
        return unknown(answer ? std::string("no answer") : answer.error().message);
    }
    return Served::NotFound;
}

// Whether the installed release lists the blob with a Zstandard form.
// Whether the blob is one of the release's own files. A record naming any other (damaged, or
// planted) marks nothing: only a blob of the release is asked for, its hash as the manifest has it.
bool is_entry_of(const manifest::Manifest& release, const config::BlobRef& blob) {
    const auto same = [&](const manifest::FileEntry& entry) {
        return entry.path == blob.path && entry.sha256 == blob.sha256;
    };
    return std::ranges::any_of(release.content, same) ||
           std::ranges::any_of(release.executable_tree.files, same);
}

bool has_compressed_form(const manifest::Manifest& installed, const config::BlobRef& blob) {
    const auto compressed = [&](const manifest::FileEntry& entry) {
        return entry.sha256 == blob.sha256 && entry.zsize.has_value();
    };
    return std::ranges::any_of(installed.content, compressed) ||
           std::ranges::any_of(installed.executable_tree.files, compressed);
}

// Written through a temporary sibling and a rename. The check takes no lock, so two checks may
// write at once (in this process or another): the atomic writer gives each a temporary of its
// own, and the later rename wins with a whole file.
[[nodiscard]] Status write_pending(const fs::path& path, std::string_view bytes) {
    return os::write_atomic(path, bytes);
}

}  // namespace

std::string_view to_string(InstallState state) {
    switch (state) {
        case InstallState::Ready:
            return "ready";
        case InstallState::Install:
            return "install";
        case InstallState::UpdateReady:
            return "updateReady";
    }
    return "install";
}

void to_json(nlohmann::ordered_json& out, const CheckResult& result) {
    auto optional_text = [](const std::optional<std::string>& text) {
        return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
    };
    out = nlohmann::ordered_json{
        {"state", to_string(result.state)},
        {"installedVersion", optional_text(result.installed_version)},
        {"targetVersion", optional_text(result.target_version)},
        {"downloadBytes", result.download_bytes},
        {"fileCount", result.file_count},
        {"detail", result.detail},
        {"heldVersion", optional_text(result.held_version)},
        {"heldUntil", optional_text(result.held_until)},
        {"notServedFile", optional_text(result.not_served_file)},
    };
}

[[nodiscard]] Result<ManifestPair> fetch_manifest_pair(const std::string& url,
                                                       http::Client& client) {
    const std::string signature_url = fmt::format("{}.sig", url);
    auto [manifest_answer, signature_answer] = client.get_both(
        http::Request{url, {}, kManifestCap}, http::Request{signature_url, {}, kSignatureCap});

    auto body = body_of(
        std::move(manifest_answer),
        [&](std::string_view why) {
            return fmt::format("cannot reach the release service ({}): {}",
                               util::mask_url_userinfo(url), why);
        },
        fmt::format("the release manifest is larger than {} bytes", kManifestCap));
    auto signature = body_of(
        std::move(signature_answer),
        [](std::string_view why) {
            return fmt::format(
                "the release manifest is unsigned or its signature is unreachable: {}", why);
        },
        fmt::format("the release manifest signature is larger than {} bytes", kSignatureCap));
    if (!body) return std::unexpected(std::move(body).error());
    if (!signature) return std::unexpected(std::move(signature).error());
    return ManifestPair{std::move(*body), utf8_lossy(*signature)};
}

std::string human_bytes(std::uint64_t bytes) {
    const double n = static_cast<double>(bytes);
    if (bytes >= 1'000'000'000) return fmt::format("{:.1f} GB", n / 1'000'000'000.0);
    if (bytes >= 1'000'000) return fmt::format("{:.1f} MB", n / 1'000'000.0);
    if (bytes >= 1'000) return fmt::format("{:.0f} KB", n / 1'000.0);
    return fmt::format("{:.0f} B", n);
}

TreeIdentity installed_tree_identity(const fs::path& install_root, const manifest::TreeRef& tree) {
    const auto installed_sha = config::installed_tree_sha(install_root);
    return installed_sha && *installed_sha == tree.sha256 ? TreeIdentity::Matches
                                                          : TreeIdentity::Differs;
}

bool tree_is_stale(TreeIdentity identity, const fs::path& tree_dir) {
    std::error_code ec;
    return identity == TreeIdentity::Differs || !fs::exists(tree_dir, ec);
}

void remove_stale_temporaries(const fs::path& install_root, std::int64_t now) {
    const auto is_temporary = [](std::string_view name) {
        return is_temporary_of(name, kPendingManifestFile) ||
               is_temporary_of(name, kPendingSignatureFile) || config::is_record_temporary(name);
    };
    (void)os::remove_stale_temporaries(
        install_root, is_temporary,
        std::chrono::system_clock::time_point(std::chrono::seconds(now)));
}

std::string hold_reason(const config::Hold& hold) {
    return fmt::format(
        "{} (release {}) is held back until {}: its first start failed and it was rolled back",
        hold.record.game_version, hold.record.release_counter,
        chrono_lite::format_rfc3339_utc(static_cast<std::int64_t>(hold.until)));
}

[[nodiscard]] std::expected<manifest::Manifest, UnusableCopy> usable_installed_manifest(
    const fs::path& install_root, const std::optional<std::string>& installed_version) {
    using Kind = UnusableCopy::Kind;
    const auto unusable = [](std::string why) {
        return std::unexpected(UnusableCopy{Kind::Unreadable, std::move(why)});
    };
    if (!installed_version) return unusable("nothing is installed");
    const std::string file(config::kInstalledManifestFile);
    const Result<std::string> bytes = os::read_record(config::installed_manifest_file(install_root),
                                                      config::kManifestRecordLimit);
    if (!bytes) return unusable(fmt::format("{} cannot be read ({})", file, bytes.error()));
    Result<manifest::Manifest> installed = manifest::parse(*bytes);
    if (!installed) return unusable(fmt::format("{} does not parse ({})", file, installed.error()));
    if (installed->game_version != *installed_version) {
        return unusable(fmt::format("{} is {}, not the installed {}", file, installed->game_version,
                                    *installed_version));
    }
    if (auto checked = manifest::check_entries(*installed); !checked) {
        return std::unexpected(UnusableCopy{Kind::UnsafePath, checked.error().message()});
    }
    return std::move(*installed);
}

[[nodiscard]] HoldDecision decide_hold(const fs::path& install_root,
                                       const manifest::Manifest& checked, std::int64_t now) {
    const std::optional<config::HeldRelease> held = config::held_release(install_root);
    if (!held || !held->names(checked)) return {};
    const std::optional<std::string> installed_version = config::installed_version(install_root);
    // The release the player has is never held back from them.
    if (installed_version == held->game_version) return {};
    auto copy = usable_installed_manifest(install_root, installed_version);
    const config::InstalledCopy use =
        copy ? config::InstalledCopy::Usable : config::InstalledCopy::Unusable;
    HoldDecision decision;
    decision.hold = config::hold_at(*held, now, use);
    if (!decision.hold) return {};
    if (!copy) {
        decision.why = std::move(copy.error().why);
    } else if (held->no_longer_served && held->no_longer_served == installed_version &&
               held->not_served && is_entry_of(*copy, *held->not_served)) {
        decision.why = fmt::format("the release service no longer serves {} of {}",
                                   held->not_served->path, *installed_version);
        decision.installed = std::move(*copy);
        decision.not_served = held->not_served;
    } else {
        decision.effect = HoldEffect::OnInstalled;
        decision.installed = std::move(*copy);
        return decision;
    }
    const bool startable =
        installed_version && game::resolve_game_exe_rolled_back(install_root).has_value();
    decision.effect = startable ? HoldEffect::KeepInstalled : HoldEffect::GivesWay;
    return decision;
}

std::optional<HeldNames> held_names(const HoldDecision& decision) {
    if (decision.effect != HoldEffect::OnInstalled &&
        decision.effect != HoldEffect::KeepInstalled) {
        return std::nullopt;
    }
    return HeldNames{
        decision.hold->record.game_version,
        chrono_lite::format_rfc3339_utc(static_cast<std::int64_t>(decision.hold->until))};
}

std::string no_longer_served_message(std::string_view version, std::string_view path) {
    return fmt::format(
        "Zorvane {} is no longer served: the release service has no copy of {}. Check for "
        "updates again.",
        version, path);
}

std::string hold_gives_way(std::string_view who, const HoldDecision& decision) {
    return fmt::format(
        "{}: the hold on {} gives way: the game's executable is missing and the installed release "
        "cannot be restored ({}), so {} is the release to install",
        who, decision.hold->record.game_version, decision.why, decision.hold->record.game_version);
}

void warn_hold_gives_way(std::string_view who, const HoldDecision& decision) {
    logging::warn(logging::kUpdate, "{}", hold_gives_way(who, decision));
}

namespace {

// The manifest pair as sent and the manifest it verified into.
struct VerifiedPair {
    ManifestPair pair;
    manifest::Manifest manifest;
};

// Fetches the pair and verifies it. Only a bad signature fetches the pair once more, after
// `retry_delay`: a mirror can be caught between writing the manifest and its signature.
[[nodiscard]] Result<VerifiedPair> fetch_verified(const std::string& url, http::Client& client,
                                                  const config::PublicKey& key,
                                                  std::chrono::milliseconds retry_delay) {
    ManifestPair pair = TRY(fetch_manifest_pair(url, client));
    auto verified = manifest::verify_and_parse(pair.body, pair.signature, key);
    if (!verified && verified.error().kind == manifest::ManifestError::Kind::BadSignature) {
        logging::warn(logging::kUpdate,
                      "check: the manifest signature did not verify; fetching the pair again in "
                      "{:g} s",
                      std::chrono::duration<double>(retry_delay).count());
        runtime::sleep_for(retry_delay);
        pair = TRY(fetch_manifest_pair(url, client));
        verified = manifest::verify_and_parse(pair.body, pair.signature, key);
    }
    if (!verified) return std::unexpected(verified.error().message());
    return VerifiedPair{std::move(pair), std::move(*verified)};
}

// What the release would fetch, as the check offers it.
struct Estimate {
    bool content_stale = false;  // a content file differs on disk
    bool tree_stale = false;     // the executable tree must be assembled and swapped in
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

// Only an estimate: the content files that differ on disk, and when the tree is stale its files
// unknown to the installed manifest (compared by hash, never read), not de-duplicated.
[[nodiscard]] Result<Estimate> estimate(const manifest::Manifest& m, const fs::path& root,
                                        const fs::path& content_dir) {
    Estimate out;
    auto count = [&](const manifest::FileEntry& entry) {
        out.files = saturating_add(out.files, 1);
        out.bytes = saturating_add(out.bytes, fetch_size(entry));
    };
    const auto missing_content = install::diff_against_disk(m.content, content_dir);
    for (const auto& entry : missing_content) count(entry);
    out.content_stale = !missing_content.empty();

    const manifest::TreeRef& tree = m.executable_tree;
    if (!tree.root.empty()) {
        const fs::path game_root = TRY(game::game_root());
        const auto tree_dir = install::live_tree_dir(game_root, tree.root);
        out.tree_stale = !tree_dir || tree_is_stale(installed_tree_identity(root, tree),
                                                    game::as_rolled_back(root, *tree_dir));
    }
    if (out.tree_stale) {
        std::unordered_set<std::string> known;
        if (const auto installed = config::installed_manifest(root)) {
            for (const auto& entry : installed->content) known.insert(entry.sha256);
            for (const auto& entry : installed->executable_tree.files) known.insert(entry.sha256);
        }
        for (const auto& entry : tree.files) {
            if (!known.contains(entry.sha256)) count(entry);
        }
    }
    return out;
}

// A blob not served once may be served again: then the installed release's files are offered as
// before. The finding stays in the record; the install that restores them drops it.
void recheck_not_served(HoldDecision& hold, const std::string& base_url,
                        std::chrono::milliseconds limit) {
    if (hold.effect != HoldEffect::KeepInstalled || !hold.not_served) return;
    const config::BlobRef& blob = *hold.not_served;
    if (ask_again(base_url, blob, has_compressed_form(*hold.installed, blob), limit) !=
        Served::Again) {
        return;
    }
    logging::info(logging::kUpdate, "check: {} ({}) of {} is served again", blob.path, blob.sha256,
                  hold.installed->game_version);
    hold.effect = HoldEffect::OnInstalled;
    hold.why.clear();
    hold.not_served.reset();
}

// Writes the pair as sent into the install root, after clearing the leftovers of killed checks.
// Replaced by rename like every other state file, so that whatever stands at these names (a
// planted link, say) is replaced and never written through.
[[nodiscard]] Status save_pending(const fs::path& root, const ManifestPair& pair,
                                  std::int64_t now) {
    TRY(os::create_dirs(root));
    remove_stale_temporaries(root, now);
    TRY(write_pending(root / kPendingManifestFile, pair.body));
    return write_pending(root / kPendingSignatureFile, trim_white_space(pair.signature));
}

}  // namespace

[[nodiscard]] Result<CheckResult> check(const CheckOptions& options) {
    const config::ReleaseConfig release = config::ReleaseConfig::from_env();
    const config::PublicKey key = TRY(config::public_key());
    const fs::path root = TRY(game::install_root());
    const fs::path content_dir = TRY(game::content_root());
    http::Client client = TRY(net::timed_client(kCheckTimeoutSeconds));
    const VerifiedPair verified =
        TRY(fetch_verified(release.manifest_url(), client, key, options.signature_retry_delay));
    const manifest::Manifest& m = verified.manifest;

    const std::uint64_t highest_seen = config::highest_counter_seen(root);
    const std::int64_t now = config::now_by(options.clock);
    if (auto policy =
            manifest::enforce_policy(m, now, highest_seen, build_settings::kLauncherVersion);
        !policy) {
        return std::unexpected(policy.error().message());
    }

    const std::optional<std::string> installed_version = config::installed_version(root);
    HoldDecision hold = decide_hold(root, m, now);
    recheck_not_served(hold, release.base, options.recheck_limit);
    // Another release on offer ends a hold at once; the record stays while it names this one.
    if (const auto held = config::held_release(root); held && !held->names(m)) {
        config::end_hold(root);
    }
    if (hold.effect == HoldEffect::GivesWay) warn_hold_gives_way("check", hold);
    if (hold.effect == HoldEffect::KeepInstalled) {
        TRY(save_pending(root, verified.pair, now));
        return held_back(hold, *installed_version);
    }
    // Under a hold the installed release is offered as the checked one would be: its own files
    // back after a rollback that changed content, its tree again when the game folder is gone.
    const manifest::Manifest& target = hold.effect == HoldEffect::OnInstalled ? *hold.installed : m;
    if (hold.effect == HoldEffect::OnInstalled) {
        logging::info(logging::kUpdate, "check: {}, so the installed {} is checked in its place",
                      hold_reason(*hold.hold), target.game_version);
    }
    const Estimate offer = TRY(estimate(target, root, content_dir));
    TRY(save_pending(root, verified.pair, now));

    CheckResult result;
    if (!offer.content_stale && !offer.tree_stale) {
        result.state = InstallState::Ready;
        result.detail = fmt::format("Zorvane {} is up to date.", target.game_version);
    } else {
        result.state = installed_version ? InstallState::UpdateReady : InstallState::Install;
        result.detail = fmt::format("{} \u00b7 {} files \u00b7 {}", target.game_version,
                                    offer.files, human_bytes(offer.bytes));
    }
    result.installed_version = installed_version;
    result.target_version = target.game_version;
    result.download_bytes = offer.bytes;
    result.file_count = offer.files;
    mark_held(result, hold);
    return result;
}

}  // namespace update
