#pragma once

// Launcher releases for the self-update endpoint, under an output folder:
//   launcher/linux/x86_64/latest.json                          the release document
//   launcher/linux/x86_64/zorvane-launcher-<version>.tar.gz    the archive: one regular file
//                                                              "zorvane-launcher", mode 0755
//   launcher/linux/x86_64/zorvane-launcher-<version>.tar.gz.minisig   its minisign signature
//
// The document: {"version", "notes" (when given), "pub_date" (RFC 3339, UTC), "platforms":
// {"linux-x86_64": {"url", "signature"}}}, "signature" being the base64 text of the signature
// file. Signatures are minisign's pre-hashed form, made with an unencrypted minisign secret key
// ("minisign -G -W"). The document is not signed, so the version is: the signature's trusted
// comment holds tab-separated "key:value" fields, minisign's own "timestamp:" and "file:" and
// "version:<the launcher version>", and the launcher installs only an archive whose signed
// version is the offered one (signing by hand: zorvane-publish --help).

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/util/result.hpp"

namespace publish {

namespace fs = std::filesystem;

// A minisign secret key as the minisign tool writes it without a password.
class MinisignKey {
public:
    [[nodiscard]] static Result<MinisignKey> parse(std::string_view file_text);
    [[nodiscard]] static Result<MinisignKey> load(const fs::path& file);

    // The public-key file text, as "minisign -G" writes it beside the secret key.
    std::string public_key_file() const;
    // A signature file over `data`, pre-hashed, with this trusted comment (one line).
    std::string sign(std::string_view data, std::string_view trusted_comment) const;

private:
    MinisignKey() = default;
    std::array<std::uint8_t, 8> key_id_{};
    std::array<std::uint8_t, 32> seed_{};
    std::array<std::uint8_t, 32> public_key_{};
};

// The trusted comment of a launcher release: minisign's default fields and the version.
std::string launcher_trusted_comment(std::int64_t timestamp, std::string_view file_name,
                                     std::string_view version);

// A gzip-compressed tar holding `executable` as the regular file "zorvane-launcher", 0755.
[[nodiscard]] Result<std::string> launcher_archive(std::string_view executable);

struct LauncherRelease {
    fs::path out{};
    fs::path executable{};
    std::string version{};
    std::string base_url{};  // the release host's origin; the archive URL is below it
    std::optional<std::string> notes{};
    std::int64_t timestamp = 0;  // Unix seconds: pub_date and the signature's trusted comment
};

struct PublishedLauncher {
    fs::path document_path;
    fs::path archive_path;
    std::string document;
    std::string archive;
    std::string signature;  // the signature file's text
};

// Writes the archive, its signature, then the document (a reader never meets a document whose
// archive is not there yet). A version that the launcher would not read as a semantic version is
// refused before anything is written.
[[nodiscard]] Result<PublishedLauncher> publish_launcher(const LauncherRelease& release,
                                                         const MinisignKey& key);

}  // namespace publish
