#pragma once

// The self-update service: reads the launcher's release document from the endpoint, compares
// the offered version with the running one, downloads the archive, verifies its minisign
// signature against the configured public key, and replaces the launcher's executable with the
// one in the archive. It implements the command layer's lib::LauncherUpdater.
//
// The Linux bundle is the executable itself: the archive (gzip-compressed tar) holds a regular
// file "zorvane-launcher" at its top level; it is written to a new file beside the executable
// and renamed over it. No privilege is ever asked for.
//
// The release document is not signed, so the offered version is tied to the signed bytes
// through the signature's trusted comment ("version:<offered>" among its tab-separated fields);
// and only a program this machine can run replaces the one that runs.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/util/result.hpp"
#include "shell/context.hpp"
#include "src/lib/app.hpp"

namespace shell::updater {

inline constexpr std::string_view kTarget = "linux";
inline constexpr std::string_view kArch = "x86_64";
// Linux has no bundle types: only the plain platform key is looked up.
inline constexpr std::string_view kBundleType = "";
inline constexpr std::string_view kExecutableName = "zorvane-launcher";

inline constexpr std::size_t kMaxDocumentBytes = 1 << 20;
inline constexpr std::size_t kMaxArchiveBytes = std::size_t{256} << 20;
inline constexpr std::size_t kMaxUnpackedBytes = std::size_t{256} << 20;

// Whether an install keeps the replaced executable beside the new one until the new image
// runs: a host that execs the new launcher keeps it, to start it again when that exec fails.
enum class PreviousLauncher { discard, keep };

// What a client is built from.
struct Settings {
    std::string
        endpoint;        // URL template: {{target}}, {{arch}}, {{current_version}}, {{bundle_type}}
    std::string pubkey;  // base64 of a minisign public-key file
    std::string current_version;          // the running launcher's
    std::chrono::milliseconds timeout{};  // total deadline of each request, body included
    std::string user_agent;
    std::filesystem::path executable;  // the file an install replaces
    PreviousLauncher previous = PreviousLauncher::discard;
};

// The settings of a host's client, for the window and the headless runner alike: the first
// endpoint and the key of the host's updater block, the running launcher's version and the
// executable an install replaces.
Settings host_settings(const UpdaterSettings& block, std::string current_version,
                       std::filesystem::path executable, std::chrono::milliseconds timeout,
                       PreviousLauncher previous);

// True for an RFC 3339 date-time ("2026-03-01T12:00:00Z", fractions and offsets allowed).
bool is_rfc3339(std::string_view text);

// The endpoint template with {{target}}, {{arch}}, {{current_version}} and {{bundle_type}}
// filled.
std::string endpoint_url(std::string_view templ, std::string_view current_version);

// Holds when the verified trusted comment names exactly the offered version: split at tabs,
// exactly one field begins with "version:" and the rest of it is `offered`, byte for byte.
[[nodiscard]] Status signed_version_matches(std::string_view trusted_comment,
                                            std::string_view offered);

// The new executable's bytes from a verified archive, or why the archive is refused.
[[nodiscard]] Result<std::string> executable_from_archive(std::string_view archive);

// Holds for a program this machine runs: a 64-bit little-endian x86-64 ELF executable or shared
// object, or a script beginning with "#!". The error names what was found.
[[nodiscard]] Status runnable_here(std::string_view executable);

// The hard link to the replaced executable that an install keeps until the new image runs, and
// the temporaries of an install, beside `target`.
std::filesystem::path previous_copy(const std::filesystem::path& target);
bool is_install_temporary(const std::filesystem::path& target, const std::filesystem::path& file);

// Removes a kept previous copy and the temporaries that a killed install left beside `target`;
// the files removed.
std::vector<std::filesystem::path> remove_leftovers(const std::filesystem::path& target);

// Writes `executable` to a new file beside `target` and renames it over `target`; with
// PreviousLauncher::keep, `target` is first hard-linked to previous_copy(target), so that the
// path never names no file and the replaced launcher can be put back.
[[nodiscard]] Status replace_executable(const std::filesystem::path& target,
                                        std::string_view executable,
                                        PreviousLauncher previous = PreviousLauncher::discard);

// A client; the error says why none can be made (no endpoint, an unreadable public key).
[[nodiscard]] Result<std::unique_ptr<lib::LauncherUpdater>> make_client(Settings settings);

}  // namespace shell::updater
