#include "src/config.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <memory>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <unicode/ucasemap.h>
#include <nlohmann/json.hpp>

#include "build_settings.hpp"
#include "platform/crypto/crypto.hpp"
#include "platform/json/json.hpp"
#include "platform/os/os.hpp"
#include "platform/util/clock.hpp"
#include "platform/util/text.hpp"

template <>
struct json::Record<config::BlobRef> {
    using T = config::BlobRef;
    static constexpr std::string_view expected = "struct BlobRef";
    static constexpr auto fields =
        std::tuple{json::required("path", &T::path), json::required("sha256", &T::sha256)};
};

template <>
struct json::Record<config::HeldRelease> {
    using T = config::HeldRelease;
    static constexpr std::string_view expected = "struct HeldRelease";
    static constexpr auto fields =
        std::tuple{json::required("releaseCounter", &T::release_counter),
                   json::required("gameVersion", &T::game_version),
                   json::defaulted("failures", &T::failures),
                   json::required("since", &T::since),
                   json::defaulted("noLongerServed", &T::no_longer_served),
                   json::defaulted("notServedBlob", &T::not_served)};
};

template <>
struct json::Record<config::RollbackRecord> {
    using T = config::RollbackRecord;
    static constexpr std::string_view expected = "struct RollbackRecord";
    static constexpr auto fields =
        std::tuple{json::required("tree", &T::tree), json::required("installed", &T::installed),
                   json::required("hold", &T::hold)};
};

namespace config {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The missing-key message names this file by its repository path so that it reads the same in
// every build.
constexpr std::string_view kMissingKeyMessage =
    "No release signing key is configured, so updates cannot be verified and are refused. "
    "Generate one with:  openssl genpkey -algorithm ed25519 -out ~/.zorvane/manifest-signing.key"
    "  then bake its public key into src/config.cpp.";

using util::trim_white_space;

struct CaseMapCloser {
    void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](char c) {
        return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    });
    return out;
}

// Full Unicode upper-casing with the root locale ("straße" -> "STRASSE"), independent of the
// process locale. ICU cannot fail here short of missing data; ASCII mapping is the fallback.
std::string to_upper(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, CaseMapCloser> map(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status));
    if (U_FAILURE(status)) return ascii_upper(text);
    const auto length = static_cast<std::int32_t>(text.size());
    std::string out(text.size() + 8, '\0');
    std::int32_t needed = ucasemap_utf8ToUpper(
        map.get(), out.data(), static_cast<std::int32_t>(out.size()), text.data(), length, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        out.resize(static_cast<std::size_t>(needed));
        needed = ucasemap_utf8ToUpper(map.get(), out.data(), needed, text.data(), length, &status);
    }
    if (U_FAILURE(status)) return ascii_upper(text);
    out.resize(static_cast<std::size_t>(needed));
    return out;
}

// The top-level object of the text by the strict reader; nothing when it is not JSON (a repeated
// key included) or not an object.
std::optional<Json> parse_object(std::string_view text) {
    // The strict reader, like every other state file: of a key given twice, neither is trusted.
    Result<Json> value = json::parse_value(text);
    if (!value || !value->is_object()) return std::nullopt;
    return std::move(*value);
}

// The top-level object of "installed.json" on disk; nothing when the file is missing or
// unreadable, or as parse_object.
std::optional<Json> read_installed_object(const fs::path& root) {
    const Result<std::string> bytes = os::read_record(root / kInstalledFile, kRecordLimit);
    if (!bytes) return std::nullopt;
    return parse_object(*bytes);
}

// "installed.json" as the readers see it: the recorded rollback's when one is not finished.
std::optional<Json> installed_object(const fs::path& root) {
    if (const std::optional<RollbackRecord> rollback = recorded_rollback(root)) {
        return parse_object(rollback->installed);
    }
    return read_installed_object(root);
}

// A manifest record of the install root; the error names the file.
[[nodiscard]] Result<manifest::Manifest> read_manifest_record(const fs::path& file) {
    const std::string bytes = TRY(os::read_record(file, kManifestRecordLimit));
    Result<manifest::Manifest> parsed = manifest::parse(bytes);
    if (!parsed) return std::unexpected(fmt::format("{}: {}", file.string(), parsed.error()));
    return std::move(*parsed);
}

