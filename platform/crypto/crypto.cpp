/*
 * Wraps OpenSSL for SHA-256 and BLAKE2b digests, lowercase hex, strict base64, and for Ed25519
 * point checks, verification, signing and PEM seed handling. OpenSSL objects are held in
 * unique_ptr aliases with small deleters, so every return path frees them. Allocation failures go
 * through need and abort the process, so only faults in the caller's input come back as
 * std::expected errors. Sha256 keeps one digest context behind Impl: callers update it any number
 * of times, then call finish or finish_hex once. ed25519_verify runs scalar_below_group_order and
 * ed25519_check_point before OpenSSL sees the key, and each signing function rebuilds the private
 * key from the 32-byte seed on every call.
 */
#include "platform/crypto/crypto.hpp"

#include <fmt/format.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

namespace crypto {

namespace {

// OpenSSL fails these calls only when it cannot allocate; there is no sensible way on.
[[noreturn]] void out_of_memory(const char* what) {
    // Names the failing OpenSSL call on stderr before std::abort, which ends the process without
    // unwinding, so no destructor runs.
    std::fprintf(stderr, "crypto: %s failed\n", what);
    std::abort();
}

// Any false result aborts the process. Input that may fairly be rejected must be checked with a
// plain if instead, as ed25519_verify and ed25519_seed_from_pem do.
void need(bool ok, const char* what) {
    if (!ok) out_of_memory(what);
}

// These deleters let the unique_ptr aliases below free each OpenSSL object on every path, early
// std::unexpected returns included.
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BnFree {
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};
struct BnCtxFree {
    void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

// OpenSSL may refuse a null pointer even with a zero length.
const unsigned char* data_or_empty(std::span<const std::uint8_t> bytes) {
    // Static, so the pointer is still valid after the function returns; only the address matters,
    // because the length passed with it is zero.
    static const unsigned char kEmpty = 0;
    return bytes.empty() ? &kEmpty : bytes.data();
}

// Index i holds the symbol for the 6-bit value i; base64_encode indexes it directly, and
// make_decode_table inverts it.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Built at compile time. All 256 byte values get an entry, and every byte outside the alphabet,
// '=' included, stays -1, so a negative entry marks a byte the decoder must refuse. For example,
// 'A' maps to 0 and '/' to 63.
constexpr std::array<std::int8_t, 256> make_decode_table() {
    std::array<std::int8_t, 256> table{};
    for (auto& v : table) v = -1;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}
constexpr auto kDecode = make_decode_table();

// The group order L = 2^252 + 27742317777372353535851937790883648493, little-endian.
constexpr std::array<std::uint8_t, 32> kGroupOrder = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// Compares both values as little-endian numbers, starting from the most significant byte (index
// 31); the first byte that differs decides. A value equal to L falls through to false, so a
// signature whose S is L or above is refused.
bool scalar_below_group_order(std::span<const std::uint8_t, 32> s) {
    for (std::size_t i = 32; i-- > 0;) {
        if (s[i] != kGroupOrder[i]) return s[i] < kGroupOrder[i];
    }
    return false;  // equal to L
}

Bn new_bn() {
    Bn bn(BN_new());
    need(bn != nullptr, "BN_new");
    return bn;
}

// Like new_bn, this aborts rather than return null, so the callers never test the result.
Bn bn_word(BN_ULONG w) {
    Bn bn = new_bn();
    need(BN_set_word(bn.get(), w) == 1, "BN_set_word");
    return bn;
}

// Shared by ed25519_public_key, ed25519_sign and ed25519_seed_to_pem; a null key is treated as
// fatal through need.
Pkey ed25519_private_key(std::span<const std::uint8_t, 32> seed) {
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
    need(key != nullptr, "EVP_PKEY_new_raw_private_key");
    return key;
}

}  // namespace

// --- SHA-256 ---

struct Sha256::Impl {
    // The running digest state. Because it sits behind impl_, a move only passes the pointer
    // along; a moved-from Sha256 has a null impl_ and must not be used.
    MdCtx ctx;
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
    impl_->ctx.reset(EVP_MD_CTX_new());
    need(impl_->ctx != nullptr, "EVP_MD_CTX_new");
    // The context is initialised here, so update may be called at once.
    need(EVP_DigestInit_ex(impl_->ctx.get(), EVP_sha256(), nullptr) == 1, "EVP_DigestInit_ex");
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> data) {
    // An empty update leaves the digest unchanged, so it is skipped and no possibly-null pointer
    // reaches OpenSSL.
    if (data.empty()) return;
    need(EVP_DigestUpdate(impl_->ctx.get(), data.data(), data.size()) == 1, "EVP_DigestUpdate");
}

void Sha256::update(std::string_view data) {
    update(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

// The length check makes sure OpenSSL filled all 32 bytes of the Digest.
Digest Sha256::finish() {
    Digest digest{};
    unsigned int length = 0;
    need(EVP_DigestFinal_ex(impl_->ctx.get(), digest.data(), &length) == 1 &&
             length == digest.size(),
         "EVP_DigestFinal_ex");
    return digest;
}

std::string Sha256::finish_hex() {
    return to_hex(finish());
}

// Writes two characters per byte, high nibble first: 0xAB becomes "ab". Empty input gives an empty
// string.
std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0f]);
    }
    return out;
}

