#include "src/manifest.hpp"

#include <zstd.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <tuple>
#include <unordered_map>

#include <fmt/format.h>

#include "platform/crypto/crypto.hpp"
#include "platform/json/json.hpp"
#include "platform/util/chrono_lite.hpp"
#include "platform/util/text.hpp"

// Field tables: declaration order is the order of serialization and of the missing-key test.
template <>
struct json::Record<manifest::FileEntry> {
    using T = manifest::FileEntry;
    static constexpr std::string_view expected = "struct FileEntry";
    static constexpr auto fields =
        std::tuple{json::required("path", &T::path), json::required("size", &T::size),
                   json::required("sha256", &T::sha256), json::defaulted("mode", &T::mode),
                   json::defaulted("zsize", &T::zsize)};
};

template <>
struct json::Record<manifest::TreeRef> {
    using T = manifest::TreeRef;
    static constexpr std::string_view expected = "struct TreeRef";
    static constexpr auto fields =
        std::tuple{json::defaulted("root", &T::root), json::required("sha256", &T::sha256),
                   json::required("size", &T::size), json::defaulted("files", &T::files)};
};

template <>
struct json::Record<manifest::Manifest> {
    using T = manifest::Manifest;
    static constexpr std::string_view expected = "struct Manifest";
    static constexpr auto fields =
        std::tuple{json::required("schema_version", &T::schema_version),
                   json::required("channel", &T::channel),
                   json::required("release_counter", &T::release_counter),
                   json::required("expires", &T::expires),
                   json::required("game_version", &T::game_version),
                   json::required("build_number", &T::build_number),
                   json::required("commit_sha", &T::commit_sha),
                   json::required("net_protocol", &T::net_protocol),
                   json::required("min_launcher_version", &T::min_launcher_version),
                   json::required("executable_tree", &T::executable_tree),
                   json::required("content", &T::content)};
};

