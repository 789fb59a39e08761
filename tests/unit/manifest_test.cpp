/*
 * Tests the manifest reader, writer, path cleaner and signed reader against texts built from one
 * known-good manifest. The helpers make that text, swap one fragment of it, and build the struct
 * it must read back as. Reading cases compare with that struct. Refusal cases check the reader's
 * message and a column taken from the changed text. verify_and_parse cases sign each body with a
 * fresh Ed25519 key from the fixture. They show the order of its checks: signature first, then
 * JSON, then digest form, then unsafe paths, duplicates, file/folder clashes and compressed sizes.
 */
#include "src/manifest.hpp"

#include <array>
#include <cctype>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/crypto/crypto.hpp"

namespace {

using manifest::FileEntry;
using manifest::Manifest;
using manifest::ManifestError;
using manifest::TreeRef;

// kHashA is a well-formed digest of 64 lowercase hex digits. kHashB has the same length and form,
// with mixed digits, so the two can be told apart in output.
const std::string kHashA(64, 'a');
const std::string kHashB = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// A complete manifest as the release server writes it, with a placeholder for the content list.
std::string manifest_text(std::string_view content) {
    return R"({"schema_version":1,"channel":"alpha","release_counter":42,)"
           R"("expires":"2030-01-01T00:00:00Z","game_version":"1.2.3","build_number":77,)"
           R"("commit_sha":"c0ffee","net_protocol":5,"min_launcher_version":"0.6.0",)"
           R"("executable_tree":{"root":"Zorvane.app","sha256":")" +
           kHashB +
           R"(","size":10,"files":[{"path":"Contents/MacOS/Zorvane","size":10,"sha256":")" +
           kHashB + R"(","mode":493}]},"content":)" + std::string(content) + "}";
}

// The entry has neither mode nor zsize, so reading it must fill in mode 0 and no zsize, matching
// sample_manifest.
std::string content_entry(std::string_view path, std::string_view sha256 = kHashA) {
    return R"({"path":")" + std::string(path) + R"(","size":3,"sha256":")" + std::string(sha256) +
           R"("})";
}

// This is the baseline every refusal case changes; it must read back equal to sample_manifest().
const std::string kGoodManifest = manifest_text("[" + content_entry("data/a.pak") + "]");

