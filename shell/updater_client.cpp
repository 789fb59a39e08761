/*
 * Implements the launcher's update client in three calls. check fetches and validates the release
 * document, download fetches or reuses the archive and verifies its signature, and install
 * extracts, probes and puts the new executable in place. download checks the signature and its
 * signed version before touching the network, so a wrong key or a mislabelled version fetches
 * nothing. The kept-archive folder below the state folder is state shared across attempts: files
 * of other offers are swept, a ".part" is resumed by fetch_archive, and a verified archive is
 * renamed to ".tar.gz" so that the next download skips the network. A finished install, a refusal
 * for good, or no offer at all clears that folder.
 */
#include "shell/updater.hpp"

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <tuple>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/crypto/crypto.hpp"
#include "platform/http/http.hpp"
#include "platform/log/log.hpp"
#include "platform/os/os.hpp"
#include "platform/util/date_fields.hpp"
#include "platform/util/outside.hpp"
#include "platform/util/semver.hpp"
#include "shell/minisign.hpp"
#include "shell/updater_fetch.hpp"

namespace shell::updater {

namespace {

using nlohmann::json;

// The two digits at `at`, when they make at most `max`.
std::optional<std::int64_t> digits_up_to(std::string_view text, std::size_t at, int max) {
    // For example, "13" read as a month with max 12 yields nothing. Zero is not refused here, so
    // callers test it where a field must be positive.
    auto value = util::decimal_field(text, at, 2);
    if (!value || *value > max) return std::nullopt;
    return value;
}

lib::UpdateCheckError check_error(std::string kind, std::string message, std::string_view url) {
    // The diagnostic keeps the kind and the URL beside the message, as in "Status { url: …,
    // message: … }"; the doubled braces print literal braces.
    std::string diagnostic = fmt::format("{} {{ url: {}, message: {} }}", kind, url, message);
    return {std::move(message), std::move(diagnostic)};
}

// The text of a request failure, with the deadline named when that was what ended it.
std::string request_failure(const http::Error& error, std::chrono::milliseconds timeout) {
    // Only a Timeout names the deadline; every other kind passes the HTTP layer's message through
    // unchanged.
    if (error.kind == http::ErrorKind::Timeout) {
        return fmt::format("the request timed out after {} ms: {}", timeout.count(), error.message);
    }
    return error.message;
}

std::optional<std::string> text_at(const json& object, const char* key) {
    auto it = object.find(key);
    // A missing key and a non-text value both yield nothing, so a numeric "version" reads as
    // absent.
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

namespace fs = std::filesystem;

// Whether the file name is one that the updater writes in the folder of kept archives:
// "zorvane-launcher-<16 lower-case hex digits>" followed by ".part" or ".tar.gz".
bool is_kept_name(std::string_view name) {
    constexpr std::string_view kPrefix = "zorvane-launcher-";
    constexpr std::size_t kIdDigits = 16;
    // The length test keeps both substr calls in range. The rest must then be exactly ".part" or
    // ".tar.gz", so names with upper-case hex or any other suffix are left alone.
    if (!name.starts_with(kPrefix) || name.size() < kPrefix.size() + kIdDigits) return false;
    const std::string_view id = name.substr(kPrefix.size(), kIdDigits);
    const std::string_view rest = name.substr(kPrefix.size() + kIdDigits);
    return std::ranges::all_of(
               id, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }) &&
           (rest == ".part" || rest == ".tar.gz");
}

// Removes from the folder of kept archives what the updater wrote there, but the files in
// `keep`. The folder itself may be a link (the player's choice of where it lives) and is
// followed; nothing else in it is touched, and nothing in it is followed. A missing folder holds
// nothing.
void remove_kept_but(const fs::path& folder, std::initializer_list<fs::path> keep) {
    (void)os::remove_picked(folder, [&](const os::FolderEntry& entry) {
        // Only names the updater writes are picked, and matching is by file name alone. An empty
        // `keep` removes every kept file.
        return is_kept_name(entry.name) && std::ranges::none_of(keep, [&](const fs::path& kept) {
                   return kept.filename() == entry.name;
               });
    });
}

class Client final : public lib::LauncherUpdater {
public:
    Client(Settings settings, minisign::PublicKey key, http::Client http, http::Client archive_http)
        : settings_(std::move(settings)),
          key_(key),
          http_(std::move(http)),
          archive_http_(std::move(archive_http)) {}

