/*
 * Tests how the config layer reads release and worker settings from the environment: blank
 * handling, number parsing, URL and label building, and stepwise public-key checks. The
 * ReleaseSettings fixture saves and unsets every variable the tests touch before each test, and
 * restores them afterwards. Within a test, set() changes one variable before each case, and each
 * config call reads it then.
 */
#include "src/config.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "platform/crypto/crypto.hpp"
#include "platform/os/os.hpp"

namespace {

// Every test starts with the release variables unset and leaves the environment as it found it.
class ReleaseSettings : public ::testing::Test {
protected:
    // These names must cover every variable a test sets, or the change would outlive the test.
    static constexpr const char* kVariables[] = {"VASK_RELEASE_BASE",  "VASK_RELEASE_CHANNEL",
                                                 "VASK_CHANNEL_LABEL", "VASK_RELEASE_PUBKEY",
                                                 "VASK_AUTH_BASE",     "VASK_HASH_WORKERS"};

    void SetUp() override {
        for (const char* name : kVariables) {
            const char* value = std::getenv(name);
            // The pointer stored with each saved value points into the static name array, so it
            // stays valid until TearDown.
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) set(name, value);
    }

    // An empty optional means unset, which differs from an empty string; the cases use both.
    static void set(const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(ReleaseSettings, EnvOrTakesANonBlankValueUntrimmedAndTreatsBlankOrInvalidAsUnset) {
    struct Case {
        std::optional<std::string> value;
        std::string expected;
    };
    // Blankness is judged by Unicode White_Space over valid UTF-8. A non-blank value is returned
    // with its spaces kept, and bytes that are not valid UTF-8 count as unset.
    const std::vector<Case> cases = {
        {std::nullopt, "fallback"},
        {"", "fallback"},
        {" \t\n", "fallback"},
        {"\u3000\u00a0\u2028", "fallback"},  // Unicode White_Space only
        {" value ", " value "},
        {"\u200bvalue", "\u200bvalue"},  // a zero-width space is not White_Space
        {"caf\xc3", "fallback"},         // not valid UTF-8
    };
    for (const Case& c : cases) {
        set("VASK_AUTH_BASE", c.value);
        EXPECT_EQ(config::env_or("VASK_AUTH_BASE", "fallback"), c.expected)
            << "value: " << c.value.value_or("<unset>");
    }
}

TEST_F(ReleaseSettings, HashWorkersDefaultToOnePerCoreAtMostEight) {
    // For example, 12 usable cores give 8 and 4 cores give 4.
    const std::size_t fallback = std::min<std::size_t>(os::usable_cores(), 8);
    struct Case {
        std::optional<std::string> value;
        std::size_t expected;
    };
    // Accepted values run from 1 to 64 in plain decimal with surrounding whitespace ignored. Zero,
    // values over 64, signs, hex, trailing text and overflow all give the fallback.
    const std::vector<Case> cases = {
        {std::nullopt, fallback},
        {"1", 1},
        {" 8\n", 8},
        {"64", 64},
        {"65", fallback},
        {"0", fallback},
        {"-2", fallback},
        {"3 threads", fallback},
        {"", fallback},
        {"+4", fallback},
        {"0x4", fallback},
        {"99999999999999999999", fallback},
    };
    for (const Case& c : cases) {
        set("VASK_HASH_WORKERS", c.value);
        EXPECT_EQ(config::hash_workers(), c.expected) << "value: " << c.value.value_or("<unset>");
    }
}

TEST_F(ReleaseSettings, ReleaseConfigBuildsUrlsAndLabelsFromTheEnvironment) {
    struct Case {
        const char* what;
        std::optional<std::string> base;
        std::optional<std::string> channel;
        std::optional<std::string> label;
        std::string manifest_url;
        std::string channel_label;
    };
    const std::string default_url =
        fmt::format("{}/rel/alpha/macos/manifest.json", build_settings::kReleaseBaseDefault);
    // The manifest URL is base + "/rel/" + channel + "/macos/manifest.json". Only trailing slashes
    // leave the base, and the channel defaults to alpha. The label is a trimmed explicit label if
    // non-blank, otherwise "BETA" for exactly "alpha", otherwise the channel in full Unicode upper
    // case ("straße" becomes "STRASSE").
    const std::vector<Case> cases = {
        {"defaults", {}, {}, {}, default_url, "BETA"},
        {"blank channel is alpha", {}, "  ", {}, default_url, "BETA"},
        {"channel kept untrimmed",
         "https://r.example",
         " beta ",
         {},
         "https://r.example/rel/ beta /macos/manifest.json",
         " BETA "},
        {"trailing slashes dropped",
         "https://r.example///",
         {},
         {},
         "https://r.example/rel/alpha/macos/manifest.json",
         "BETA"},
        {"only slashes are dropped from the base",
         "https://r.example/ ",
         "rc",
         {},
         "https://r.example/ /rel/rc/macos/manifest.json",
         "RC"},
        {"blank base is the default", " ", {}, {}, default_url, "BETA"},
        {"nothing escaped",
         "http://127.0.0.1:8080/a b",
         "x?y#z",
         {},
         "http://127.0.0.1:8080/a b/rel/x?y#z/macos/manifest.json",
         "X?Y#Z"},
        {"label wins and is trimmed", "https://r.example", "rc", " Nightly ",
         "https://r.example/rel/rc/macos/manifest.json", "Nightly"},
        {"label trimmed of Unicode space", {}, {}, "\u3000Nightly\u00a0", default_url, "Nightly"},
        {"blank label ignored", {}, {}, "   ", default_url, "BETA"},
        {"only exact alpha is BETA",
         "https://r.example",
         "Alpha",
         {},
         "https://r.example/rel/Alpha/macos/manifest.json",
         "ALPHA"},
        {"full Unicode upper case",
         "https://r.example",
         "straße",
         {},
         "https://r.example/rel/straße/macos/manifest.json",
         "STRASSE"},
        {"Cyrillic upper case",
         "https://r.example",
         "бета",
         {},
         "https://r.example/rel/бета/macos/manifest.json",
         "БЕТА"},
    };
    for (const Case& c : cases) {
        // Names the failing case, since every case shares one block of assertions.
        SCOPED_TRACE(c.what);
        set("VASK_RELEASE_BASE", c.base);
        set("VASK_RELEASE_CHANNEL", c.channel);
        set("VASK_CHANNEL_LABEL", c.label);
        const config::ReleaseConfig release = config::ReleaseConfig::from_env();
        EXPECT_EQ(release.platform, "macos");
        EXPECT_EQ(release.manifest_url(), c.manifest_url);
        EXPECT_EQ(release.channel_label(), c.channel_label);
    }
}

// The trailing slash is dropped here as well, so the document sits beside manifest.json with no
// double slash.
TEST_F(ReleaseSettings, OtherDocumentsShareTheManifestFolder) {
    set("VASK_RELEASE_BASE", "https://r.example/");
    set("VASK_RELEASE_CHANNEL", "rc");
    EXPECT_EQ(config::ReleaseConfig::from_env().document_url("notes.json"),
              "https://r.example/rel/rc/macos/notes.json");
}

// A second from_env after changing the variable must see the new channel, so nothing may be cached
// between calls.
TEST_F(ReleaseSettings, SettingsAreReadAfreshOnEveryCall) {
    set("VASK_RELEASE_CHANNEL", "rc");
    EXPECT_EQ(config::ReleaseConfig::from_env().channel, "rc");
    set("VASK_RELEASE_CHANNEL", "dev");
    EXPECT_EQ(config::ReleaseConfig::from_env().channel, "dev");
}

TEST_F(ReleaseSettings, UnsetPublicKeyVariableGivesTheBuiltInKey) {
    const auto key = config::public_key();
    ASSERT_TRUE(key.has_value()) << key.error();
    // The unset case must give exactly the decoded built-in key, compared byte for byte.
    const auto built_in = crypto::base64_decode(build_settings::kReleasePublicKey);
    ASSERT_TRUE(built_in.has_value());
    EXPECT_EQ(std::vector<std::uint8_t>(key->begin(), key->end()), *built_in);
}

TEST_F(ReleaseSettings, PublicKeyFromTheEnvironmentIsCheckedStepByStep) {
    const std::string missing =
        "No release signing key is configured, so updates cannot be verified and are refused. "
        "Generate one with:  openssl genpkey -algorithm ed25519 -out "
        "~/.zorvane/manifest-signing.key  then bake its public key into src/config.cpp.";
    const std::string identity = "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";     // small order
    const std::string not_a_point = "AgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";  // y = 2
    // Takes the error text from the point check itself, so the case tracks that function's wording
    // instead of copying it.
    const auto point_error = [&] {
        const auto bytes = crypto::base64_decode(not_a_point).value();
        return crypto::ed25519_check_point(std::span<const std::uint8_t, 32>(bytes.data(), 32))
            .error();
    };
    struct Case {
        std::string value;
        std::optional<std::string> error;  // nothing: accepted
    };
    // The checks run in a fixed order: blank gives the missing-key message, then base64 decoding,
    // then the 32-byte length, then the point check. Surrounding whitespace around a good key is
    // trimmed. Expected base64 errors are taken from the decoder itself.
    const std::vector<Case> cases = {
        {"", missing},
        {"  \t", missing},
        {"\u3000", missing},
        {std::string(" \n") + build_settings::kReleasePublicKey + "\r\n", std::nullopt},
        {identity, std::nullopt},
        {"AAAA AAA=",
         "release public key is not valid base64: " + crypto::base64_decode("AAAA AAA=").error()},
        {"AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
         "release public key is not valid base64: " +
             crypto::base64_decode("AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA").error()},
        {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==",
         "release public key must be 32 bytes, got 31"},
        {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
         "release public key must be 32 bytes, got 33"},
        {not_a_point, "release public key is not a valid ed25519 key: " + point_error()},
    };
    // Every case sets the variable, even to an empty string, so the built-in key never applies
    // here.
    for (const Case& c : cases) {
        set("VASK_RELEASE_PUBKEY", c.value);
        const auto key = config::public_key();
        if (c.error) {
            ASSERT_FALSE(key.has_value()) << "value: " << c.value;
            EXPECT_EQ(key.error(), *c.error) << "value: " << c.value;
        } else {
            EXPECT_TRUE(key.has_value()) << "value: " << c.value << ": " << key.error();
        }
    }
}

}  // namespace
