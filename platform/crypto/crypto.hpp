#pragma once

// SHA-256, hex, strict base64 and Ed25519 verification (and signing, for the release tools).
// All functions are thread-safe, and pure but for ed25519_new_seed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace crypto {

using Bytes = std::vector<std::uint8_t>;
using Digest = std::array<std::uint8_t, 32>;
using Digest512 = std::array<std::uint8_t, 64>;
using PublicKey = std::array<std::uint8_t, 32>;
using Seed = std::array<std::uint8_t, 32>;  // an Ed25519 private key (RFC 8032 "secret key")
using Signature = std::array<std::uint8_t, 64>;

// Incremental SHA-256. Copy is deleted; the state owns an OpenSSL context.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(std::span<const std::uint8_t> data);
    void update(std::string_view data);
    // Ends the computation; the object must not be updated afterwards.
    Digest finish();
    std::string finish_hex();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

std::string to_hex(std::span<const std::uint8_t> bytes);  // lowercase
std::string sha256_hex(std::span<const std::uint8_t> data);
std::string sha256_hex(std::string_view data);
// True for exactly 64 lowercase hex digits.
bool is_sha256_hex(std::string_view text);

// BLAKE2b with a 64-byte output (minisign's pre-hashed signatures).
Digest512 blake2b_512(std::span<const std::uint8_t> data);

// Standard base64 (RFC 4648 alphabet), canonical "=" padding required (length a multiple of 4),
// unused low bits of the last symbol zero. The error is the description of the first fault:
// "Invalid symbol {}, offset {}.", "Invalid input length: {}", "Invalid padding", or
// "Invalid last symbol {}, offset {}.".
[[nodiscard]] std::expected<Bytes, std::string> base64_decode(std::string_view text);
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// RFC 8032 decoding of a compressed Edwards25519 point (y < p, x recoverable, x = 0 with the sign
// bit set refused). Points of small order, the identity included, are accepted. The error
// describes why the bytes are not a point.
[[nodiscard]] std::expected<void, std::string> ed25519_check_point(
    std::span<const std::uint8_t, 32> key);

// Ordinary RFC 8032 Ed25519 verification (pure, no context): non-canonical S refused,
// small-order keys and R not refused.
bool ed25519_verify(std::span<const std::uint8_t, 32> public_key,
                    std::span<const std::uint8_t, 64> signature,
                    std::span<const std::uint8_t> message);

// Signing, for the release tools and test fixtures; the launcher itself only verifies.
PublicKey ed25519_public_key(std::span<const std::uint8_t, 32> seed);
Signature ed25519_sign(std::span<const std::uint8_t, 32> seed,
                       std::span<const std::uint8_t> message);
// A fresh seed from OpenSSL's private random generator; the error says it could not be drawn.
[[nodiscard]] std::expected<Seed, std::string> ed25519_new_seed();
// The seed of an unencrypted PEM private key, as written by
// "openssl genpkey -algorithm ed25519". The error says why the text is not such a key.
[[nodiscard]] std::expected<Seed, std::string> ed25519_seed_from_pem(std::string_view pem);
// The seed as the unencrypted PKCS#8 PEM text that "openssl genpkey -algorithm ed25519" writes.
std::string ed25519_seed_to_pem(std::span<const std::uint8_t, 32> seed);

}  // namespace crypto