// Only the first occurrence is replaced. A fragment that is not found fails the test but returns
// the text unchanged, so a mistyped case is reported instead of quietly testing the good manifest.
std::string replace(std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Field for field, this is what kGoodManifest must read as. The tree's single file carries the
// mode value 493 exactly as the text writes it.
Manifest sample_manifest() {
    return Manifest{
        .schema_version = 1,
        .channel = "alpha",
        .release_counter = 42,
        .expires = "2030-01-01T00:00:00Z",
        .game_version = "1.2.3",
        .build_number = 77,
        .commit_sha = "c0ffee",
        .net_protocol = 5,
        .min_launcher_version = "0.6.0",
        .executable_tree = {.root = "Zorvane.app",
                            .sha256 = kHashB,
                            .size = 10,
                            .files = {{"Contents/MacOS/Zorvane", 10, kHashB, 493, std::nullopt}}},
        .content = {{"data/a.pak", 3, kHashA, 0, std::nullopt}},
    };
}

// Absent optional keys take defaults, and present keys are read as written.
TEST(ManifestParse, ReadsEveryFieldAndAppliesDefaultsOnlyWhenAbsent) {
    const auto m = manifest::parse(kGoodManifest);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(*m, sample_manifest());

    // Everything from the tree's opening brace to the end is swapped for a tree holding only
    // sha256 and size, plus an empty content list. This leaves root and files absent.
    const auto bare_tree = manifest::parse(
        replace(kGoodManifest, kGoodManifest.substr(kGoodManifest.find("{\"root\"")),
                R"({"sha256":"x","size":0},"content":[]})"));
    ASSERT_TRUE(bare_tree) << bare_tree.error();
    // An absent root becomes an empty string and absent files an empty list. The digest "x"
    // survives because parse alone does not check digest form.
    EXPECT_EQ(bare_tree->executable_tree, (TreeRef{"", "x", 0, {}}));
}

TEST(ManifestParse, AcceptsExtraKeysAtEveryLevelAndNullZsize) {
    // The unknown key "extra" appears twice and is still accepted, whereas "channel twice" below
    // is refused. So the duplicate rule covers known fields only.
    std::string text = replace(kGoodManifest, R"("schema_version":1,)",
                               R"("schema_version":1,"extra":{"a":[1,{"b":null}]},"extra":2,)");
    text = replace(text, R"("size":10,"files")", R"("size":10,"note":"x","files")");
    text = replace(text, R"("mode":493)", R"("mode":493,"signed_by":["ci"])");
    // A null zsize reads as no zsize, so the result still equals sample_manifest.
    text = replace(text, R"("size":3,)", R"("size":3,"zsize":null,"future":true,)");
    const auto m = manifest::parse(text);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(*m, sample_manifest());
}

// Each case changes one fragment of the good manifest and names the message and the place the
// reader must report.
struct RefusedCase {
    const char* what;
    const char* from;   // text of the good manifest to replace
    const char* to;     // its replacement
    const char* error;  // the reader's message without its position
    const char* where;  // the position: the first occurrence of this text after the change, or
                        // the closing brace of the document when empty
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const RefusedCase& c, std::ostream* out) {
    *out << c.what;
}

// The suite is parameterised, so each RefusedCase runs as its own named test.
class ManifestParseRefuses : public testing::TestWithParam<RefusedCase> {};

TEST_P(ManifestParseRefuses, WithTheReaderMessageAtTheFault) {
    const auto& c = GetParam();
    const std::string text = replace(kGoodManifest, c.from, c.to);
    // When where is empty, the position is the last byte of the text, which is the document's
    // closing brace. This is where the reader notices a missing field.
    const auto at = *c.where ? text.find(c.where) : text.size() - 1;
    ASSERT_NE(at, std::string::npos);
    const auto m = manifest::parse(text);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), std::string(c.error) + " at line 1 column " + std::to_string(at + 1));
}

// gtest accepts only letters, digits and underscores in parameter names, so every other byte
// becomes '_'. For example, "two top-level values" becomes "two_top_level_values".
std::string case_name(const testing::TestParamInfo<RefusedCase>& info) {
    std::string name = info.param.what;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

// Dropping both schema_version and channel reports schema_version, so missing fields are reported
// in table order at the closing brace. Keys match case-sensitively, so "Channel" counts as absent.
// A missing tree key is reported at the tree's own closing brace, just before ,"content". Wrong
// types and out-of-range integers point at the offending value, and anything after the document's
// end is "trailing characters".
INSTANTIATE_TEST_SUITE_P(
    ReadingRules, ManifestParseRefuses,
    testing::Values(
        RefusedCase{"channel twice", R"("channel":"alpha",)",
                    R"("channel":"alpha","channel":"beta",)", "duplicate field `channel`",
                    R"("channel":"beta")"},
        RefusedCase{"no expires", R"("expires":"2030-01-01T00:00:00Z",)", "",
                    "missing field `expires`", ""},
        RefusedCase{"first absent key in table order", R"("schema_version":1,"channel":"alpha",)",
                    "", "missing field `schema_version`", ""},
        RefusedCase{"files instead of content", R"("content":)", R"("files":)",
                    "missing field `content`", ""},
        RefusedCase{"key in other letter case", R"("channel")", R"("Channel")",
                    "missing field `channel`", ""},
        RefusedCase{"tree sha256 missing", R"({"root":"Zorvane.app","sha256":")",
                    R"({"root":"Zorvane.app","x":")", "missing field `sha256`", "},\"content\""},
        RefusedCase{"mode null", R"("mode":493)", R"("mode":null)",
                    "invalid type: null, expected u32", "null"},
        RefusedCase{"root null", R"("root":"Zorvane.app")", R"("root":null)",
                    "invalid type: null, expected a string", "null"},
        RefusedCase{"build_number negative", R"("build_number":77)", R"("build_number":-1)",
                    "invalid value: integer `-1`, expected u64", "-1"},
        RefusedCase{"build_number with a fraction", R"("build_number":77)", R"("build_number":1.0)",
                    "invalid type: floating point `1.0`, expected u64", "1.0"},
        RefusedCase{"net_protocol beyond 32 bits", R"("net_protocol":5)",
                    R"("net_protocol":4294967296)",
                    "invalid value: integer `4294967296`, expected u32", "4294967296"},
        RefusedCase{"release_counter as a string", R"("release_counter":42)",
                    R"("release_counter":"42")", "invalid type: string \"42\", expected u64",
                    "\"42\""},
        RefusedCase{"zsize as a string", R"("size":3,)", R"("size":3,"zsize":"2",)",
                    "invalid type: string \"2\", expected u64", "\"2\""},
        RefusedCase{"content not an array", R"("content":[)", R"("content":{"a":[)",
                    "invalid type: object, expected an array", "{\"a\""},
        RefusedCase{"tree as an array", R"("executable_tree":{)", R"("executable_tree":[{)",
                    "invalid type: array, expected struct TreeRef", "[{"},
        RefusedCase{"trailing garbage", R"("}]})", R"("}]}garbage)", "trailing characters",
                    "garbage"},
        RefusedCase{"two top-level values", R"("}]})", R"("}]} {})", "trailing characters", "{}"}),
    case_name);