std::optional<manifest::Manifest> manifest_file(const fs::path& file) {
    Result<manifest::Manifest> parsed = read_manifest_record(file);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

std::optional<std::string> installed_string(const fs::path& root, const char* key) {
    const std::optional<Json> object = installed_object(root);
    if (!object) return std::nullopt;
    const auto it = object->find(key);
    if (it == object->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Replaced through a temporary sibling and a rename, after the temporaries that killed writers of
// any of these records left: the next write of the very record a writer was killed at may never
// come (a hold is written once a rollback).
[[nodiscard]] Status write_record(const fs::path& root, std::string_view name,
                                  std::string_view bytes) {
    (void)os::remove_stale_temporaries(root, is_record_temporary);
    return os::write_atomic(root / name, bytes);
}

// Pretty, 2-space, keys in ascending byte order (nlohmann's std::map), no final line break.
std::string pretty(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

// A hold record's text, as "held-release.json" and a rollback's record hold it, by the record's
// reading rules; when that fails, again with a `failures` that is not a whole number of at least 1
// as 1, a `since` that is not a time as kSinceUnknown and without `notServedBlob`. A
// damaged count or time must not drop the hold, and so let the crashed release be installed.
[[nodiscard]] std::optional<HeldRelease> read_hold(std::string_view bytes) {
    Result<HeldRelease> held = json::read<HeldRelease>(bytes);
    if (held) {
        held->failures = std::max<std::uint64_t>(held->failures, 1);
        return std::move(*held);
    }
    Result<Json> value = json::parse_value(bytes);
    if (!value || !value->is_object()) return std::nullopt;
    if (const auto failures = value->find("failures");
        failures != value->end() &&
        !(failures->is_number_unsigned() && failures->get<std::uint64_t>() >= 1)) {
        *failures = 1;
    }
    if (const auto since = value->find("since");
        since != value->end() && !since->is_number_unsigned()) {
        *since = kSinceUnknown;
    }
    // A blob that cannot be read names nothing to ask for again: the mark counts as none.
    if (const auto blob = value->find("notServedBlob"); blob != value->end()) value->erase(blob);
    held = json::read<HeldRelease>(json::to_compact(*value));
    if (!held) return std::nullopt;
    return std::move(*held);
}

// What stands at the path itself, a link not followed.
fs::file_type entry_type(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type();
}

// The folders a rollback of `tree` moves (game::game_root joined with the tree's root, and that
// with install::with_suffix's ".prev" and ".broken"): each one that is there is a real folder,
// reached from the game folder without a link. An empty root is the game folder itself, which may
// be a link; its siblings lie in the install root.
[[nodiscard]] Status check_tree_folders(const fs::path& root, std::string_view tree) {
    fs::path base = root;
    fs::path live = "game";
    if (!tree.empty()) {
        const std::optional<std::string> cleaned = manifest::safe_relative_path(tree);
        if (!cleaned) return std::unexpected(fmt::format("its tree \"{}\" is not safe", tree));
        base /= "game";
        live = *cleaned;
    }
    const std::string name = live.filename().string();
    for (const std::string_view suffix : {"", ".prev", ".broken"}) {
        if (tree.empty() && suffix.empty()) continue;
        TRY(os::open_folder_if_present(base, live.parent_path() / (name + std::string(suffix))));
    }
    return {};
}

}  // namespace

bool is_record_temporary(std::string_view name) {
    return std::ranges::any_of(
        std::array{kInstalledFile, kInstalledManifestFile, kPreviousManifestFile, kHeldReleaseFile},
        [name](std::string_view record) { return os::is_random_temporary(name, record); });
}

std::int64_t unix_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

std::int64_t now_by(const UnixClock& clock) {
    return clock ? std::max<std::int64_t>(clock(), 0) : unix_now();
}

std::string env_or(const char* name, std::string_view fallback) {
    std::optional<std::string> value = os::env_text(name);
    if (value && !trim_white_space(*value).empty()) return std::move(*value);
    return std::string(fallback);
}

std::size_t hash_workers() {
    constexpr std::size_t kMost = 64;
    if (const std::optional<std::string> set = os::env_text("VASK_HASH_WORKERS")) {
        const std::string_view digits = trim_white_space(*set);
        std::size_t value = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (ec == std::errc{} && end == digits.data() + digits.size() && value >= 1 &&
            value <= kMost) {
            return value;
        }
    }
    return std::min<std::size_t>(os::usable_cores(), 8);
}

std::string user_agent() {
    return fmt::format("ZorvaneLauncher/{}", build_settings::kLauncherVersion);
}

ReleaseConfig ReleaseConfig::from_env() {
    return ReleaseConfig{
        .base = env_or("VASK_RELEASE_BASE", build_settings::kReleaseBaseDefault),
        .channel = env_or("VASK_RELEASE_CHANNEL", "alpha"),
    };
}

std::string ReleaseConfig::document_url(std::string_view document) const {
    std::string_view trimmed_base = base;
    while (!trimmed_base.empty() && trimmed_base.back() == '/') trimmed_base.remove_suffix(1);
    return fmt::format("{}/rel/{}/{}/{}", trimmed_base, channel, platform, document);
}

std::string ReleaseConfig::manifest_url() const {
    return document_url("manifest.json");
}

std::string ReleaseConfig::channel_label() const {
    if (const std::optional<std::string> label = os::env_text("VASK_CHANNEL_LABEL")) {
        const std::string_view trimmed = trim_white_space(*label);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    if (channel == "alpha") return "BETA";
    return to_upper(channel);
}

[[nodiscard]] Result<PublicKey> public_key() {
    // A set but blank variable refuses updates rather than falling back to the built-in key.
    const std::optional<std::string> configured = os::env_text("VASK_RELEASE_PUBKEY");
    const std::string text = configured ? *configured : build_settings::kReleasePublicKey;
    const std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty()) return std::unexpected(std::string(kMissingKeyMessage));

    const auto decoded = crypto::base64_decode(trimmed);
    if (!decoded) {
        return std::unexpected(
            fmt::format("release public key is not valid base64: {}", decoded.error()));
    }
    if (decoded->size() != PublicKey{}.size()) {
        return std::unexpected(
            fmt::format("release public key must be 32 bytes, got {}", decoded->size()));
    }
    PublicKey key{};
    std::ranges::copy(*decoded, key.begin());
    if (const auto point = crypto::ed25519_check_point(key); !point) {
        return std::unexpected(
            fmt::format("release public key is not a valid ed25519 key: {}", point.error()));
    }
    return key;
}

// Every state file is replaced through a temporary sibling and a rename: a crash or a full disk
// must never leave a torn "installed.json", which would read as nothing installed and reset the
// highest release counter seen.
[[nodiscard]] Status write_installed(const fs::path& root, const manifest::Manifest& manifest) {
    // An empty root is the working directory, which exists.
    if (!root.empty()) TRY(os::create_dirs(root));

    const fs::path current = root / kInstalledManifestFile;
    if (const Result<std::string> bytes = os::read_record(current, kManifestRecordLimit)) {
        const Result<manifest::Manifest> previous = manifest::parse(*bytes);
        if (previous && previous->game_version != manifest.game_version) {
            // Best effort: a missing copy only costs a later rollback, not this install.
            (void)write_record(root, kPreviousManifestFile, *bytes);
        }
    }

    const std::optional<std::string> last_good = last_good_version(root);
    TRY(write_record(root, kInstalledManifestFile, manifest::serialize(manifest)));
    return write_record(root, kInstalledFile, installed_text(manifest, last_good));
}

std::string installed_text(const manifest::Manifest& manifest,
                           const std::optional<std::string>& last_good) {
    Json installed = Json::object();
    installed["buildNumber"] = manifest.build_number;
    installed["channel"] = manifest.channel;
    installed["commitSha"] = manifest.commit_sha;
    installed["executableTree"] = manifest.executable_tree.sha256;
    installed["gameVersion"] = manifest.game_version;
    installed["lastGoodVersion"] = last_good ? Json(*last_good) : Json(nullptr);
    installed["netProtocol"] = manifest.net_protocol;
    installed["releaseCounter"] = manifest.release_counter;
    return pretty(installed);
}

[[nodiscard]] Status set_last_good(const fs::path& root, std::string_view version) {
    Json installed = read_installed_object(root).value_or(Json::object());
    installed["lastGoodVersion"] = std::string(version);
    return write_record(root, kInstalledFile, pretty(installed));
}

[[nodiscard]] Result<std::optional<std::string>> rollback_installed(const fs::path& root) {
    const fs::path previous_file = root / kPreviousManifestFile;
    if (!os::exists(previous_file)) return std::optional<std::string>{};

    const std::string bytes = TRY(os::read_record(previous_file, kManifestRecordLimit));
    // The reader's message, after the file's name, is the whole error text; nothing has changed
    // yet.
    Result<manifest::Manifest> parsed = manifest::parse(bytes);
    if (!parsed)
        return std::unexpected(fmt::format("{}: {}", previous_file.string(), parsed.error()));
    manifest::Manifest restored = std::move(*parsed);
    TRY(write_record(root, kInstalledManifestFile, bytes));
    TRY(write_installed(root, restored));
    TRY(set_last_good(root, restored.game_version));

    std::error_code ignored;
    fs::remove(previous_file, ignored);
    return std::optional<std::string>(std::move(restored.game_version));
}

std::optional<std::string> installed_version(const fs::path& root) {
    return installed_string(root, "gameVersion");
}

std::optional<std::string> last_good_version(const fs::path& root) {
    return installed_string(root, "lastGoodVersion");
}

std::optional<std::string> installed_tree_sha(const fs::path& root) {
    return installed_string(root, "executableTree");
}

std::uint64_t highest_counter_seen(const fs::path& root) {
    const std::optional<Json> object = installed_object(root);
    if (!object) return 0;
    const auto it = object->find("releaseCounter");
    // nlohmann keeps non-negative integers as unsigned; negatives, fractions, exponents and
    // integers beyond 64 bits are other number kinds.
    if (it == object->end() || !it->is_number_unsigned()) return 0;
    return it->get<std::uint64_t>();
}

fs::path installed_manifest_file(const fs::path& root) {
    // An unfinished rollback deletes the previous manifest only once it is the installed one.
    if (recorded_rollback(root) && os::exists(root / kPreviousManifestFile)) {
        return root / kPreviousManifestFile;
    }
    return root / kInstalledManifestFile;
}

std::optional<manifest::Manifest> installed_manifest(const fs::path& root) {
    return manifest_file(installed_manifest_file(root));
}

nlohmann::ordered_json InstalledBuild::to_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["version"] = version;
    out["buildNumber"] = build_number ? nlohmann::ordered_json(*build_number) : nullptr;
    out["commit"] = commit ? nlohmann::ordered_json(*commit) : nullptr;
    return out;
}

std::optional<InstalledBuild> installed_build(const fs::path& root) {
    const std::optional<Json> read = installed_object(root);
    if (!read) return std::nullopt;
    const Json& installed = *read;

    const auto version = installed.find("gameVersion");
    if (version == installed.end() || !version->is_string()) return std::nullopt;
    InstalledBuild build;
    build.version = version->get<std::string>();
    // Non-negative integers are the unsigned kind; negatives, fractions and strings are not.
    if (const auto number = installed.find("buildNumber");
        number != installed.end() && number->is_number_unsigned()) {
        build.build_number = number->get<std::uint64_t>();
    }
    if (const auto commit = installed.find("commitSha");
        commit != installed.end() && commit->is_string()) {
        build.commit = commit->get<std::string>();
    }
    return build;
}

bool HeldRelease::names(const manifest::Manifest& m) const {
    return release_counter == m.release_counter && game_version == m.game_version;
}

bool writes_since_back(const HeldRelease& held, std::int64_t now) {
    return util::clock_is_set(now) && held.since > static_cast<std::uint64_t>(now);
}

std::optional<Hold> hold_at(const HeldRelease& held, std::int64_t now, InstalledCopy copy) {
    const std::uint64_t clock = static_cast<std::uint64_t>(std::max<std::int64_t>(now, 0));
    const std::uint64_t length =
        held.failures >= 2 && copy == InstalledCopy::Usable ? kLongHoldSeconds : kHoldSeconds;
    const std::uint64_t from = std::min(held.since, clock);
    if (clock - from >= length) return std::nullopt;
    return Hold{held, from, from + length};
}

[[nodiscard]] Status hold_release(const fs::path& root, const HeldRelease& held) {
    return write_record(root, kHeldReleaseFile, json::write(held));
}

std::optional<HeldRelease> held_release(const fs::path& root) {
    if (std::optional<RollbackRecord> rollback = recorded_rollback(root)) {
        return std::move(rollback->hold);
    }
    const Result<std::string> bytes = os::read_record(root / kHeldReleaseFile, kRecordLimit);
    if (!bytes) return std::nullopt;
    return read_hold(*bytes);
}

void end_hold(const fs::path& root) {
    std::error_code ignored;
    fs::remove(root / kHeldReleaseFile, ignored);
}

HeldRelease hold_after_rollback(const fs::path& root, std::uint64_t release_counter,
                                std::string_view game_version, std::int64_t now) {
    HeldRelease next{.release_counter = release_counter,
                     .game_version = std::string(game_version),
                     .since = static_cast<std::uint64_t>(std::max<std::int64_t>(now, 0))};
    if (const std::optional<HeldRelease> held = held_release(root);
        held && held->release_counter == release_counter && held->game_version == game_version) {
        next.failures = std::max(held->failures, held->failures + 1);  // saturates
    }
    return next;
}

[[nodiscard]] Status record_rollback(const fs::path& root, const RollbackRecord& record) {
    const fs::path file = root / kRollbackFile;
    if (auto written = os::write_atomic(file, json::write(record), root / kRollbackTemporary);
        !written) {
        return std::unexpected(fmt::format("{}: {}", file.string(), written.error()));
    }
    return {};
}

[[nodiscard]] Status check_rollback_record(const fs::path& root, const RollbackRecord& record) {
    const std::optional<manifest::Manifest> current = manifest_file(root / kInstalledManifestFile);
    const fs::path previous_file = root / kPreviousManifestFile;
    const std::optional<manifest::Manifest> previous = manifest_file(previous_file);
    const auto has_tree = [&](const std::optional<manifest::Manifest>& m) {
        return m && m->executable_tree.root == record.tree;
    };
    if (!has_tree(current) && !has_tree(previous)) {
        return std::unexpected(
            fmt::format("its tree \"{}\" is the executable tree of neither {} nor {}", record.tree,
                        kInstalledManifestFile, kPreviousManifestFile));
    }
    TRY(check_tree_folders(root, record.tree));

    // The previous manifest is deleted only once it is the installed one.
    const bool previous_there = entry_type(previous_file) != fs::file_type::not_found;
    const std::optional<manifest::Manifest>& restored = previous_there ? previous : current;
    if (!restored) {
        return std::unexpected(
            fmt::format("{} names no release to restore",
                        previous_there ? kPreviousManifestFile : kInstalledManifestFile));
    }
    const std::optional<Json> installed = parse_object(record.installed);
    const auto version = installed ? installed->find("gameVersion") : Json::const_iterator();
    if (!installed || version == installed->end() || !version->is_string() ||
        version->get<std::string>() != restored->game_version) {
        return std::unexpected(fmt::format("its installed text is not an {} record of {}",
                                           kInstalledFile, restored->game_version));
    }
    if (!read_hold(json::write(record.hold))) {
        return std::unexpected(std::string("its hold is not a hold record"));
    }
    return {};
}

[[nodiscard]] Result<std::optional<RollbackRecord>> read_rollback_record(const fs::path& root) {
    const fs::path file = root / kRollbackFile;
    if (!rollback_file_present(root)) return std::optional<RollbackRecord>{};
    const std::string bytes = TRY(os::read_record(file, kRecordLimit));
    Result<RollbackRecord> record = json::read<RollbackRecord>(bytes);
    if (!record) return std::unexpected(fmt::format("{}: {}", file.string(), record.error()));
    if (auto fits = check_rollback_record(root, *record); !fits) {
        return std::unexpected(fmt::format("{}: {}", file.string(), fits.error()));
    }
    return std::optional<RollbackRecord>(std::move(*record));
}

bool rollback_file_present(const fs::path& root) {
    return entry_type(root / kRollbackFile) != fs::file_type::not_found;
}

std::optional<RollbackRecord> recorded_rollback(const fs::path& root) {
    Result<std::optional<RollbackRecord>> record = read_rollback_record(root);
    if (!record) return std::nullopt;
    return std::move(*record);
}

[[nodiscard]] Status finish_rollback_files(const fs::path& root, const RollbackRecord& record) {
    const fs::path previous = root / kPreviousManifestFile;
    const fs::path temporary = root / kRollbackTemporary;
    if (os::exists(previous)) {
        const manifest::Manifest restored = TRY(read_manifest_record(previous));
        TRY(os::write_atomic(root / kInstalledManifestFile, manifest::serialize(restored),
                             temporary));
    }
    TRY(os::write_atomic(root / kInstalledFile, record.installed, temporary));
    TRY(os::write_atomic(root / kHeldReleaseFile, json::write(record.hold), temporary));
    TRY(os::remove_file(previous));
    TRY(drop_rollback_record(root));
    return {};
}

[[nodiscard]] Result<Dropped> drop_rollback_record(const fs::path& root) {
    const fs::path file = root / kRollbackFile;
    const auto named = [&](std::string error) {
        return fmt::format("{}: {}", file.string(), error);
    };
    Dropped dropped = Dropped::Removed;
    if (entry_type(file) == fs::file_type::directory) {
        const Result<bool> removed = os::remove_folder_if_empty(file);
        if (!removed) return std::unexpected(named(removed.error()));
        if (!*removed) dropped = Dropped::FolderKept;
    } else if (auto removed = os::remove_file(file); !removed) {
        return std::unexpected(named(removed.error()));
    }
    if (os::exists(root / kRollbackTemporary)) TRY(os::remove_file(root / kRollbackTemporary));
    TRY(os::sync_dir(root));
    return dropped;
}

}  // namespace config
