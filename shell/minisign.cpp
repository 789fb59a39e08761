/*
 * Parses minisign public-key and signature files into fixed-size byte arrays and checks signatures
 * with them. Both parsers split the text with lines_of and decode each base64 line with
 * decode_line at an exact length. They then read the two-byte algorithm tag, the eight-byte key id
 * and the key or signature from fixed offsets. verify compares key ids first, then checks the
 * signature over the data or over its BLAKE2b-512 digest, and last checks the global signature
 * through verify_trusted_comment, so a signature passes only when all three hold.
 */
#include "shell/minisign.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "platform/crypto/crypto.hpp"

namespace shell::minisign {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The file's lines without their line ends ("\n" or "\r\n"); a last empty line is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        // A text ending in "\n" leaves nothing after this step, which ends the loop: "a\r\nb\n"
        // gives "a" and "b", while a blank line in the middle stays as an empty line.
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Decodes one base64 line and insists on the exact length, so callers can copy from fixed offsets
// with no further bounds checks.
[[nodiscard]] Result<crypto::Bytes> decode_line(std::string_view line, std::size_t size,
                                                std::string_view what) {
    auto bytes = crypto::base64_decode(line);
    if (!bytes)
        return std::unexpected(fmt::format("the {} is not base64: {}", what, bytes.error()));
    if (bytes->size() != size) {
        return std::unexpected(
            fmt::format("the {} has {} bytes, not {}", what, bytes->size(), size));
    }
    return bytes;
}

}  // namespace

std::string key_id_text(const KeyId& id) {
    std::string text;
    // Walks the bytes from the last: the id {0x01, 0x02, ..., 0x08} prints as "0807060504030201".
    for (auto it = id.rbegin(); it != id.rend(); ++it) text += fmt::format("{:02X}", *it);
    return text;
}

[[nodiscard]] Result<PublicKey> parse_public_key(std::string_view file_text) {
    auto lines = lines_of(file_text);
    // Only a two-line text whose first line is the untrusted comment loses that line; a bare key
    // line stays the single line, and any other shape fails below.
    if (lines.size() == 2 && lines[0].starts_with(kUntrusted)) lines.erase(lines.begin());
    if (lines.size() != 1) {
        return std::unexpected(std::string(
            "the public key is not a minisign public-key file (a comment line and a key line)"));
    }
    // 42 bytes: the two-byte tag, the eight-byte key id at offset 2 and the 32-byte key at offset
    // 10.
    auto bytes = TRY(decode_line(lines[0], 42, "public key"));
    if (bytes[0] != 'E' || bytes[1] != 'd') {
        return std::unexpected(std::string("the public key is not a minisign Ed25519 key"));
    }
    PublicKey key;
    std::copy_n(bytes.begin() + 2, 8, key.key_id.begin());
    std::copy_n(bytes.begin() + 10, 32, key.key.begin());
    return key;
}

[[nodiscard]] Result<Signature> parse_signature(std::string_view file_text) {
    auto lines = lines_of(file_text);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
        return std::unexpected(std::string(
            "the signature is not a minisign signature file (untrusted comment, signature, "
            "trusted comment, global signature)"));
    }
    // 74 bytes: the tag, the key id at offset 2 and the 64-byte signature at offset 10.
    auto bytes = TRY(decode_line(lines[1], 74, "signature"));
    Signature signature;
    // The tag picks the form: "ED" sets prehashed, "Ed" leaves it false, and any other pair is
    // refused.
    if (bytes[0] == 'E' && bytes[1] == 'D') {
        signature.prehashed = true;
    } else if (!(bytes[0] == 'E' && bytes[1] == 'd')) {
        return std::unexpected(std::string("the signature uses an unknown algorithm"));
    }
    std::copy_n(bytes.begin() + 2, 8, signature.key_id.begin());
    std::copy_n(bytes.begin() + 10, 64, signature.signature.begin());
    signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    auto global = TRY(decode_line(lines[3], 64, "global signature"));
    std::copy_n(global.begin(), 64, signature.global_signature.begin());
    return signature;
}

[[nodiscard]] Status check_key_id(const PublicKey& key, const Signature& signature) {
    if (signature.key_id != key.key_id) {
        return std::unexpected(fmt::format(
            "the signature was made with another key (key id {}, the configured key is {})",
            key_id_text(signature.key_id), key_id_text(key.key_id)));
    }
    return {};
}

[[nodiscard]] Status verify_trusted_comment(const PublicKey& key, const Signature& signature) {
    TRY(check_key_id(key, signature));
    // The global signature covers the signature and the comment, so that neither can be swapped
    // between signatures.
    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (!crypto::ed25519_verify(key.key, signature.global_signature, global)) {
        return std::unexpected(
            std::string("the signature's trusted comment does not verify for this public key"));
    }
    return {};
}

[[nodiscard]] Status verify(const PublicKey& key, const Signature& signature,
                            std::span<const std::uint8_t> data) {
    TRY(check_key_id(key, signature));
    bool valid = false;
    // The pre-hashed form signs the 64-byte BLAKE2b-512 digest of the data, so only the digest
    // goes to ed25519_verify; the legacy form signs the data itself.
    if (signature.prehashed) {
        const crypto::Digest512 digest = crypto::blake2b_512(data);
        valid = crypto::ed25519_verify(key.key, signature.signature, digest);
    } else {
        valid = crypto::ed25519_verify(key.key, signature.signature, data);
    }
    if (!valid) {
        return std::unexpected(
            std::string("the signature does not match the downloaded bytes for this public key"));
    }
    // The data signature is checked before the trusted comment, so a mismatch over the bytes is
    // the error reported even when the comment would fail too.
    return verify_trusted_comment(key, signature);
}

}  // namespace shell::minisign