// parse alone neither cleans paths nor checks digests; "../x" and "NOT-HEX" come back unchanged.
// Those checks belong to verify_and_parse.
TEST(ManifestParse, KeepsUnsafePathsAndAnyDigestTextOfInstalledCopies) {
    const auto m = manifest::parse(manifest_text("[" + content_entry("../x", "NOT-HEX") + "]"));
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->content.at(0).path, "../x");
    EXPECT_EQ(m->content.at(0).sha256, "NOT-HEX");
}

// The output has no spaces, and keys follow the same order as the reader's table. mode is always
// written, even 0. zsize appears only when it has a value, and an empty root or file list is still
// written.
TEST(ManifestSerialize, WritesCompactKeysInTableOrderWithZsizeOnlyWhenPresent) {
    Manifest m = sample_manifest();
    m.executable_tree.root = "";
    m.executable_tree.files.clear();
    // Entry "a" carries zsize 9 and "b" none, so the expected text shows the key for one entry
    // only.
    m.content = {{"a", 1, kHashA, 0, 9}, {"b", 2, kHashA, 420, std::nullopt}};
    EXPECT_EQ(manifest::serialize(m),
              R"({"schema_version":1,"channel":"alpha","release_counter":42,)"
              R"("expires":"2030-01-01T00:00:00Z","game_version":"1.2.3","build_number":77,)"
              R"("commit_sha":"c0ffee","net_protocol":5,"min_launcher_version":"0.6.0",)"
              R"("executable_tree":{"root":"","sha256":")" +
                  kHashB + R"(","size":10,"files":[]},)" +
                  R"("content":[{"path":"a","size":1,"sha256":")" + kHashA +
                  R"(","mode":0,"zsize":9},{"path":"b","size":2,"sha256":")" + kHashA +
                  R"(","mode":420}]})");
}

// A write followed by a read must give back an equal struct, both for extreme values and for a
// manifest with an empty tree and no content.
TEST(ManifestSerialize, ReadsBackEqual) {
    Manifest full = sample_manifest();
    // The path holds a quote, a backslash, a slash and a two-byte UTF-8 letter, so escaping must
    // round-trip. A zsize of 0 must come back present and not absent.
    full.content.push_back({"q\"uote\\d/\xC3\xA9", UINT64_MAX, kHashB, UINT32_MAX, 0});
    full.release_counter = UINT64_MAX;
    Manifest empty = sample_manifest();
    empty.executable_tree = {};
    empty.content.clear();
    for (const Manifest& m : {full, empty}) {
        const auto back = manifest::parse(manifest::serialize(m));
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, m);
    }
}