    [[nodiscard]] std::expected<std::optional<lib::LauncherUpdate>, lib::UpdateCheckError> check()
        override {
        // Every message uses the masked URL, so user info in the endpoint does not reach errors or
        // logs; the request itself uses the unmasked endpoint.
        const std::string endpoint = endpoint_url(settings_.endpoint, settings_.current_version);
        const std::string url = util::mask_url_userinfo(endpoint);
        // The body is capped at kMaxDocumentBytes, and going over it comes back as
        // ErrorKind::TooLarge, reported as "larger than 1 MiB".
        http::Request request{endpoint, {{"Accept", "application/json"}}, kMaxDocumentBytes};
        auto response = http_.get(request);
        if (!response) {
            const http::Error& error = response.error();
            if (error.kind == http::ErrorKind::TooLarge) {
                return std::unexpected(check_error(
                    "TooLarge",
                    fmt::format("the launcher update document at {} is larger than 1 MiB", url),
                    url));
            }
            return std::unexpected(
                check_error(std::string(http::to_string(error.kind)),
                            fmt::format("cannot fetch the launcher update document from {}: {}",
                                        url, request_failure(error, settings_.timeout)),
                            url));
        }
        // 204 means no offer; it goes through no_update, so kept archives are cleared.
        if (response->status == 204) return no_update();
        // Any status outside 200–299 is an error. The reason phrase is appended, after a space,
        // only when the server sent one.
        if (response->status < 200 || response->status > 299) {
            return std::unexpected(check_error(
                "Status",
                fmt::format("the launcher update endpoint answered HTTP status {}{}{} for {}",
                            response->status, response->reason.empty() ? "" : " ", response->reason,
                            url),
                url));
        }
        // read_document yields an error, nothing when the offer is not newer, or the update.
        auto offered = read_document(response->body, url);
        // A valid document that offers nothing newer clears kept archives as well.
        if (offered && !*offered) return no_update();
        return offered;
    }

    [[nodiscard]] std::expected<std::string, lib::UpdateFailure> download(
        const lib::LauncherUpdate& update, const ChunkFn& on_chunk,
        const std::function<void()>& on_finished) override {
        // The signature, its trusted comment and the version that comment names are checked
        // first: a release signed by another key, or signed as another version (a replayed or
        // mislabelled one), fetches nothing.
        auto signature = signature_of(update);
        if (!signature) return std::unexpected(refusal(std::move(signature).error()));
        // Tested after the signature, so an invalid signature is reported as a refusal even when
        // no state folder is known.
        if (settings_.state_folder.empty()) {
            return std::unexpected(failure(std::string(
                "the launcher's state folder is unknown, so its update cannot be downloaded")));
        }
        // The file id comes from the version and the signature text, so a re-signed or different
        // offer never reuses another's bytes.
        const KeptArchive kept = kept_archive(settings_.state_folder, update);
        if (auto made = os::create_dirs(kept.folder); !made) {
            return std::unexpected(
                failure(fmt::format("cannot make the folder {} for the launcher archive: {}",
                                    util::quote_text(kept.folder.string()), made.error())));
        }
        // What another offer left is of no use to this one.
        remove_kept_but(kept.folder, {kept.part, kept.whole});
        // A whole kept archive skips the network. `fetched` records whether the bytes came from
        // ".part", so only then is a rename needed.
        std::optional<std::string> whole = read_whole(kept);
        const bool fetched = !whole;
        if (fetched) {
            // fetch_archive resumes from kept.part and stops after archive_deadline; its error is
            // already a lib::UpdateFailure and is passed on as is.
            auto body = fetch_archive(archive_http_, update.url, kept.part,
                                      settings_.archive_deadline, on_chunk);
            if (!body) return std::unexpected(std::move(body).error());
            whole = std::move(*body);
        }
        // Called whether the bytes were downloaded or reused, and before they are verified.
        if (on_finished) on_finished();

        const auto* bytes = reinterpret_cast<const std::uint8_t*>(whole->data());
        // A kept ".tar.gz" is verified again, so a file changed on disk since the last attempt is
        // still caught.
        if (auto verified = minisign::verify(key_, *signature, {bytes, whole->size()}); !verified) {
            // A bad archive removes every kept file, ".part" included, so the next attempt
            // downloads afresh instead of resuming the same bytes.
            remove_kept_but(kept.folder, {});
            return std::unexpected(refusal(fmt::format(
                "the launcher archive's signature is not valid: {}", verified.error())));
        }
        // Whole and verified: the next attempt installs it without a download.
        std::error_code ignored;
        // A failed rename is ignored; the verified bytes in hand are returned either way.
        if (fetched) fs::rename(kept.part, kept.whole, ignored);
        return std::move(*whole);
    }