std::string sha256_hex(std::span<const std::uint8_t> data) {
    Sha256 sha;
    sha.update(data);
    return sha.finish_hex();
}

std::string sha256_hex(std::string_view data) {
    Sha256 sha;
    sha.update(data);
    return sha.finish_hex();
}

// Uppercase digits are refused, so only text in to_hex's form passes.
bool is_sha256_hex(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// A one-shot digest; data_or_empty covers an empty message.
Digest512 blake2b_512(std::span<const std::uint8_t> data) {
    Digest512 digest{};
    unsigned int length = 0;
    need(EVP_Digest(data_or_empty(data), data.size(), digest.data(), &length, EVP_blake2b512(),
                    nullptr) == 1 &&
             length == digest.size(),
         "EVP_Digest");
    return digest;
}

// --- base64 ---

[[nodiscard]] std::expected<Bytes, std::string> base64_decode(std::string_view text) {
    const std::size_t n = text.size();
    // Symbols are checked before the length, so text that has both a bad symbol and a bad length
    // reports the bad symbol at its offset, in the order the header lists.
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c != '=' && kDecode[c] < 0)
            return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", c, i));
    }
    if (n % 4 != 0) return std::unexpected(fmt::format("Invalid input length: {}", n));

    // Padding is one or two "=" closing the text, and nowhere else.
    std::size_t data_len = n;
    while (data_len > 0 && text[data_len - 1] == '=') --data_len;
    // pad counts the trailing '=' characters. "QQ==" gives data_len 2 and pad 2. "Q=Q=" strips one
    // '=', then finds another inside the data and is refused; "====" gives pad 4 and is refused.
    const std::size_t pad = n - data_len;
    if (pad > 2 || text.substr(0, data_len).find('=') != std::string_view::npos) {
        return std::unexpected(std::string("Invalid padding"));
    }

    // The symbol before the padding carries bits that fall outside the last byte; they must be
    // zero, or two texts would decode to the same bytes.
    if (pad > 0) {
        const std::size_t last = data_len - 1;
        const auto c = static_cast<unsigned char>(text[last]);
        // With pad 2, only the top 2 of the last symbol's 6 bits belong to a byte, leaving 4
        // unused bits; with pad 1, 2 bits are unused. "QQ==" passes ('Q' is 16, low 4 bits zero),
        // while "QR==" fails ('R' is 17).
        const int unused_mask = pad == 2 ? 0x0f : 0x03;
        if ((kDecode[c] & unused_mask) != 0) {
            return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.", c, last));
        }
    }

    // Each symbol shifts 6 bits into acc; once 8 or more are held, the top 8 become a byte and are
    // masked off, so acc stays small. "TWFu" (19, 22, 5, 46) yields 'M', 'a', 'n'. Bits left over
    // after the last byte are the unused ones checked above, and they are dropped.
    Bytes out;
    out.reserve(n / 4 * 3);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < data_len; ++i) {
        acc = (acc << 6) | static_cast<std::uint32_t>(kDecode[static_cast<unsigned char>(text[i])]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
            acc &= (1u << bits) - 1;
        }
    }
    return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    // The reservation is the exact output length, ceil(size / 3) * 4; for example, 5 bytes give 8
    // characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Each full group of three bytes forms a 24-bit v, which splits into four 6-bit alphabet
    // indices.
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    // Missing bytes count as zero, so the unused low bits are zero, as base64_decode requires. One
    // byte 'A' becomes "QQ==", and two bytes become three symbols and "=".
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.append("==");
    } else if (rest == 2) {
        const std::uint32_t v =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

std::string base64_encode(std::string_view bytes) {
    return base64_encode(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// --- Ed25519 ---

// RFC 8032 section 5.1.3. OpenSSL takes any 32 bytes as a public key, so the decoding is done
// here over p = 2^255 - 19 with d = -121665 / 121666.
[[nodiscard]] std::expected<void, std::string> ed25519_check_point(
    std::span<const std::uint8_t, 32> key) {
    // The encoding is y in the low 255 bits, little-endian, with the sign of x in the top bit. A
    // copy is taken so the bit can be cleared without touching the caller's key.
    std::array<std::uint8_t, 32> y_bytes;
    std::copy(key.begin(), key.end(), y_bytes.begin());
    const bool x_sign = (y_bytes[31] & 0x80) != 0;
    y_bytes[31] &= 0x7f;

    BnCtx ctx(BN_CTX_new());
    need(ctx != nullptr, "BN_CTX_new");
    BN_CTX* c = ctx.get();

    // p is built as 2^255, then 19 is subtracted.
    Bn p = new_bn();
    need(BN_set_bit(p.get(), 255) == 1, "BN_set_bit");
    need(BN_sub_word(p.get(), 19) == 1, "BN_sub_word");

    Bn y(BN_lebin2bn(y_bytes.data(), static_cast<int>(y_bytes.size()), nullptr));
    need(y != nullptr, "BN_lebin2bn");
    // y at or above p would be a second, non-canonical encoding of a smaller y, so it is refused.
    if (BN_cmp(y.get(), p.get()) >= 0) {
        return std::unexpected(std::string("y coordinate is not below the field prime"));
    }

    // d is computed as p - (121665 * inverse(121666)) mod p.
    Bn d = new_bn();
    Bn inv = new_bn();
    Bn w = bn_word(121666);
    need(BN_mod_inverse(inv.get(), w.get(), p.get(), c) != nullptr, "BN_mod_inverse");
    w = bn_word(121665);
    need(BN_mod_mul(d.get(), w.get(), inv.get(), p.get(), c) == 1, "BN_mod_mul");
    need(BN_sub(d.get(), p.get(), d.get()) == 1, "BN_sub");

    // x^2 = u / v with u = y^2 - 1, v = d y^2 + 1 (v is never 0: d is not a square).
    Bn one = bn_word(1);
    Bn y2 = new_bn(), u = new_bn(), v = new_bn();
    need(BN_mod_sqr(y2.get(), y.get(), p.get(), c) == 1, "BN_mod_sqr");
    need(BN_mod_sub(u.get(), y2.get(), one.get(), p.get(), c) == 1, "BN_mod_sub");
    need(BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), c) == 1, "BN_mod_mul");
    need(BN_mod_add(v.get(), v.get(), one.get(), p.get(), c) == 1, "BN_mod_add");

    // Candidate root x = u v^3 (u v^7)^((p-5)/8).
    Bn v3 = new_bn(), v7 = new_bn(), t = new_bn(), x = new_bn(), e = new_bn();
    // The exponent (p - 5) / 8 is derived from p by subtracting 5 and shifting right by 3.
    Bn three = bn_word(3), seven = bn_word(7);
    need(BN_mod_exp(v3.get(), v.get(), three.get(), p.get(), c) == 1, "BN_mod_exp");
    need(BN_mod_exp(v7.get(), v.get(), seven.get(), p.get(), c) == 1, "BN_mod_exp");
    need(BN_mod_mul(t.get(), u.get(), v7.get(), p.get(), c) == 1, "BN_mod_mul");
    need(BN_copy(e.get(), p.get()) != nullptr, "BN_copy");
    need(BN_sub_word(e.get(), 5) == 1 && BN_rshift(e.get(), e.get(), 3) == 1, "BN_rshift");
    need(BN_mod_exp(t.get(), t.get(), e.get(), p.get(), c) == 1, "BN_mod_exp");
    need(BN_mod_mul(x.get(), u.get(), v3.get(), p.get(), c) == 1, "BN_mod_mul");
    need(BN_mod_mul(x.get(), x.get(), t.get(), p.get(), c) == 1, "BN_mod_mul");

    // v x^2 is u when x is a root, -u when x * sqrt(-1) is one, anything else when none exists.
    Bn vx2 = new_bn(), neg_u = new_bn();
    need(BN_mod_sqr(vx2.get(), x.get(), p.get(), c) == 1, "BN_mod_sqr");
    need(BN_mod_mul(vx2.get(), vx2.get(), v.get(), p.get(), c) == 1, "BN_mod_mul");
    need(BN_mod_sub(neg_u.get(), p.get(), u.get(), p.get(), c) == 1, "BN_mod_sub");
    // Only whether a root exists matters: x is neither returned nor multiplied by sqrt(-1), and
    // its sign bit is checked only for x = 0, below.
    if (BN_cmp(vx2.get(), u.get()) != 0 && BN_cmp(vx2.get(), neg_u.get()) != 0) {
        return std::unexpected(std::string("the point is not on the curve"));
    }

    // x is 0 exactly when u is 0 (y = 1 or y = -1); then only the sign bit 0 encodes it.
    if (BN_is_zero(u.get()) && x_sign) {
        return std::unexpected(std::string("x coordinate is 0 but its sign bit is set"));
    }
    return {};
}

bool ed25519_verify(std::span<const std::uint8_t, 32> public_key,
                    std::span<const std::uint8_t, 64> signature,
                    std::span<const std::uint8_t> message) {
    // Checked here rather than trusting each OpenSSL release to do it: a non-canonical S, or a
    // key that does not decode, makes the signature invalid.
    if (!scalar_below_group_order(signature.subspan<32, 32>())) return false;
    // The cheap checks run first, and a failure returns false rather than a reason.
    if (!ed25519_check_point(public_key)) return false;

    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(),
                                         public_key.size()));
    need(key != nullptr, "EVP_PKEY_new_raw_public_key");
    MdCtx ctx(EVP_MD_CTX_new());
    need(ctx != nullptr, "EVP_MD_CTX_new");
    // A null digest with the one-shot EVP_DigestVerify is how OpenSSL runs Ed25519, which hashes
    // the whole message itself.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data_or_empty(message),
                            message.size()) == 1;
}