namespace manifest {

namespace {

constexpr std::size_t kMaxPathBytes = 1024;
constexpr std::size_t kSignatureBytes = 64;

// Bytes that are not UTF-8 stop the trimming; the base64 decoder then names them.
using util::trim_white_space;

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Blob names and URLs are built from the entries' "sha256" texts, so anything but the hex form
// must never reach the disk or the network.
std::optional<ManifestError> check_digests(const Manifest& m) {
    for (const auto* list : {&m.content, &m.executable_tree.files}) {
        for (const auto& entry : *list) {
            if (!crypto::is_sha256_hex(entry.sha256)) {
                return ManifestError::malformed(
                    fmt::format("sha256 of {} is not 64 lowercase hex digits", entry.path));
            }
        }
    }
    return std::nullopt;
}

std::optional<ManifestError> check_paths(const Manifest& m) {
    for (const auto* list : {&m.content, &m.executable_tree.files}) {
        for (const auto& entry : *list) {
            if (!safe_relative_path(entry.path)) return ManifestError::unsafe_path(entry.path);
        }
    }
    // The empty root is legal (the tree lies in the game root) and is not path-checked.
    const auto& root = m.executable_tree.root;
    if (!root.empty() && !safe_relative_path(root)) return ManifestError::unsafe_path(root);
    return std::nullopt;
}

// One path of a list as the disk will see it, in manifest order.
struct CleanedPath {
    std::string cleaned;
    const std::string* written;
};

// After the path rule, so every path cleans. A path listed twice would be installed from one of
// its two hashes and never be up to date; a path that is also a folder of another can never be
// laid out on disk. Content files lie below the content folder and tree files below the tree's
// own folder, so the two lists never meet on disk and each is checked on its own.
std::optional<ManifestError> check_layout(const std::vector<FileEntry>& list) {
    std::vector<CleanedPath> paths;
    for (const auto& entry : list) {
        paths.push_back({safe_relative_path(entry.path).value_or(entry.path), &entry.path});
    }
    std::unordered_map<std::string_view, const std::string*> seen;
    for (const auto& path : paths) {
        if (!seen.emplace(path.cleaned, path.written).second) {
            return ManifestError::malformed(fmt::format("duplicate path {}", *path.written));
        }
    }
    // In byte order every path below "a/" follows "a/" directly, so one search per path finds
    // a path it is a folder of.
    std::vector<const CleanedPath*> sorted;
    for (const auto& path : paths) sorted.push_back(&path);
    std::ranges::sort(sorted, {}, &CleanedPath::cleaned);
    for (const auto& path : paths) {
        const std::string folder = path.cleaned + '/';
        const auto below = std::ranges::lower_bound(sorted, folder, {}, &CleanedPath::cleaned);
        if (below != sorted.end() && (*below)->cleaned.starts_with(folder)) {
            return ManifestError::malformed(
                fmt::format("path {} is also a folder of {}", *path.written, *(*below)->written));
        }
    }
    return std::nullopt;
}

// Zstandard never makes a blob longer than its bound; a larger "zsize" would only let the
// compressed download pass the free-space check and fill the disk.
std::optional<ManifestError> check_compressed_sizes(const Manifest& m) {
    for (const auto* list : {&m.content, &m.executable_tree.files}) {
        for (const auto& entry : *list) {
            if (!entry.zsize) continue;
            std::uint64_t bound = std::numeric_limits<std::uint64_t>::max();
            if (entry.size <= std::numeric_limits<std::size_t>::max()) {
                const std::size_t zstd_bound =
                    ZSTD_compressBound(static_cast<std::size_t>(entry.size));
                // Sizes past what Zstandard takes as input have no bound to hold against.
                if (!ZSTD_isError(zstd_bound) && zstd_bound != 0) bound = zstd_bound;
            }
            if (*entry.zsize > bound) {
                return ManifestError::malformed(
                    fmt::format("zsize {} of {} is above the Zstandard bound {}", *entry.zsize,
                                entry.path, bound));
            }
        }
    }
    return std::nullopt;
}

// A version piece: digits with an optional leading "+"; anything else counts as 0.
std::uint64_t version_piece(std::string_view piece) {
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (piece.empty() || ec != std::errc{} || end != piece.data() + piece.size()) return 0;
    return value;
}

std::vector<std::uint64_t> version_numbers(std::string_view version) {
    version = version.substr(0, version.find('-'));
    std::vector<std::uint64_t> numbers;
    while (true) {
        const auto dot = version.find('.');
        numbers.push_back(version_piece(version.substr(0, dot)));
        if (dot == std::string_view::npos) return numbers;
        version.remove_prefix(dot + 1);
    }
}

}  // namespace

std::string_view to_string(ManifestError::Kind kind) {
    switch (kind) {
        case ManifestError::Kind::BadSignature:
            return "BadSignature";
        case ManifestError::Kind::Malformed:
            return "Malformed";
        case ManifestError::Kind::Expired:
            return "Expired";
        case ManifestError::Kind::StaleCounter:
            return "StaleCounter";
        case ManifestError::Kind::LauncherTooOld:
            return "LauncherTooOld";
        case ManifestError::Kind::UnsafePath:
            return "UnsafePath";
    }
    return "Unknown";
}

ManifestError ManifestError::bad_signature() {
    return {.kind = Kind::BadSignature};
}
ManifestError ManifestError::malformed(std::string reason) {
    return {.kind = Kind::Malformed, .reason = std::move(reason)};
}
ManifestError ManifestError::expired(std::string expires) {
    return {.kind = Kind::Expired, .expires = std::move(expires)};
}
ManifestError ManifestError::stale_counter(std::uint64_t manifest_counter,
                                           std::uint64_t highest_seen) {
    return {.kind = Kind::StaleCounter, .counter = manifest_counter, .seen = highest_seen};
}
ManifestError ManifestError::launcher_too_old(std::string required, std::string launcher) {
    return {.kind = Kind::LauncherTooOld,
            .required = std::move(required),
            .launcher = std::move(launcher)};
}
ManifestError ManifestError::unsafe_path(std::string path) {
    return {.kind = Kind::UnsafePath, .path = std::move(path)};
}

std::string ManifestError::message() const {
    switch (kind) {
        case Kind::BadSignature:
            return "manifest signature is not valid for this launcher's public key";
        case Kind::Malformed:
            return fmt::format("manifest is malformed: {}", reason);
        case Kind::Expired:
            return fmt::format(
                "manifest expired at {}, so it was refused (possible freeze attack, or a stale "
                "mirror)",
                expires);
        case Kind::StaleCounter:
            return fmt::format(
                "manifest release_counter {} is older than {} already seen, so it was refused "
                "(rollback)",
                counter, seen);
        case Kind::LauncherTooOld:
            return fmt::format(
                "manifest requires launcher {}, this is {}. Update the launcher first", required,
                launcher);
        case Kind::UnsafePath:
            return fmt::format("unsafe path in manifest: {}", path);
    }
    return "manifest was refused";
}

[[nodiscard]] std::expected<Manifest, ManifestError> verify_and_parse(
    std::string_view body, std::string_view signature_text, std::span<const std::uint8_t, 32> key) {
    auto signature = crypto::base64_decode(trim_white_space(signature_text));
    if (!signature) {
        return std::unexpected(ManifestError::malformed(
            fmt::format("signature is not base64: {}", signature.error())));
    }
    if (signature->size() != kSignatureBytes) {
        return std::unexpected(ManifestError::malformed("signature is not 64 bytes"));
    }
    const std::span<const std::uint8_t, kSignatureBytes> signature_bytes(signature->data(),
                                                                         kSignatureBytes);
    if (!crypto::ed25519_verify(key, signature_bytes, as_bytes(body))) {
        return std::unexpected(ManifestError::bad_signature());
    }

    auto parsed = parse(body);
    if (!parsed) {
        return std::unexpected(
            ManifestError::malformed(fmt::format("not valid manifest JSON: {}", parsed.error())));
    }
    TRY(check_entries(*parsed));
    return std::move(*parsed);
}

[[nodiscard]] std::expected<void, ManifestError> check_entries(const Manifest& m) {
    // The digest form is checked with the document, before the paths: a malformed document is
    // reported as such even when it also holds an unsafe path.
    if (auto error = check_digests(m)) return std::unexpected(std::move(*error));
    if (auto error = check_paths(m)) return std::unexpected(std::move(*error));
    for (const auto* list : {&m.content, &m.executable_tree.files}) {
        if (auto error = check_layout(*list)) return std::unexpected(std::move(*error));
    }
    if (auto error = check_compressed_sizes(m)) return std::unexpected(std::move(*error));
    return {};
}

[[nodiscard]] Result<Manifest> parse(std::string_view body) {
    return json::read<Manifest>(body);
}

std::string serialize(const Manifest& m) {
    return json::write(m);
}

std::optional<std::string> safe_relative_path(std::string_view path) {
    if (path.empty() || path.size() > kMaxPathBytes) return std::nullopt;
    if (path.front() == '/') return std::nullopt;
    std::string cleaned;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const auto component = path.substr(0, slash);
        path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
        if (component.empty() || component == ".") continue;
        if (component == "..") return std::nullopt;
        if (component.find('\0') != std::string_view::npos ||
            component.find('\\') != std::string_view::npos) {
            return std::nullopt;
        }
        if (!cleaned.empty()) cleaned += '/';
        cleaned += component;
    }
    if (cleaned.empty()) return std::nullopt;
    return cleaned;
}

