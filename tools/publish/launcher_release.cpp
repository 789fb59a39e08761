/*
 * Builds and writes a signed self-update release of the launcher. MinisignKey::parse takes the key
 * id, seed and public key from the decoded second line of a minisign secret-key file and checks
 * that the seed yields that public key. sign then uses the seed and key id. publish_launcher
 * drives the whole path: it checks the version, packs the executable into an in-memory gzip tar
 * and signs it with a trusted comment that names the version. It then writes the archive, its
 * .minisig and latest.json, in that order, under the platform folder. Each failure comes back as a
 * Result error whose text is meant for the user.
 */
#include "publish/launcher_release.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <ctime>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/crypto/crypto.hpp"
#include "platform/util/outside.hpp"
#include "platform/util/semver.hpp"

namespace publish {

namespace {

// This folder is used both under the output root on disk and in the archive URL, so the published
// path and the URL path always match.
constexpr std::string_view kPlatformDir = "launcher/linux/x86_64";

// Reads in 64 KiB chunks until fread returns 0. A read error at any point, not only at open, gives
// the same "cannot read" message. An empty file gives an empty string.
[[nodiscard]] Result<std::string> read_all(const fs::path& file) {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (f == nullptr) return std::unexpected(fmt::format("cannot read {}", file.string()));
    std::string bytes;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return std::unexpected(fmt::format("cannot read {}", file.string()));
    return bytes;
}

// "wb" truncates an existing file. fclose is checked as well as fwrite because buffered bytes are
// flushed there, and a failed flush would otherwise pass as a written file.
[[nodiscard]] Status write_all(const fs::path& file, std::string_view bytes) {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (f == nullptr) return std::unexpected(fmt::format("cannot write {}", file.string()));
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !ok)
        return std::unexpected(fmt::format("cannot write {}", file.string()));
    return {};
}

// Formats Unix seconds as UTC. For example, 86400 gives "1970-01-02T00:00:00Z". The 32-byte buffer
// holds the 20 characters plus the terminator.
std::string rfc3339(std::int64_t timestamp) {
    std::time_t t = static_cast<std::time_t>(timestamp);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

}  // namespace

[[nodiscard]] Result<MinisignKey> MinisignKey::parse(std::string_view file_text) {
    // "untrusted comment: ..." then the key line.
    std::size_t newline = file_text.find('\n');
    if (newline == std::string_view::npos) {
        return std::unexpected(std::string("not a minisign secret-key file"));
    }
    // The key line is everything after the first newline up to the next one. A trailing CR is
    // trimmed so a file with CRLF endings still decodes.
    std::string_view line = file_text.substr(newline + 1);
    line = line.substr(0, line.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto bytes = crypto::base64_decode(line);
    // Text that is not base64, or that decodes to any length other than 158 bytes, is reported as
    // not a key file.
    if (!bytes || bytes->size() != 158) {
        return std::unexpected(std::string("not a minisign secret-key file"));
    }
    const auto& b = *bytes;
    // Bytes 0–1 must be "Ed" and bytes 4–5 "B2". Bytes 2–3 are tested next, and any nonzero value
    // there is treated as a password-protected key.
    if (b[0] != 'E' || b[1] != 'd' || b[4] != 'B' || b[5] != '2') {
        return std::unexpected(std::string("not a minisign Ed25519 secret key"));
    }
    if (b[2] != 0 || b[3] != 0) {
        return std::unexpected(std::string(
            "the minisign secret key is password-protected; make one without (minisign -G -W)"));
    }
    // The key id is read from bytes 54–61, the seed from 62–93 and the public key from 94–125.
    // These fixed offsets stay in range because the size was checked as exactly 158.
    MinisignKey key;
    std::copy_n(b.begin() + 54, 8, key.key_id_.begin());
    std::copy_n(b.begin() + 62, 32, key.seed_.begin());
    std::copy_n(b.begin() + 94, 32, key.public_key_.begin());
    // Deriving the public key from the seed and comparing it with the stored one rejects a file
    // whose fields do not belong together, before anything is signed with it.
    if (crypto::ed25519_public_key(key.seed_) != key.public_key_) {
        return std::unexpected(std::string("the minisign secret key is damaged"));
    }
    return key;
}

[[nodiscard]] Result<MinisignKey> MinisignKey::load(const fs::path& file) {
    // read_all's message already names the file. Only parse errors get the path prefixed, as in
    // "updater.key: not a minisign secret-key file".
    auto text = TRY(read_all(file));
    auto key = parse(text);
    if (!key) return std::unexpected(fmt::format("{}: {}", file.string(), key.error()));
    return key;
}

std::string MinisignKey::public_key_file() const {
    // The public-key line is "Ed", the 8-byte key id and the 32-byte public key, encoded together
    // as base64.
    std::vector<std::uint8_t> line = {'E', 'd'};
    line.insert(line.end(), key_id_.begin(), key_id_.end());
    line.insert(line.end(), public_key_.begin(), public_key_.end());
    // The key id as the minisign tool prints it: the little-endian number in hexadecimal, with
    // no leading zeros.
    std::uint64_t id = 0;
    // Walking the id bytes from last to first makes the first byte the lowest. For example, id
    // bytes 01 02 00 00 00 00 00 00 give 0x201, printed "201".
    for (auto it = key_id_.rbegin(); it != key_id_.rend(); ++it) id = id << 8 | *it;
    return fmt::format("untrusted comment: minisign public key {:X}\n{}\n", id,
                       crypto::base64_encode(line));
}

std::string MinisignKey::sign(std::string_view data, std::string_view trusted_comment) const {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    // The data itself is not signed; its BLAKE2b-512 digest is. That is the pre-hashed form,
    // marked by the "ED" prefix below, where the public-key line uses "Ed".
    const crypto::Digest512 digest = crypto::blake2b_512({bytes, data.size()});
    const crypto::Signature signature = crypto::ed25519_sign(seed_, digest);
    std::vector<std::uint8_t> line = {'E', 'D'};
    line.insert(line.end(), key_id_.begin(), key_id_.end());
    line.insert(line.end(), signature.begin(), signature.end());
    // The global signature covers the first signature followed by the trusted comment's bytes. The
    // comment therefore cannot be changed without breaking this signature.
    std::vector<std::uint8_t> global(signature.begin(), signature.end());
    global.insert(global.end(), trusted_comment.begin(), trusted_comment.end());
    const crypto::Signature global_signature = crypto::ed25519_sign(seed_, global);
    return fmt::format(
        "untrusted comment: signature from minisign secret key\n{}\ntrusted comment: {}\n{}\n",
        crypto::base64_encode(line), trusted_comment, crypto::base64_encode(global_signature));
}

std::string launcher_trusted_comment(std::int64_t timestamp, std::string_view file_name,
                                     std::string_view version) {
    // The fields are tab-separated, and "hashed" carries no value. For example, timestamp
    // 1700000000, file "x.tar.gz" and version 0.6.6 give
    // "timestamp:1700000000\tfile:x.tar.gz\thashed\tversion:0.6.6".
    return fmt::format("timestamp:{}\tfile:{}\thashed\tversion:{}", timestamp, file_name, version);
}

[[nodiscard]] Result<std::string> launcher_archive(std::string_view executable) {
    // Writer and Entry free their libarchive objects on every return, including the early error
    // returns.
    struct Writer {
        archive* a = archive_write_new();
        ~Writer() { archive_write_free(a); }
    } writer;
    struct Entry {
        archive_entry* e = archive_entry_new();
        ~Entry() { archive_entry_free(e); }
    } entry;
    if (writer.a == nullptr || entry.e == nullptr) {
        return std::unexpected(std::string("out of memory"));
    }
    // The whole archive must fit this buffer: the executable's size, plus an eighth of it, plus 64
    // KiB. For an 8 MiB executable that is 9 MiB + 64 KiB. used receives the number of bytes
    // actually written.
    std::vector<char> out(executable.size() + executable.size() / 8 + (1 << 16));
    std::size_t used = 0;
    // archive_error_string reports the last error on writer.a, so failed() is called right after
    // the call that failed.
    auto failed = [&] {
        return std::unexpected(
            fmt::format("cannot make the launcher archive: {}", archive_error_string(writer.a)));
    };
    if (archive_write_add_filter_gzip(writer.a) != ARCHIVE_OK ||
        archive_write_set_format_ustar(writer.a) != ARCHIVE_OK ||
        archive_write_open_memory(writer.a, out.data(), out.size(), &used) != ARCHIVE_OK) {
        return failed();
    }
    // The entry's name, type, mode and size are all set before the header is written. The size
    // tells the tar writer how many data bytes follow.
    archive_entry_set_pathname(entry.e, "zorvane-launcher");
    archive_entry_set_filetype(entry.e, AE_IFREG);
    archive_entry_set_perm(entry.e, 0755);
    archive_entry_set_size(entry.e, static_cast<la_int64_t>(executable.size()));
    if (archive_write_header(writer.a, entry.e) != ARCHIVE_OK ||
        archive_write_data(writer.a, executable.data(), executable.size()) !=
            static_cast<la_ssize_t>(executable.size()) ||
        archive_write_close(writer.a) != ARCHIVE_OK) {
        return failed();
    }
    // archive_write_close flushes the gzip trailer into the buffer, so used is only final after
    // it. The result copies exactly used bytes.
    return std::string(out.data(), used);
}

[[nodiscard]] Result<PublishedLauncher> publish_launcher(const LauncherRelease& release,
                                                         const MinisignKey& key) {
    if (release.version.empty() || release.base_url.empty()) {
        return std::unexpected(std::string("a launcher release needs a version and a base URL"));
    }
    // The launcher's own reader: a version it refuses would fail every launcher's check, and
    // only such a version is safe in the archive's file name.
    if (!util::parse_semver(release.version)) {
        return std::unexpected(fmt::format(
            "the launcher version {} is not a semantic version (MAJOR.MINOR.PATCH, as in 0.6.6)",
            util::quote_text(release.version)));
    }
    // The archive is built and signed in memory first, so a failure up to this point leaves
    // nothing written.
    auto executable = TRY(read_all(release.executable));
    PublishedLauncher published;
    published.archive = TRY(launcher_archive(executable));
    // For version 0.6.6 this is "zorvane-launcher-0.6.6.tar.gz". The same name is the trusted
    // comment's file field, the file on disk and the last part of the URL.
    const std::string archive_name = fmt::format("zorvane-launcher-{}.tar.gz", release.version);
    published.signature =
        key.sign(published.archive,
                 launcher_trusted_comment(release.timestamp, archive_name, release.version));

    const fs::path dir = release.out / kPlatformDir;
    std::error_code error;
    // create_directories succeeds when the folder already exists. Files of the same version that
    // are already there are overwritten.
    fs::create_directories(dir, error);
    if (error) return std::unexpected(fmt::format("cannot create {}", dir.string()));
    published.archive_path = dir / archive_name;
    published.document_path = dir / "latest.json";
    // Writing the archive, then the signature, then the document means latest.json only ever
    // points at an archive that is already written.
    TRY(write_all(published.archive_path, published.archive));
    TRY(write_all(fs::path(published.archive_path.string() + ".minisig"), published.signature));

    std::string base = release.base_url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    // ordered_json keeps insertion order, so the fields appear as version, notes, pub_date,
    // platforms.
    nlohmann::ordered_json document;
    document["version"] = release.version;
    if (release.notes) document["notes"] = *release.notes;
    document["pub_date"] = rfc3339(release.timestamp);
    document["platforms"]["linux-x86_64"] = {
        {"url", fmt::format("{}/{}/{}", base, kPlatformDir, archive_name)},
        {"signature", crypto::base64_encode(published.signature)}};
    // The document is indented by two spaces and ends with a newline.
    published.document = document.dump(2) + "\n";
    TRY(write_all(published.document_path, published.document));
    return published;
}

}  // namespace publish