PublicKey ed25519_public_key(std::span<const std::uint8_t, 32> seed) {
    Pkey key = ed25519_private_key(seed);
    PublicKey out{};
    // length is in and out: the buffer size going in, the bytes written coming back, and it must
    // be 32.
    std::size_t length = out.size();
    need(EVP_PKEY_get_raw_public_key(key.get(), out.data(), &length) == 1 && length == out.size(),
         "EVP_PKEY_get_raw_public_key");
    return out;
}

Signature ed25519_sign(std::span<const std::uint8_t, 32> seed,
                       std::span<const std::uint8_t> message) {
    Pkey key = ed25519_private_key(seed);
    MdCtx ctx(EVP_MD_CTX_new());
    need(ctx != nullptr, "EVP_MD_CTX_new");
    need(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1,
         "EVP_DigestSignInit");
    Signature out{};
    std::size_t length = out.size();
    // Ed25519 signing is deterministic, so the same seed and message always give the same
    // signature.
    need(EVP_DigestSign(ctx.get(), out.data(), &length, data_or_empty(message), message.size()) ==
                 1 &&
             length == out.size(),
         "EVP_DigestSign");
    return out;
}

[[nodiscard]] std::expected<Seed, std::string> ed25519_new_seed() {
    // What OpenSSL's own Ed25519 key generation draws: 32 bytes from the private generator.
    Seed seed{};
    // A failed draw is returned as an error instead of aborting through need.
    if (RAND_priv_bytes(seed.data(), static_cast<int>(seed.size())) != 1) {
        return std::unexpected(std::string("cannot generate an Ed25519 key"));
    }
    return seed;
}