[[nodiscard]] std::expected<void, ManifestError> enforce_policy(const Manifest& m,
                                                                std::int64_t now_unix,
                                                                std::uint64_t highest_counter_seen,
                                                                std::string_view launcher_version) {
    const auto expiry = chrono_lite::parse_rfc3339(m.expires);
    if (!expiry) {
        return std::unexpected(ManifestError::malformed(fmt::format("bad expires: {}", m.expires)));
    }
    // Acceptable only while now < expiry: the expiry second itself is already too late.
    if (*expiry <= now_unix) return std::unexpected(ManifestError::expired(m.expires));
    // An equal counter passes, so the installed release can be re-checked and repaired.
    if (m.release_counter < highest_counter_seen) {
        return std::unexpected(
            ManifestError::stale_counter(m.release_counter, highest_counter_seen));
    }
    if (compare_versions(launcher_version, m.min_launcher_version) == std::strong_ordering::less) {
        return std::unexpected(
            ManifestError::launcher_too_old(m.min_launcher_version, std::string(launcher_version)));
    }
    return {};
}

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
    const auto left = version_numbers(a);
    const auto right = version_numbers(b);
    for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        const std::uint64_t x = i < left.size() ? left[i] : 0;
        const std::uint64_t y = i < right.size() ? right[i] : 0;
        if (x != y) return x <=> y;
    }
    return std::strong_ordering::equal;
}

}  // namespace manifest