    [[nodiscard]] std::expected<void, lib::UpdateFailure> install(
        const lib::LauncherUpdate& update, std::string_view archive) override {
        // An archive that verified but cannot be installed here never will be: refused, and
        // not kept for another attempt.
        auto executable = executable_from_archive(archive);
        // refused_for_good also clears the kept files, since these bytes can never install here.
        if (!executable) return refused_for_good(std::move(executable).error());
        if (auto runs = runnable_here(*executable); !runs) {
            return refused_for_good(std::move(runs).error());
        }
        // Temporaries that a killed install left; a running one's are too young to be taken.
        for (const auto& file : remove_leftovers(settings_.executable, Sweep::Temporaries)) {
            logging::info(logging::kShell, "removed {}, left by a launcher update",
                          util::quote_text(file.string()));
        }
        // Set inside the check, so a probe failure refuses the offer for good. Any other replace
        // failure stays Failed, and the kept archive is left for a retry.
        bool refused_by_probe = false;
        auto replaced = replace_executable(settings_.executable, *executable, settings_.previous,
                                           [&](const std::filesystem::path& written) -> Status {
                                               auto started = probe_launcher(
                                                   written, update.version, settings_.probe_limit);
                                               refused_by_probe = !started;
                                               return started;
                                           });
        if (!replaced && !refused_by_probe) return std::unexpected(failure(replaced.error()));
        if (!replaced) return refused_for_good(std::move(replaced).error());
        forget_kept();
        return {};
    }

private:
    // The whole, verified archive that an earlier attempt kept, or nothing.
    static std::optional<std::string> read_whole(const KeptArchive& kept) {
        // No regular file means nothing is kept. A kept file that cannot be read is removed, so
        // the download starts over.
        if (!os::regular_file_size(kept.whole)) return std::nullopt;
        auto bytes = read_kept(kept.whole);
        if (bytes) return std::move(*bytes);
        (void)os::remove_file(kept.whole);
        return std::nullopt;
    }
    // No update offered: nothing kept is of use any more.
    std::optional<lib::LauncherUpdate> no_update() const {
        forget_kept();
        return std::nullopt;
    }
    void forget_kept() const {
        if (!settings_.state_folder.empty()) {
            // The folder does not depend on the update, so an empty update is enough to name it.
            remove_kept_but(kept_archive(settings_.state_folder, {}).folder, {});
        }
    }
    static lib::UpdateFailure failure(std::string message) {
        return {lib::UpdateFailure::Kind::Failed, std::move(message)};
    }
    static lib::UpdateFailure refusal(std::string message) {
        return {lib::UpdateFailure::Kind::Refused, std::move(message)};
    }
    std::unexpected<lib::UpdateFailure> refused_for_good(std::string message) const {
        forget_kept();
        return std::unexpected(refusal(std::move(message)));
    }