// Cleaning drops "." parts and empty parts. An absolute path, any "..", a backslash, a NUL, an
// empty result or an over-long path yields no value.
TEST(SafeRelativePath, CleansSafePathsAndRefusesTheRest) {
    struct Case {
        std::string path;
        std::optional<std::string> cleaned;
    };
    // long_ok is exactly 1024 bytes with nothing to clean. It is kept, while one more byte is
    // refused, which puts the limit between 1024 and 1025.
    std::string long_ok;
    while (long_ok.size() < 1024) long_ok += "abcdefghi/";
    long_ok.resize(1024);
    long_ok.back() = 'z';
    // "..." is an ordinary name, not "..". ".", "./." and "//" clean down to nothing, and that is
    // refused.
    const std::vector<Case> cases = {
        {"a/b.txt", "a/b.txt"},
        {"./a//b/", "a/b"},
        {"a/./b", "a/b"},
        {"a/b/.", "a/b"},
        {"...", "..."},
        {".hidden/x", ".hidden/x"},
        {"donn\xC3\xA9"
         "es/\xC3\xA9t\xC3\xA9",
         "donn\xC3\xA9"
         "es/\xC3\xA9t\xC3\xA9"},
        {long_ok, long_ok},
        {"/a", std::nullopt},
        {"//a", std::nullopt},
        {"/", std::nullopt},
        {"a/../b", std::nullopt},
        {"a/..", std::nullopt},
        {"..", std::nullopt},
        {"a\\b", std::nullopt},
        {"..\\a", std::nullopt},
        {std::string("a\0b", 3), std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {"./.", std::nullopt},
        {"//", std::nullopt},
        {long_ok + "z", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(manifest::safe_relative_path(c.path), c.cleaned) << '"' << c.path << '"';
    }
}

// A fresh Ed25519 key, to sign bodies the way the release tools do.
class Signer {
public:
    // If no seed can be made, the test records a failure and carries on with a default seed, so
    // the fixture still builds.
    Signer() {
        auto seed = crypto::ed25519_new_seed();
        if (!seed) ADD_FAILURE() << seed.error();
        seed_ = seed.value_or(crypto::Seed{});
        public_key_ = crypto::ed25519_public_key(seed_);
    }

    const std::array<std::uint8_t, 32>& public_key() const { return public_key_; }

    // The signature covers the exact bytes of body, not its parsed content, which is what
    // RefusesAnyChangeToTheSignedBytes depends on.
    std::string sign_base64(std::string_view body) const {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(body.data());
        return base64(crypto::ed25519_sign(seed_, std::span(bytes, body.size())));
    }

    static std::string base64(std::span<const std::uint8_t> bytes) {
        return crypto::base64_encode(bytes);
    }

private:
    crypto::Seed seed_{};
    std::array<std::uint8_t, 32> public_key_{};
};

// Each test gets its own Signer, and so its own key. verify_error turns success into "(accepted)",
// so every expectation fits in one string.
class VerifyAndParse : public testing::Test {
protected:
    std::string verify_error(std::string_view body, std::string_view signature) const {
        const auto m = manifest::verify_and_parse(body, signature, signer_.public_key());
        if (m) return "(accepted)";
        return m.error().message();
    }

    // The body is signed correctly, so any error must come from a check that runs after the
    // signature check.
    std::string signed_error(std::string_view body) const {
        return verify_error(body, signer_.sign_base64(body));
    }

    Signer signer_;
};

// Paths come back exactly as the signed text writes them; cleaning is used only for checking.
TEST_F(VerifyAndParse, AcceptsASignedManifestKeepingPathsAsWritten) {
    const std::string body = manifest_text("[" + content_entry("./data//a.pak") + "]");
    const auto m =
        manifest::verify_and_parse(body, signer_.sign_base64(body), signer_.public_key());
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(m->content.at(0).path, "./data//a.pak");
    EXPECT_EQ(m->release_counter, 42u);
}

// White space is trimmed at both ends of the signature text, including the newline a file usually
// ends with and non-ASCII white space in UTF-8.
TEST_F(VerifyAndParse, TrimsWhiteSpaceAroundTheSignatureText) {
    const std::string signature = signer_.sign_base64(kGoodManifest);
    for (const std::string& text : {signature + "\n", signature + "\r\n", " \t" + signature + "  ",
                                    "\xC2\xA0" + signature + "\xE3\x80\x80\xE2\x80\xA8"}) {
        EXPECT_EQ(verify_error(kGoodManifest, text), "(accepted)") << text;
    }
}

// A newline inside the text is not trimmed and is refused at its offset of 44. 64 bytes encode to
// 88 base64 characters, so 86 characters fail on length. Empty text and texts encoding 63 or 65
// bytes decode fine but fail the size check.
TEST_F(VerifyAndParse, RefusesSignatureTextsThatAreNot64BytesOfBase64) {
    const std::string signature = signer_.sign_base64(kGoodManifest);
    struct Case {
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {signature.substr(0, 44) + "\n" + signature.substr(44),
         "manifest is malformed: signature is not base64: Invalid symbol 10, offset 44."},
        {signature.substr(0, 86),
         "manifest is malformed: signature is not base64: Invalid input length: 86"},
        {"", "manifest is malformed: signature is not 64 bytes"},
        {Signer::base64(std::vector<std::uint8_t>(63, 1)),
         "manifest is malformed: signature is not 64 bytes"},
        {Signer::base64(std::vector<std::uint8_t>(65, 1)),
         "manifest is malformed: signature is not 64 bytes"},
    };
    for (const auto& c : cases) EXPECT_EQ(verify_error(kGoodManifest, c.text), c.error) << c.text;
}

// The signature is checked against the bytes themselves. Keys in a different order, one added
// newline or space, an empty body, or a valid signature from another key are all rejected alike.
TEST_F(VerifyAndParse, RefusesAnyChangeToTheSignedBytes) {
    const std::string bad = "manifest signature is not valid for this launcher's public key";
    const std::string signature = signer_.sign_base64(kGoodManifest);
    std::string flipped = kGoodManifest;
    // The first "42" in the text is the release_counter value, so this turns it into 32.
    flipped[flipped.find("42")] = '3';
    const std::string reordered = replace(kGoodManifest, R"("schema_version":1,"channel":"alpha")",
                                          R"("channel":"alpha","schema_version":1)");
    for (const std::string& body :
         {flipped, kGoodManifest + "\n", " " + kGoodManifest, reordered, std::string()}) {
        EXPECT_EQ(verify_error(body, signature), bad) << body;
    }
    EXPECT_EQ(verify_error(kGoodManifest, Signer().sign_base64(kGoodManifest)), bad);
}

// A correctly signed body that fails to read is reported with the reader's own message and
// position after "not valid manifest JSON: ".
TEST_F(VerifyAndParse, ReportsTheReaderMessageForASignedBodyThatIsNotAManifest) {
    EXPECT_EQ(signed_error("<html>"),
              "manifest is malformed: not valid manifest JSON: expected value at line 1 column 1");
    EXPECT_EQ(signed_error(replace(kGoodManifest, R"("mode":493)", R"("mode":null)")),
              "manifest is malformed: not valid manifest JSON: invalid type: null, expected u32 "
              "at line 1 column " +
                  std::to_string(
                      replace(kGoodManifest, R"("mode":493)", R"("mode":null)").find("null") + 1));
}

// Only the first unsafe path is reported: content entries first, in order, then tree files, then
// the root. An empty root is accepted, but "./." is not.
TEST_F(VerifyAndParse, ReportsTheFirstUnsafePathInContentThenTreeThenRoot) {
    struct Case {
        std::string content;
        std::string tree_files;
        std::string root;
        std::string error;
    };
    const auto tree_entry = [](std::string_view path) {
        return R"({"path":")" + std::string(path) + R"(","size":1,"sha256":")" + kHashA + R"("})";
    };
    const std::vector<Case> cases = {
        {"[" + content_entry("ok/a") + "," + content_entry("../b") + "," + content_entry("/c") +
             "]",
         "[" + tree_entry("/t") + "]", "../root", "unsafe path in manifest: ../b"},
        {"[" + content_entry("ok/a") + "]",
         "[" + tree_entry("t") + "," + tree_entry("a\\\\t") + "]", "../root",
         "unsafe path in manifest: a\\t"},
        {"[]", "[" + tree_entry("t") + "]", "../root", "unsafe path in manifest: ../root"},
        {"[]", "[]", "", "(accepted)"},
        {"[]", "[]", "./.", "unsafe path in manifest: ./."},
    };
    for (const auto& c : cases) {
        std::string body = manifest_text(c.content);
        body = replace(body, R"("root":"Zorvane.app")", R"("root":")" + c.root + "\"");
        // This finds the tree's file list. The key text "\"files\":" is 8 bytes long, so files_at
        // + 8 is its '['.
        const auto files_at = body.find("\"files\":[");
        const auto files_end = body.find("]}", files_at);
        // The replacement runs from '[' through the matching ']' before "}", and c.tree_files
        // brings its own brackets.
        body.replace(files_at + 8, files_end + 1 - (files_at + 8), c.tree_files);
        EXPECT_EQ(signed_error(body), c.error) << body;
    }
}

// Digest form is checked for every entry before any path. That is why the third case reports b's
// digest even though "../escape" comes first.
TEST_F(VerifyAndParse, RefusesEntryDigestsThatAreNotLowercaseHexBeforeCheckingPaths) {
    struct Case {
        std::string content;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"[" + content_entry("a", kHashA) + "," + content_entry("b", std::string(64, 'A')) + "]",
         "manifest is malformed: sha256 of b is not 64 lowercase hex digits"},
        {"[" + content_entry("a", kHashA.substr(1)) + "]",
         "manifest is malformed: sha256 of a is not 64 lowercase hex digits"},
        {"[" + content_entry("../escape", kHashA) + "," + content_entry("b", "../../etc/passwd") +
             "]",
         "manifest is malformed: sha256 of b is not 64 lowercase hex digits"},
    };
    for (const auto& c : cases) EXPECT_EQ(signed_error(manifest_text(c.content)), c.error);

    // Only the tree file's digest is followed by ","mode", so only it is replaced. kHashA plus "0"
    // has 65 digits.
    const std::string bad_tree_file =
        replace(kGoodManifest, kHashB + R"(","mode")", kHashA + R"(0","mode")");
    EXPECT_EQ(signed_error(bad_tree_file),
              "manifest is malformed: sha256 of Contents/MacOS/Zorvane is not 64 lowercase hex "
              "digits");
}