[[nodiscard]] std::expected<Seed, std::string> ed25519_seed_from_pem(std::string_view pem) {
    // The BIO reads pem's bytes where they lie, so pem must outlive bio; it does, since both end
    // with this call.
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    need(bio != nullptr, "BIO_new_mem_buf");
    // An encrypted key is refused rather than prompting on the terminal for its passphrase.
    pem_password_cb* no_passphrase = [](char*, int, int, void*) { return 0; };
    // A callback that returns 0 makes decryption fail, so an encrypted key ends as "not a PEM
    // private key".
    Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, no_passphrase, nullptr));
    if (!key) return std::unexpected(std::string("not a PEM private key"));
    // Well-formed keys of other algorithms are refused here rather than at the raw-key read below.
    if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        return std::unexpected(std::string("the private key is not an Ed25519 key"));
    }
    Seed seed{};
    std::size_t length = seed.size();
    if (EVP_PKEY_get_raw_private_key(key.get(), seed.data(), &length) != 1 ||
        length != seed.size()) {
        return std::unexpected(std::string("cannot read the Ed25519 private key"));
    }
    return seed;
}

std::string ed25519_seed_to_pem(std::span<const std::uint8_t, 32> seed) {
    Pkey key = ed25519_private_key(seed);
    Bio bio(BIO_new(BIO_s_mem()));
    need(bio != nullptr, "BIO_new");
    // A null cipher writes the key unencrypted, as PKCS#8 PEM.
    need(PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
         "PEM_write_bio_PrivateKey");
    char* data = nullptr;
    // data points into the BIO's own buffer, so it is copied into the string before bio is freed
    // on return.
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

}  // namespace crypto