    // The offer's signature, once its key id, its trusted comment and the version it names hold.
    [[nodiscard]] Result<minisign::Signature> signature_of(
        const lib::LauncherUpdate& update) const {
        // The document's "signature" is the base64 of a whole minisign signature file.
        auto signature_file = crypto::base64_decode(update.signature);
        if (!signature_file) {
            return std::unexpected(fmt::format("the launcher update's signature is not base64: {}",
                                               signature_file.error()));
        }
        auto signature = minisign::parse_signature(std::string_view(
            reinterpret_cast<const char*>(signature_file->data()), signature_file->size()));
        if (!signature) {
            return std::unexpected(
                fmt::format("the launcher update's signature is unusable: {}", signature.error()));
        }
        // Only the trusted comment is checked here, since the archive does not exist yet; download
        // verifies the archive bytes against the same signature later.
        if (auto comment = minisign::verify_trusted_comment(key_, *signature); !comment) {
            return std::unexpected(
                fmt::format("the launcher archive's signature is not valid: {}", comment.error()));
        }
        // The document is not signed; the version in the verified trusted comment is.
        TRY(signed_version_matches(signature->trusted_comment, update.version));
        return std::move(*signature);
    }

    [[nodiscard]] std::expected<std::optional<lib::LauncherUpdate>, lib::UpdateCheckError>
    read_document(const std::string& body, const std::string& url) const {
        auto bad = [&](std::string message) {
            return std::unexpected(check_error("Document", std::move(message), url));
        };
        json document = json::parse(body, nullptr, false);
        if (document.is_discarded() || !document.is_object()) {
            return bad(
                fmt::format("the launcher update document from {} is not a JSON object", url));
        }
        // "name" is read only when "version" is absent. A "version" that is present but not text
        // is an error, even when "name" exists.
        const char* version_key = document.contains("version") ? "version" : "name";
        auto version_text = text_at(document, version_key);
        if (!version_text) {
            return bad(std::string("the launcher update document has no text \"version\""));
        }
        auto offered = util::parse_semver(*version_text);
        if (!offered) {
            return bad(fmt::format("the offered launcher version \"{}\" is not a semantic version",
                                   *version_text));
        }
        // "pub_date" is optional, and absent or null is accepted. dump with the replace handler
        // keeps invalid UTF-8 in the value from throwing while the message is built.
        if (auto it = document.find("pub_date"); it != document.end() && !it->is_null()) {
            if (!it->is_string() || !is_rfc3339(it->get<std::string>())) {
                return bad(fmt::format(
                    "the launcher update's \"pub_date\" {} is not an RFC 3339 date-time",
                    it->dump(-1, ' ', false, json::error_handler_t::replace)));
            }
        }
        // An unparsable running version is also reported with the "Document" kind, although it
        // comes from the settings.
        auto current = util::parse_semver(settings_.current_version);
        if (!current) {
            return bad(fmt::format("the running launcher's version \"{}\" is not semantic",
                                   settings_.current_version));
        }
        // An equal or older offer is no update; for example, 1.2.0 offered while 1.2.0 runs yields
        // nothing.
        if (*offered <= *current) return std::nullopt;

        const std::string platform = fmt::format("{}-{}", kTarget, kArch);
        const json* entry = &document;
        // With "platforms", the entry must be the object under "linux-x86_64"; without it, "url"
        // and "signature" are read from the top level.
        if (auto platforms = document.find("platforms"); platforms != document.end()) {
            auto found = platforms->is_object() ? platforms->find(platform) : platforms->end();
            if (!platforms->is_object() || found == platforms->end() || !found->is_object()) {
                return bad(fmt::format(
                    "the launcher update document has no entry for the platform {}", platform));
            }
            entry = &*found;
        }
        auto download_url = text_at(*entry, "url");
        auto signature = text_at(*entry, "signature");
        if (!download_url || !signature) {
            // Names the missing field, "url" first when both are missing.
            return bad(fmt::format("the launcher update for {} has no text \"{}\"", platform,
                                   download_url ? "signature" : "url"));
        }
        return lib::LauncherUpdate{*version_text, *download_url, *signature};
    }