// Duplicates and file/folder clashes are checked separately within the content list and within the
// tree list, never across the two. zsize may be at most the Zstandard bound for the entry's size.
TEST_F(VerifyAndParse, RefusesPathsThatCollideOnDiskAndImpossibleCompressedSizes) {
    // Every entry has size 4, so each zsize is compared with the bound 67.
    const auto entry = [](std::string_view path, std::string_view zsize = "") {
        std::string text = R"({"path":")" + std::string(path) + R"(","size":4,"sha256":")" + kHashA;
        text += zsize.empty() ? "\"}" : "\",\"zsize\":" + std::string(zsize) + "}";
        return text;
    };
    // Entries are joined with commas; the first gets none because out still holds only "[".
    const auto list = [](std::vector<std::string> entries) {
        std::string out = "[";
        for (const auto& e : entries) out += (out.size() > 1 ? "," : "") + e;
        return out + "]";
    };
    struct Case {
        const char* name;
        std::string content;
        std::string error;
    };
    // The tree of the sample manifest holds "Contents/MacOS/Zorvane"; ZSTD_compressBound(4) is
    // 67.
    const std::vector<Case> cases = {
        {"one path twice after cleaning", list({entry("data/a.pak"), entry("./data//a.pak")}),
         "manifest is malformed: duplicate path ./data//a.pak"},
        {"a content path the tree also lists", list({entry("Contents/MacOS/Zorvane")}),
         "(accepted)"},
        {"a content file named like a tree folder", list({entry("Contents/MacOS")}), "(accepted)"},
        {"a content folder named like a tree file", list({entry("Contents/MacOS/Zorvane/x")}),
         "(accepted)"},
        {"a file that is also a folder", list({entry("a"), entry("a/b")}),
         "manifest is malformed: path a is also a folder of a/b"},
        {"the folder listed after a file below it", list({entry("x/y/z"), entry("x/./y")}),
         "manifest is malformed: path x/./y is also a folder of x/y/z"},
        {"a zsize far above what Zstandard makes", list({entry("tiny.pak", "300000000")}),
         "manifest is malformed: zsize 300000000 of tiny.pak is above the Zstandard bound 67"},
        {"a zsize one above the bound", list({entry("ok.pak", "66"), entry("tiny.pak", "68")}),
         "manifest is malformed: zsize 68 of tiny.pak is above the Zstandard bound 67"},
        {"names that only share a prefix",
         list({entry("a"), entry("a-b"), entry("ab/c"), entry("a.d/e"), entry("b/a")}),
         "(accepted)"},
        {"a zsize at the bound", list({entry("tiny.pak", "67")}), "(accepted)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(signed_error(manifest_text(c.content)), c.error) << c.name;
    }

    // The tree's own list keeps both rules among its paths.
    const auto with_tree_file = [&](std::string_view path) {
        return replace(kGoodManifest, R"("mode":493}])", R"("mode":493},)" + entry(path) + "]");
    };
    EXPECT_EQ(signed_error(with_tree_file("Contents/./MacOS/Zorvane")),
              "manifest is malformed: duplicate path Contents/./MacOS/Zorvane");
    EXPECT_EQ(signed_error(with_tree_file("Contents/MacOS/Zorvane/x")),
              "manifest is malformed: path Contents/MacOS/Zorvane is also a folder of "
              "Contents/MacOS/Zorvane/x");
}

