#include "platform/crypto/crypto.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

using crypto::Bytes;

Bytes from_hex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> array_from_hex(std::string_view hex) {
    Bytes bytes = from_hex(hex);
    std::array<std::uint8_t, N> out{};
    EXPECT_EQ(bytes.size(), N);
    std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
    return out;
}

Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// --- SHA-256 and hex ---

TEST(Sha256, MatchesPublishedDigestsWhetherFedWholeOrByteByByte) {
    struct Case {
        std::string input;
        std::string digest;
    };
    const std::vector<Case> cases = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.substr(0, 20));
        EXPECT_EQ(crypto::sha256_hex(c.input), c.digest);
        EXPECT_EQ(crypto::sha256_hex(std::span<const std::uint8_t>(bytes_of(c.input))), c.digest);

        crypto::Sha256 pieces;
        for (std::size_t i = 0; i < c.input.size(); i += 7) pieces.update(c.input.substr(i, 7));
        EXPECT_EQ(pieces.finish_hex(), c.digest);
    }
}

TEST(Sha256, MovedStateContinuesTheSameComputation) {
    crypto::Sha256 first;
    first.update("ab");
    crypto::Sha256 second = std::move(first);
    second.update(std::string_view("c"));
    EXPECT_EQ(crypto::to_hex(second.finish()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Hex, EncodesLowercaseAndRecognisesOnly64LowercaseDigits) {
    EXPECT_EQ(crypto::to_hex(from_hex("00ff10ab")), "00ff10ab");
    EXPECT_EQ(crypto::to_hex({}), "");

    const std::string good(64, 'a');
    EXPECT_TRUE(crypto::is_sha256_hex(good));
    EXPECT_TRUE(crypto::is_sha256_hex(crypto::sha256_hex("x")));
    EXPECT_FALSE(crypto::is_sha256_hex(std::string(63, 'a')));
    EXPECT_FALSE(crypto::is_sha256_hex(std::string(65, 'a')));
    EXPECT_FALSE(crypto::is_sha256_hex(std::string(63, 'a') + "A"));
    EXPECT_FALSE(crypto::is_sha256_hex(std::string(63, 'a') + "g"));
    EXPECT_FALSE(crypto::is_sha256_hex(""));
}

TEST(Blake2b512, MatchesThePublishedDigestOfAbc) {
    EXPECT_EQ(crypto::to_hex(crypto::blake2b_512(bytes_of("abc"))),
              "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
              "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
}

// --- base64 ---

TEST(Base64, DecodesCanonicalTextAndDescribesTheFirstFault) {
    struct Case {
        std::string text;
        std::string bytes_or_error;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"", "", true},
        {"Zg==", "f", true},
        {"Zm8=", "fo", true},
        {"Zm9v", "foo", true},
        {"Zm9vYmFy", "foobar", true},
        {"+/+/", "\xfb\xff\xbf", true},
        // Length must be a multiple of 4: padding is never optional.
        {"Zg", "Invalid input length: 2", false},
        {"Zg=", "Invalid input length: 3", false},
        {"Zm9vY", "Invalid input length: 5", false},
        // Padding only as one or two closing "=".
        {"Z===", "Invalid padding", false},
        {"====", "Invalid padding", false},
        {"Zg==Zm9v", "Invalid padding", false},
        {"Zm=v", "Invalid padding", false},
        // Unused bits of the symbol before the padding must be zero.
        {"Zh==", "Invalid last symbol 104, offset 1.", false},
        {"Zm9=", "Invalid last symbol 57, offset 2.", false},
        {"Zm9vZv==", "Invalid last symbol 118, offset 5.", false},
        // Bytes outside the alphabet, reported by value and position before anything else.
        {"Zg=\n", "Invalid symbol 10, offset 3.", false},
        {" Zg==", "Invalid symbol 32, offset 0.", false},
        {"Zm9v\nYmFy", "Invalid symbol 10, offset 4.", false},
        {"Zm-v", "Invalid symbol 45, offset 2.", false},
        {"Zm_v", "Invalid symbol 95, offset 2.", false},
        {"\xc3\xa9Zg", "Invalid symbol 195, offset 0.", false},
        {std::string("Zm\0v", 4), "Invalid symbol 0, offset 2.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto decoded = crypto::base64_decode(c.text);
        if (c.ok) {
            ASSERT_TRUE(decoded.has_value()) << decoded.error();
            EXPECT_EQ(std::string(decoded->begin(), decoded->end()), c.bytes_or_error);
        } else {
            ASSERT_FALSE(decoded.has_value());
            EXPECT_EQ(decoded.error(), c.bytes_or_error);
        }
    }
}

TEST(Base64, EncodingRoundTripsEveryLengthAndByteValue) {
    Bytes bytes;
    for (int i = 0; i < 300; ++i) {
        const std::string text = crypto::base64_encode(bytes);
        EXPECT_EQ(text.size() % 4, 0u);
        auto decoded = crypto::base64_decode(text);
        ASSERT_TRUE(decoded.has_value()) << text << ": " << decoded.error();
        EXPECT_EQ(*decoded, bytes);
        bytes.push_back(static_cast<std::uint8_t>(i * 37 + 11));
    }
    EXPECT_EQ(crypto::base64_encode(std::string_view("foob")), "Zm9vYg==");
}

// --- Ed25519 ---

struct Vector {
    std::string seed;
    std::string public_key;
    std::string message;
    std::string signature;
};

// RFC 8032 section 7.1, tests 1 to 3.
const std::vector<Vector> kRfcVectors = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b"
     "4"
     "6bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11"
     "d"
     "8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc"
     "6"
     "594a7c15e9716ed28dc027beceea1ec40a"},
};

TEST(Ed25519, RfcVectorsVerifyAndSignToThePublishedValues) {
    for (const auto& v : kRfcVectors) {
        SCOPED_TRACE(v.public_key);
        const auto seed = array_from_hex<32>(v.seed);
        const auto key = array_from_hex<32>(v.public_key);
        const auto sig = array_from_hex<64>(v.signature);
        const Bytes message = from_hex(v.message);

        EXPECT_TRUE(crypto::ed25519_verify(key, sig, message));
        EXPECT_TRUE(crypto::ed25519_check_point(key).has_value());
        EXPECT_EQ(crypto::ed25519_public_key(seed), key);
        EXPECT_EQ(crypto::ed25519_sign(seed, message), sig);
    }
}

TEST(Ed25519, AnyChangeToBodySignatureOrKeyIsRefused) {
    const auto& v = kRfcVectors[2];
    const auto key = array_from_hex<32>(v.public_key);
    const auto sig = array_from_hex<64>(v.signature);
    const Bytes message = from_hex(v.message);

    Bytes changed = message;
    changed[1] ^= 0x01;
    EXPECT_FALSE(crypto::ed25519_verify(key, sig, changed));
    Bytes longer = message;
    longer.push_back('\n');
    EXPECT_FALSE(crypto::ed25519_verify(key, sig, longer));
    EXPECT_FALSE(crypto::ed25519_verify(key, sig, Bytes(message.begin(), message.end() - 1)));

    for (std::size_t at : {0u, 31u, 32u, 63u}) {
        auto bad = sig;
        bad[at] ^= 0x02;
        EXPECT_FALSE(crypto::ed25519_verify(key, bad, message)) << "signature byte " << at;
    }
    const auto other_key = array_from_hex<32>(kRfcVectors[1].public_key);
    EXPECT_FALSE(crypto::ed25519_verify(other_key, sig, message));
}

TEST(Ed25519, SAtOrAboveTheGroupOrderIsRefused) {
    // L little-endian; S + L is the same scalar modulo L, so only the range check refuses it.
    const auto order =
        array_from_hex<32>("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    for (const auto& v : kRfcVectors) {
        const auto key = array_from_hex<32>(v.public_key);
        auto sig = array_from_hex<64>(v.signature);
        unsigned carry = 0;
        for (std::size_t i = 0; i < 32; ++i) {
            const unsigned sum = sig[32 + i] + order[i] + carry;
            sig[32 + i] = static_cast<std::uint8_t>(sum);
            carry = sum >> 8;
        }
        ASSERT_EQ(carry, 0u);
        EXPECT_FALSE(crypto::ed25519_verify(key, sig, from_hex(v.message)));
    }

    // S = L exactly, with the identity as key and R, where S = 0 would verify.
    crypto::Signature sig{};
    sig[0] = 0x01;
    std::copy(order.begin(), order.end(), sig.begin() + 32);
    crypto::PublicKey identity{};
    identity[0] = 0x01;
    EXPECT_FALSE(crypto::ed25519_verify(identity, sig, bytes_of("m")));
}

// Encoding of the identity point (x = 0, y = 1) and of the order-2 point (x = 0, y = -1).
crypto::PublicKey identity_point() {
    crypto::PublicKey p{};
    p[0] = 0x01;
    return p;
}
crypto::PublicKey order_two_point() {
    return array_from_hex<32>("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
}

// k = SHA-512(R || A || M) mod L, computed here independently of the code under test.
bool k_is_odd(const crypto::Signature& sig, const crypto::PublicKey& key, const Bytes& message) {
    Bytes input(sig.begin(), sig.begin() + 32);
    input.insert(input.end(), key.begin(), key.end());
    input.insert(input.end(), message.begin(), message.end());
    unsigned char h[64];
    unsigned int len = 0;
    EXPECT_EQ(EVP_Digest(input.data(), input.size(), h, &len, EVP_sha512(), nullptr), 1);
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* k = BN_lebin2bn(h, 64, nullptr);
    const auto order_bytes =
        array_from_hex<32>("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    BIGNUM* order = BN_lebin2bn(order_bytes.data(), 32, nullptr);
    BN_mod(k, k, order, ctx);
    const bool odd = BN_is_odd(k) == 1;
    BN_free(order);
    BN_free(k);
    BN_CTX_free(ctx);
    return odd;
}

TEST(Ed25519, SmallOrderKeyVerifiesByTheOrdinaryEquation) {
    // Key = identity: [S]B - [k]A = [S]B, so S = 0 with R = identity holds for every message.
    crypto::Signature sig{};
    sig[0] = 0x01;
    EXPECT_TRUE(crypto::ed25519_verify(identity_point(), sig, bytes_of("")));
    EXPECT_TRUE(crypto::ed25519_verify(identity_point(), sig, bytes_of("any body at all")));

    // Key of order 2: with S = 0 the equation gives R = -[k]A, the identity for even k and A
    // itself for odd k; exactly the matching R must verify.
    const auto key = order_two_point();
    for (const std::string text : {"a", "b", "c", "d", "e", "f"}) {
        const Bytes message = bytes_of(text);
        crypto::Signature with_identity{};
        with_identity[0] = 0x01;
        crypto::Signature with_key{};
        std::copy(key.begin(), key.end(), with_key.begin());
        EXPECT_EQ(crypto::ed25519_verify(key, with_identity, message),
                  !k_is_odd(with_identity, key, message))
            << text;
        EXPECT_EQ(crypto::ed25519_verify(key, with_key, message), k_is_odd(with_key, key, message))
            << text;
    }
}

TEST(Ed25519, KeyWhoseYIsNotReducedIsRefusedWhereTheReducedKeyVerifies) {
    // y = p + 1 would reduce to the identity, under which this signature holds.
    const auto unreduced =
        array_from_hex<32>("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
    crypto::Signature sig{};
    sig[0] = 0x01;
    ASSERT_TRUE(crypto::ed25519_verify(identity_point(), sig, bytes_of("m")));
    EXPECT_FALSE(crypto::ed25519_verify(unreduced, sig, bytes_of("m")));
}

TEST(Ed25519Point, DecodesCurvePointsAndExplainsEachRefusal) {
    struct Case {
        std::string name;
        std::string hex;
        std::string error;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {"identity", "0100000000000000000000000000000000000000000000000000000000000000", ""},
        {"order two, y = p - 1", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
         ""},
        {"y = 3", "0300000000000000000000000000000000000000000000000000000000000000", ""},
        {"y = 3, negative x", "0300000000000000000000000000000000000000000000000000000000000080",
         ""},
        {"y = 2 has no x", "0200000000000000000000000000000000000000000000000000000000000000",
         "the point is not on the curve"},
        {"y = 7 has no x", "0700000000000000000000000000000000000000000000000000000000000000",
         "the point is not on the curve"},
        {"y = p", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
         "y coordinate is not below the field prime"},
        {"y = 2^255 - 1", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
         "y coordinate is not below the field prime"},
        {"identity with sign bit",
         "0100000000000000000000000000000000000000000000000000000000000080",
         "x coordinate is 0 but its sign bit is set"},
        {"order two with sign bit",
         "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
         "x coordinate is 0 but its sign bit is set"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = crypto::ed25519_check_point(array_from_hex<32>(c.hex));
        if (c.error.empty()) {
            EXPECT_TRUE(result.has_value()) << result.error();
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), c.error);
        }
    }
}

TEST(Ed25519, RealSignatureTextIsRefusedWhenItsLastSymbolCarriesUnusedBits) {
    const auto sig = array_from_hex<64>(kRfcVectors[0].signature);
    const std::string text = crypto::base64_encode(sig);
    ASSERT_EQ(text.size(), 88u);
    ASSERT_EQ(text.substr(84), "Cw==");

    std::string bumped = text;
    bumped[85] = 'x';  // same decoded bytes, a nonzero unused bit
    EXPECT_EQ(crypto::base64_decode(bumped).error(), "Invalid last symbol 120, offset 85.");
    EXPECT_EQ(crypto::base64_decode(text.substr(0, 86)).error(), "Invalid input length: 86");
    EXPECT_EQ(*crypto::base64_decode(text), Bytes(sig.begin(), sig.end()));
}

// --- private keys ---

std::string pem_of(std::string_view der_hex) {
    std::string body = crypto::base64_encode(from_hex(der_hex));
    return "-----BEGIN PRIVATE KEY-----\n" + body + "\n-----END PRIVATE KEY-----\n";
}

TEST(Ed25519Pem, ReadsTheSeedOfAnUnencryptedKeyAndRefusesOtherKeys) {
    const std::string& seed_hex = kRfcVectors[0].seed;
    auto seed =
        crypto::ed25519_seed_from_pem(pem_of("302e020100300506032b657004220420" + seed_hex));
    ASSERT_TRUE(seed.has_value()) << seed.error();
    EXPECT_EQ(crypto::to_hex(*seed), seed_hex);

    // Same structure with the X25519 algorithm identifier.
    EXPECT_EQ(crypto::ed25519_seed_from_pem(pem_of("302e020100300506032b656e04220420" + seed_hex))
                  .error(),
              "the private key is not an Ed25519 key");
    EXPECT_EQ(crypto::ed25519_seed_from_pem("not a key").error(), "not a PEM private key");
}

TEST(Ed25519Pem, WritesTheSeedAsPkcs8AndReadsItBack) {
    for (const auto& v : kRfcVectors) {
        SCOPED_TRACE(v.seed);
        const auto seed = array_from_hex<32>(v.seed);
        const std::string pem = crypto::ed25519_seed_to_pem(seed);
        EXPECT_EQ(pem, pem_of("302e020100300506032b657004220420" + v.seed));
        EXPECT_EQ(crypto::ed25519_seed_from_pem(pem), seed);
    }
}

// The publisher's key files must stay interchangeable with the openssl tool's.
TEST(Ed25519Pem, WritesAKeyOfTheOpensslToolBackByteForByte) {
    test_support::TempDir dir;
    const auto file = dir / "key.pem";
    const std::string command =
        "openssl genpkey -algorithm ed25519 -out '" + file.string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(file);
    const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    const auto seed = crypto::ed25519_seed_from_pem(pem);
    ASSERT_TRUE(seed.has_value()) << seed.error();
    EXPECT_EQ(crypto::ed25519_seed_to_pem(*seed), pem);
}

TEST(Ed25519, NewSeedsDifferAndSignWhatTheirOwnPublicKeyVerifies) {
    const auto first = crypto::ed25519_new_seed();
    const auto second = crypto::ed25519_new_seed();
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_NE(*first, *second);

    const Bytes message = bytes_of("manifest body");
    const auto signature = crypto::ed25519_sign(*first, message);
    EXPECT_TRUE(crypto::ed25519_verify(crypto::ed25519_public_key(*first), signature, message));
    EXPECT_FALSE(crypto::ed25519_verify(crypto::ed25519_public_key(*second), signature, message));
}

}  // namespace