    Settings settings_;
    minisign::PublicKey key_;
    http::Client http_;          // the document: a total deadline
    http::Client archive_http_;  // the archive: the low-speed limit
};

}  // namespace

// The size test makes t[19] readable; "2026-03-01T12:00:00Z" is exactly 20 characters. A
// lower-case 't' and 'z' are accepted.
bool is_rfc3339(std::string_view t) {
    // full-date "T" partial-time time-offset: YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
    if (t.size() < 20 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't') ||
        t[13] != ':' || t[16] != ':') {
        return false;
    }
    const auto year = util::decimal_field(t, 0, 4);
    // The second may be 60, for a leap second; the hour and minute tests follow at 11 and 14.
    const auto month = digits_up_to(t, 5, 12), day = digits_up_to(t, 8, 31);
    if (!year || !month || *month == 0 || !day || *day == 0 || !digits_up_to(t, 11, 23) ||
        !digits_up_to(t, 14, 59) || !digits_up_to(t, 17, 60)) {
        return false;
    }
    // The day lies within its month, the 29th of February in leap years only.
    const std::int64_t first = util::days_from_civil(*year, *month, 1);
    const std::int64_t next = *month == 12 ? util::days_from_civil(*year + 1, 1, 1)
                                           : util::days_from_civil(*year, *month + 1, 1);
    if (*day > next - first) return false;
    std::size_t at = 19;
    // A fraction needs at least one digit, so "12:00:00.Z" is refused; any number of digits after
    // that is allowed.
    if (at < t.size() && t[at] == '.') {
        std::size_t digits = 0;
        while (at + 1 + digits < t.size() && util::all_digits(t.substr(at + 1 + digits, 1))) {
            ++digits;
        }
        if (digits == 0) return false;
        at += 1 + digits;
    }
    std::string_view offset = t.substr(at);
    if (offset == "Z" || offset == "z") return true;
    // An offset must be exactly ±HH:MM, so "+0100" and "+01" are refused.
    return offset.size() == 6 && (offset[0] == '+' || offset[0] == '-') && offset[3] == ':' &&
           digits_up_to(offset, 1, 23) && digits_up_to(offset, 4, 59);
}

std::string endpoint_url(std::string_view templ, std::string_view current_version) {
    std::string url(templ);
    const std::pair<std::string_view, std::string_view> fills[] = {
        {"{{current_version}}", current_version},
        {"{{target}}", kTarget},
        {"{{arch}}", kArch},
        {"{{bundle_type}}", kBundleType},
    };
    for (const auto& [name, value] : fills) {
        // The search resumes after the inserted value, so a value is never searched again. For
        // example, the empty kBundleType deletes "{{bundle_type}}", and the next search starts
        // where it stood.
        for (std::size_t at = url.find(name); at != std::string::npos;
             at = url.find(name, at + value.size())) {
            url.replace(at, name.size(), value);
        }
    }
    return url;
}

[[nodiscard]] Status signed_version_matches(std::string_view trusted_comment,
                                            std::string_view offered) {
    constexpr std::string_view kField = "version:";
    std::optional<std::string_view> signed_version;
    // For example, "file:a.tar.gz\tversion:1.2.3" yields "1.2.3". A comment without tabs is one
    // field.
    for (std::string_view rest = trusted_comment;;) {
        const std::size_t tab = rest.find('\t');
        const std::string_view field = rest.substr(0, tab);
        if (field.starts_with(kField)) {
            // Two "version:" fields refuse the signature even when both name the same version.
            if (signed_version) {
                return std::unexpected(std::string(
                    "the launcher archive's signature names more than one version in its "
                    "trusted comment"));
            }
            signed_version = field.substr(kField.size());
        }
        if (tab == std::string_view::npos) break;
        rest.remove_prefix(tab + 1);
    }
    if (!signed_version) {
        return std::unexpected(std::string(
            "the launcher archive's signature carries no version (its trusted comment has no "
            "\"version:\" field)"));
    }
    // The comparison is byte for byte, so "v1.2.3" and "1.2.3+x" do not match "1.2.3".
    if (*signed_version != offered) {
        return std::unexpected(
            fmt::format("the launcher archive is signed as version {}, but version {} is offered",
                        util::quote_text(*signed_version), util::quote_text(offered)));
    }
    return {};
}