// Each factory sets its kind and builds the exact message, and every kind has a non-empty name.
TEST(ManifestError, EveryCaseHasItsMessage) {
    using Kind = ManifestError::Kind;
    struct Case {
        ManifestError error;
        Kind kind;
        const char* message;
    };
    const std::vector<Case> cases = {
        {ManifestError::bad_signature(), Kind::BadSignature,
         "manifest signature is not valid for this launcher's public key"},
        {ManifestError::malformed("why"), Kind::Malformed, "manifest is malformed: why"},
        {ManifestError::expired("2020-01-01T00:00:00Z"), Kind::Expired,
         "manifest expired at 2020-01-01T00:00:00Z, so it was refused (possible freeze attack, "
         "or a stale mirror)"},
        {ManifestError::stale_counter(41, 42), Kind::StaleCounter,
         "manifest release_counter 41 is older than 42 already seen, so it was refused "
         "(rollback)"},
        {ManifestError::launcher_too_old("0.7.0", "0.6.5"), Kind::LauncherTooOld,
         "manifest requires launcher 0.7.0, this is 0.6.5. Update the launcher first"},
        {ManifestError::unsafe_path("../x"), Kind::UnsafePath, "unsafe path in manifest: ../x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.kind, c.kind);
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_FALSE(manifest::to_string(c.kind).empty());
    }
}

}  // namespace
