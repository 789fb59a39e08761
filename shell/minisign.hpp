#pragma once

// minisign public keys and signatures, as the minisign tool writes them, and the verification of
// a signature over a file's exact bytes: the legacy form ("Ed", the signature over the bytes) and
// the pre-hashed form ("ED", over their BLAKE2b-512), the key id, and the global signature over
// the signature and its trusted comment. Pure functions, safe on any thread.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/util/result.hpp"

namespace shell::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = false;  // "ED"; "Ed" is the legacy form
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// The key id as minisign prints it: 16 upper-case hex digits of the little-endian number.
std::string key_id_text(const KeyId& id);

// The text of a public-key file ("untrusted comment: ..." then the key line); the bare key line
// alone is taken too.
[[nodiscard]] Result<PublicKey> parse_public_key(std::string_view file_text);
// The text of a signature file: untrusted comment, signature line, trusted comment, global
// signature line.
[[nodiscard]] Result<Signature> parse_signature(std::string_view file_text);

// Holds when `signature` names `key`'s key id; known before the signed bytes are.
[[nodiscard]] Status check_key_id(const PublicKey& key, const Signature& signature);

// Holds when `signature` names `key`'s key id and its global signature verifies its trusted
// comment; known before the signed bytes are.
[[nodiscard]] Status verify_trusted_comment(const PublicKey& key, const Signature& signature);

// Checks `signature` over `data` against `key`, its trusted comment included. The error names
// what did not hold.
[[nodiscard]] Status verify(const PublicKey& key, const Signature& signature,
                            std::span<const std::uint8_t> data);

}  // namespace shell::minisign