Settings host_settings(const UpdaterSettings& block, std::string current_version,
                       std::filesystem::path executable, const lib::UpdaterDeadlines& deadlines,
                       PreviousLauncher previous,
                       const std::optional<std::filesystem::path>& state_folder) {
    Settings settings;
    // Only the first endpoint is used. An empty list gives an empty endpoint, which make_client
    // refuses.
    settings.endpoint = block.endpoints.empty() ? std::string() : block.endpoints.front();
    settings.pubkey = block.pubkey;
    settings.current_version = std::move(current_version);
    // archive_low_speed, probe_limit and user_agent keep their defaults.
    settings.timeout = deadlines.request;
    settings.archive_deadline = deadlines.archive;
    settings.executable = std::move(executable);
    settings.previous = previous;
    // An unknown state folder becomes an empty path, which download refuses and forget_kept skips.
    settings.state_folder = state_folder.value_or(std::filesystem::path());
    return settings;
}

KeptArchive kept_archive(const std::filesystem::path& state_folder,
                         const lib::LauncherUpdate& update) {
    // The folder does not depend on `update`, which is why forget_kept can pass an empty update.
    const std::filesystem::path folder = state_folder / "launcher-update";
    // The id is the first 16 hex digits of the digest, which is the length is_kept_name looks for.
    const std::string id =
        crypto::sha256_hex(fmt::format("{}\n{}", update.version, update.signature)).substr(0, 16);
    return {folder, folder / fmt::format("zorvane-launcher-{}.part", id),
            folder / fmt::format("zorvane-launcher-{}.tar.gz", id)};
}

[[nodiscard]] Result<std::unique_ptr<lib::LauncherUpdater>> make_client(Settings settings) {
    if (settings.endpoint.empty()) {
        return std::unexpected(std::string("the self-update service has no endpoint"));
    }
    auto key_file = crypto::base64_decode(settings.pubkey);
    if (!key_file) {
        return std::unexpected(
            fmt::format("the self-update public key is not base64: {}", key_file.error()));
    }
    auto key = minisign::parse_public_key(
        std::string_view(reinterpret_cast<const char*>(key_file->data()), key_file->size()));
    if (!key) {
        return std::unexpected(
            fmt::format("the self-update public key is unusable: {}", key.error()));
    }
    if (settings.user_agent.empty()) {
        settings.user_agent = fmt::format("zorvane-updater/{}", settings.current_version);
    }
    http::ClientOptions options;
    options.total_timeout = settings.timeout;
    options.user_agent = settings.user_agent;
    auto client = TRY(http::Client::create(options));
    // A slow line still gets the archive in the end; only a stall fails it.
    const LowSpeedLimit& low = settings.archive_low_speed;
    // The window is at least one second, so the division below never divides by zero and the
    // low-speed time is never zero.
    const auto window = std::max(low.window, std::chrono::seconds(1));
    http::ClientOptions archive_options;
    // The connect timeout equals the window, so connecting counts against the same stall limit.
    archive_options.connect_timeout = window;
    archive_options.low_speed_time = window;
    // Bytes per window become bytes per second, rounded up. For example, 16384 bytes over 30 s
    // gives (16384+29)/30 = 547 B/s.
    archive_options.low_speed_limit =
        static_cast<long>((low.bytes + static_cast<std::size_t>(window.count()) - 1) /
                          static_cast<std::size_t>(window.count()));
    archive_options.user_agent = settings.user_agent;
    auto archive_client = TRY(http::Client::create(archive_options));
    // The document client has only a total deadline, and the archive client has only the connect
    // and low-speed limits.
    return std::make_unique<Client>(std::move(settings), *key, std::move(client),
                                    std::move(archive_client));
}

}  // namespace shell::updater
