// The release publisher: what it writes, checked with OpenSSL, libzstd, the launcher's own
// manifest verifier and the HTTP client over the test server.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zstd.h>

#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "platform/http/http.hpp"
#include "src/manifest.hpp"
#include "support/files.hpp"
#include "support/release_fixture.hpp"
#include "support/release_server.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::ReleaseFixture;
using test_support::ReleaseSpec;
using test_support::SourceFile;

// Hashes the bytes with OpenSSL's one-shot EVP_Digest and writes each digest byte as two
// lower-case hex digits, so a SHA-256 comes out as 64 characters, the form the tests compare with
// manifest hashes and blob names.
std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

// Decodes with EVP_DecodeBlock into a buffer as long as the input, which is always enough because
// base64 output is three quarters of its input; malformed text gives an empty string.
std::string base64_decode(std::string_view text) {
    std::string out(text.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) return {};
    // EVP_DecodeBlock counts padding as zero bytes.
    std::size_t size = static_cast<std::size_t>(n);
    // A 44-character key ending in "=" decodes to 33 counted bytes, less 1 gives 32; an
    // 88-character signature ending in "==" gives 66, less 2 gives 64.
    if (text.ends_with("=="))
        size -= 2;
    else if (text.ends_with("="))
        size -= 1;
    out.resize(size);
    return out;
}

// Plain RFC 8032 verification with OpenSSL, independent of the launcher's code.
bool openssl_verifies(std::string_view public_key_b64, std::string_view signature_text,
                      std::string_view body) {
    // A key of the wrong length after decoding makes EVP_PKEY_new_raw_public_key fail, so pkey is
    // null and the result is false.
    const std::string key = base64_decode(public_key_b64);
    // The signature file ends in a line end; dropping it lets base64_decode see the "==" padding
    // at the very end and trim the right number of bytes.
    std::string sig_b64(signature_text);
    while (!sig_b64.empty() && sig_b64.back() == '\n') sig_b64.pop_back();
    const std::string sig = base64_decode(sig_b64);
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()), key.size());
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 takes no digest and verifies the whole message in one EVP_DigestVerify call. The &&
    // chain stops at the first failure, so a missing key or context, a failed init or a bad
    // signature all give false.
    const bool ok =
        pkey && ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
        EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                         reinterpret_cast<const unsigned char*>(body.data()), body.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return ok;
}

// Feeds the whole frame to a streaming decompressor and appends each chunk of output. An error
// yields the marker text, which never equals real content, so the caller's comparison fails
// instead of passing on partial output.
std::string zstd_decompress(std::string_view frame) {
    ZSTD_DCtx* ctx = ZSTD_createDCtx();
    std::string out;
    std::string buffer(ZSTD_DStreamOutSize(), '\0');
    ZSTD_inBuffer in{frame.data(), frame.size(), 0};
    // Starting at 1 makes the loop run at least once; ZSTD_decompressStream returns 0 only once a
    // frame is fully decoded and flushed.
    std::size_t left = 1;
    while (in.pos < in.size || left != 0) {
        ZSTD_outBuffer o{buffer.data(), buffer.size(), 0};
        left = ZSTD_decompressStream(ctx, &o, &in);
        if (ZSTD_isError(left)) {
            out = "<zstd error>";
            break;
        }
        out.append(buffer.data(), o.pos);
        // No output and no input left means no further progress is possible, so this stops a
        // truncated frame from looping forever.
        if (o.pos == 0 && in.pos == in.size) break;
    }
    ZSTD_freeDCtx(ctx);
    return out;
}

// Built once, on first use, by the lambda and shared by every test in the file, so every publish
// in the file starts from the same release.
const ReleaseSpec& sample_spec() {
    static const ReleaseSpec spec = [] {
        ReleaseSpec s;
        s.info.release_counter = 7;
        s.info.expires = "2099-06-01T00:00:00Z";
        s.info.game_version = "2.3.4";
        s.info.build_number = 1234;
        s.info.commit_sha = "deadbeef";
        s.info.net_protocol = 42;
        s.info.min_launcher_version = "0.6.0";
        // The two .pak entries hold the same 50'000 bytes and so share one hash and one blob. Only
        // level1 leaves .zst at its default, so the blob test expects exactly one .zst for the
        // pair.
        s.content = {
            {.path = "data/level1.pak", .bytes = std::string(50'000, 'x')},
            {.path = "data/same-as-level1.pak", .bytes = std::string(50'000, 'x'), .zst = false},
            {.path = "readme.txt", .bytes = "plain, no zst\n", .zst = false},
        };
        // The executable flag is what gives the script mode 0755 in the manifest; Info.plist gets
        // 0.
        s.tree = {
            {.path = "Contents/MacOS/Zorvane", .bytes = "#!/bin/sh\nexit 0\n", .executable = true},
            {.path = "Contents/Info.plist", .bytes = "<plist/>\n"},
        };
        return s;
    }();
    return spec;
}

// Publishes the shared sample release, then checks the signature file against the manifest body
// with OpenSSL alone. It also checks that one bit flipped, one line end added or the last line end
// dropped each make the signature fail, so the signature covers exactly the bytes written.
TEST(Publisher, SignatureVerifiesOverTheExactManifestBytesOnly) {
    ReleaseFixture fixture;
    auto published = fixture.publish(sample_spec());
    ASSERT_TRUE(published) << published.error();
    const std::string body = read_file(fixture.manifest_file());
    const std::string sig = read_file(fixture.signature_file());
    EXPECT_EQ(body, published->body);
    // 88 base64 characters of a 64-byte signature, one line end.
    EXPECT_EQ(sig.size(), 89u);
    // 64 bytes is 21 groups of 3 plus 1 byte, so the base64 ends with two "=" of padding.
    EXPECT_TRUE(sig.ends_with("==\n"));
    EXPECT_TRUE(openssl_verifies(fixture.public_key_base64(), sig, body));

    std::string flipped = body;
    // XOR with 0x01 flips only the lowest bit of the middle byte.
    flipped[flipped.size() / 2] ^= 0x01;
    for (const auto& [name, changed] : std::vector<std::pair<std::string, std::string>>{
             {"one bit in the middle", flipped},
             {"a line end added", body + "\n"},
             {"the last line end removed", body.substr(0, body.size() - 1)},
         }) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(openssl_verifies(fixture.public_key_base64(), sig, changed));
    }
}

// Checks the body the publisher returns against the launcher's own manifest verifier and parser,
// with the raw 32-byte key.
TEST(Publisher, TheLauncherAcceptsTheManifestWithEveryFieldAsPublished) {
    ReleaseFixture fixture;
    auto published = fixture.publish(sample_spec());
    ASSERT_TRUE(published) << published.error();
    const std::string key_bytes = base64_decode(fixture.public_key_base64());
    // An Ed25519 public key is 32 raw bytes; the launcher takes it as a fixed array.
    ASSERT_EQ(key_bytes.size(), 32u);
    std::array<std::uint8_t, 32> key{};
    std::copy(key_bytes.begin(), key_bytes.end(), key.begin());

    auto m = manifest::verify_and_parse(published->body, published->signature, key);
    ASSERT_TRUE(m) << m.error().message();
    // One byte of the body changed, and the launcher refuses the release.
    std::string changed = published->body;
    // Turns "2.3.4" into "3.3.4", a single byte changed while the JSON stays valid, so the refusal
    // can only come from the signature.
    changed[changed.find("2.3.4")] = '3';
    const auto refused = manifest::verify_and_parse(changed, published->signature, key);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, manifest::ManifestError::Kind::BadSignature);
    // Neither the channel nor the tree root is set in sample_spec; both come from how the fixture
    // publishes.
    EXPECT_EQ(m->channel, "alpha");
    EXPECT_EQ(m->release_counter, 7u);
    EXPECT_EQ(m->expires, "2099-06-01T00:00:00Z");
    EXPECT_EQ(m->game_version, "2.3.4");
    EXPECT_EQ(m->build_number, 1234u);
    EXPECT_EQ(m->commit_sha, "deadbeef");
    EXPECT_EQ(m->net_protocol, 42u);
    EXPECT_EQ(m->min_launcher_version, "0.6.0");
    EXPECT_EQ(m->executable_tree.root, "Zorvane.app");

    // Sorted by path; executables carry their permission bits, other files 0; "zsize" only
    // where a .zst was asked for.
    ASSERT_EQ(m->content.size(), 3u);
    EXPECT_EQ(m->content[0].path, "data/level1.pak");
    EXPECT_EQ(m->content[1].path, "data/same-as-level1.pak");
    EXPECT_EQ(m->content[2].path, "readme.txt");
    EXPECT_EQ(m->content[0].size, 50'000u);
    EXPECT_TRUE(m->content[0].zsize.has_value());
    EXPECT_FALSE(m->content[1].zsize.has_value());
    // Equal bytes give equal hashes, whether or not a .zst was asked for.
    EXPECT_EQ(m->content[0].sha256, m->content[1].sha256);
    ASSERT_EQ(m->executable_tree.files.size(), 2u);
    EXPECT_EQ(m->executable_tree.files[0].path, "Contents/Info.plist");
    EXPECT_EQ(m->executable_tree.files[0].mode, 0u);
    EXPECT_EQ(m->executable_tree.files[1].path, "Contents/MacOS/Zorvane");
    EXPECT_EQ(m->executable_tree.files[1].mode, 0755u);
    // 17 bytes of script plus 9 of plist: the tree size is the sum of its file sizes, 26.
    EXPECT_EQ(m->executable_tree.size,
              std::string("#!/bin/sh\nexit 0\n").size() + std::string("<plist/>\n").size());
}

// ordered_json keeps the keys in the order they stand in the body; plain nlohmann::json would sort
// them and hide a wrong order.
TEST(Publisher, ManifestKeysStandInTheDocumentedOrder) {
    ReleaseFixture fixture;
    auto published = fixture.publish(sample_spec());
    ASSERT_TRUE(published) << published.error();
    const auto doc = nlohmann::ordered_json::parse(published->body);
    auto keys = [](const nlohmann::ordered_json& object) {
        std::vector<std::string> names;
        for (const auto& item : object.items()) names.push_back(item.key());
        return names;
    };
    EXPECT_EQ(keys(doc), (std::vector<std::string>{
                             "schema_version", "channel", "release_counter", "expires",
                             "game_version", "build_number", "commit_sha", "net_protocol",
                             "min_launcher_version", "executable_tree", "content"}));
    EXPECT_EQ(keys(doc["executable_tree"]),
              (std::vector<std::string>{"root", "sha256", "size", "files"}));
    // content[0] is level1, which has a .zst and so a "zsize"; content[2] is readme.txt, which has
    // none, while "mode" stays even at 0.
    EXPECT_EQ(keys(doc["content"][0]),
              (std::vector<std::string>{"path", "size", "sha256", "mode", "zsize"}));
    EXPECT_EQ(keys(doc["content"][2]),
              (std::vector<std::string>{"path", "size", "sha256", "mode"}));
}

TEST(Publisher, BlobsAreNamedByTheirSha256AndZstFormsDecompressToThem) {
    ReleaseFixture fixture;
    auto published = fixture.publish(sample_spec());
    ASSERT_TRUE(published) << published.error();
    // Covers content and tree records alike, since both are stored as blobs.
    std::vector<publish::FileRecord> all = published->manifest.content;
    all.insert(all.end(), published->manifest.tree_files.begin(),
               published->manifest.tree_files.end());
    std::map<std::string, std::string> source;
    // Maps each path to the bytes it was published with, from both lists of the spec.
    for (const auto* list : {&sample_spec().content, &sample_spec().tree}) {
        for (const auto& f : *list) source[f.path] = f.bytes;
    }
    for (const auto& file : all) {
        SCOPED_TRACE(file.path);
        EXPECT_EQ(file.sha256, sha256_hex(source.at(file.path)));
        const fs::path blob =
            fixture.server_root() / "blobs" / file.sha256.substr(0, 2) / file.sha256;
        EXPECT_EQ(read_file(blob), source.at(file.path));
        if (file.zsize) {
            const std::string packed = read_file(fs::path(blob.string() + ".zst"));
            EXPECT_EQ(packed.size(), *file.zsize);
            EXPECT_EQ(zstd_decompress(packed), source.at(file.path));
        }
    }
    // readme.txt asked for no .zst and no other record has its bytes, so no .zst of that hash may
    // exist.
    EXPECT_FALSE(fs::exists(fixture.blob_file(sha256_hex("plain, no zst\n"), true)));
    // Nothing but blobs and their .zst forms under blobs/: no temporary files left behind.
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(fixture.server_root() / "blobs")) {
        if (entry.is_regular_file()) names.insert(entry.path().filename().string());
    }
    // Seven names in all: the shared .pak blob once with one .zst, readme.txt without, and both
    // tree files each with a .zst.
    const std::string shared = sha256_hex(std::string(50'000, 'x'));
    EXPECT_EQ(names,
              (std::set<std::string>{shared, shared + ".zst", sha256_hex("plain, no zst\n"),
                                     sha256_hex("#!/bin/sh\nexit 0\n"),
                                     sha256_hex("#!/bin/sh\nexit 0\n") + ".zst",
                                     sha256_hex("<plist/>\n"), sha256_hex("<plist/>\n") + ".zst"}));
}

// Checks tree_identity directly: a 64-character value that ignores record order and zsize, but
// changes with any path, content hash, mode or the number of records.
TEST(Publisher, TreeIdentityFollowsPathsBytesAndModesOnly) {
    using publish::FileRecord;
    // Fields by position are path, size, sha256, mode and zsize; the hashes are 64 repeated
    // characters standing in for real ones.
    const std::vector<FileRecord> base = {{"a", 1, std::string(64, '1'), 0, {}},
                                          {"b/c", 2, std::string(64, '2'), 0755, 10}};
    const std::string identity = publish::tree_identity(base);
    EXPECT_EQ(identity.size(), 64u);

    // The same two records in reverse order must give the same identity.
    std::vector<FileRecord> reordered = {base[1], base[0]};
    std::vector<FileRecord> other_zsize = base;
    other_zsize[1].zsize = 99;
    EXPECT_EQ(publish::tree_identity(reordered), identity);
    EXPECT_EQ(publish::tree_identity(other_zsize), identity);

    std::vector<FileRecord> renamed = base;
    renamed[0].path = "a2";
    std::vector<FileRecord> new_bytes = base;
    new_bytes[0].sha256 = std::string(64, '3');
    std::vector<FileRecord> new_mode = base;
    new_mode[1].mode = 0700;
    std::vector<FileRecord> fewer = {base[0]};
    for (const auto* changed : {&renamed, &new_bytes, &new_mode, &fewer}) {
        EXPECT_NE(publish::tree_identity(*changed), identity);
    }
}

// Serves the published folder over HTTP and fetches the manifest, signature and blobs at the URLs
// the launcher builds.
TEST(Publisher, ServedReleaseIsFoundAtTheLaunchersUrls) {
    ReleaseFixture fixture;
    auto published = fixture.publish(sample_spec());
    ASSERT_TRUE(published) << published.error();
    test_support::ReleaseServer server(fixture.server_root());
    auto client = http::Client::create({.total_timeout = std::chrono::seconds(30)});
    ASSERT_TRUE(client);

    // The layout is <base>/rel/<channel>/<platform>/manifest.json, with the signature at the same
    // URL plus ".sig".
    const std::string manifest_url =
        fmt::format("{}/rel/{}/{}/{}", server.base_url(), "alpha", "macos", "manifest.json");
    // Fetches both requests as a pair; each result is checked on its own.
    auto [body, sig] = client->get_both({manifest_url, {}, {}}, {manifest_url + ".sig", {}, {}});
    ASSERT_TRUE(body && sig);
    EXPECT_EQ(body->body, published->body);
    EXPECT_EQ(sig->body, published->signature);
    for (const auto& file : published->manifest.content) {
        SCOPED_TRACE(file.path);
        const std::string url =
            fmt::format("{}/blobs/{}/{}", server.base_url(), file.sha256.substr(0, 2), file.sha256);
        auto raw = client->get(url);
        ASSERT_TRUE(raw);
        EXPECT_EQ(raw->status, 200);
        EXPECT_EQ(sha256_hex(raw->body), file.sha256);
        if (file.zsize) {
            auto packed = client->get(url + ".zst");
            ASSERT_TRUE(packed);
            EXPECT_EQ(packed->status, 200);
            EXPECT_EQ(packed->body.size(), *file.zsize);
        }
    }
    // readme.txt asked for no .zst, so the server must answer 404 for it rather than some other
    // body.
    const std::string plain = sha256_hex("plain, no zst\n");
    auto no_zst = client->get(
        fmt::format("{}/blobs/{}/{}.zst", server.base_url(), plain.substr(0, 2), plain));
    ASSERT_TRUE(no_zst);
    EXPECT_EQ(no_zst->status, 404);
}

// --- the command-line tool ---

struct Run {
    // Stays -1 if the pipe cannot be opened or the child does not exit normally.
    int status = -1;
    std::string output;
};

// Runs the command through the shell, collects all output until end of file, and takes the exit
// code only for a normal exit.
Run run(const std::string& command) {
    Run result;
    // stderr is merged so the tool's error messages land in output, where the tests look for the
    // "zorvane-publish: " prefix.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    const int raw = ::pclose(pipe);
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return result;
}

// Single quotes keep a path with spaces or shell characters as one argument.
std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// Each test gets a fresh temp folder with content and tree folders, a notes file and a new signing
// key made by the tool itself.
class PublishTool : public ::testing::Test {
protected:
    void SetUp() override {
        // ZORVANE_BINARY_DIR is a macro the build must define.
        tool_ = std::string(ZORVANE_BINARY_DIR) + "/zorvane-publish";
        fs::create_directories(dir_ / "content/sub");
        fs::create_directories(dir_ / "tree/Contents/MacOS");
        std::ofstream(dir_ / "content/a.txt") << "alpha";
        std::ofstream(dir_ / "content/sub/b.txt") << "beta";
        std::ofstream(dir_ / "tree/Contents/MacOS/Zorvane") << "#!/bin/sh\n";
        // 0750 rather than the usual 0755 shows that the tool records the file's actual permission
        // bits.
        fs::permissions(dir_ / "tree/Contents/MacOS/Zorvane", fs::perms(0750),
                        fs::perm_options::replace);
        std::ofstream(dir_ / "notes.json") << R"({"schema_version":1,"releases":[]})";
        auto key = run(tool_ + " --genkey " + quoted(dir_ / "k.pem"));
        ASSERT_EQ(key.status, 0) << key.output;
        // The first line the tool prints for --genkey is the base64 public key that
        // openssl_verifies and the publish output check use.
        public_key_ = key.output.substr(0, key.output.find('\n'));
    }

    test_support::TempDir dir_;
    std::string tool_;
    std::string public_key_;
};

// One publish with every release option set, checked field by field in the manifest written under
// rel/<channel>/macos.
TEST_F(PublishTool, PublishesASignedReleaseWithTheGivenOptions) {
    const auto out = dir_ / "srv";
    auto result =
        run(tool_ + " --key " + quoted(dir_ / "k.pem") + " --out " + quoted(out) +
            " --channel beta --version 1.2.0 --counter 5 --expires 2030-01-01T00:00:00Z"
            " --build 77 --commit abc --net-protocol 3 --min-launcher 0.6.5" +
            " --tree " + quoted(dir_ / "tree") + " --content " + quoted(dir_ / "content") +
            " --zst sub/b.txt --notes " + quoted(dir_ / "notes.json"));
    ASSERT_EQ(result.status, 0) << result.output;
    // The publish run prints the public key of the key it signed with.
    EXPECT_NE(result.output.find(public_key_), std::string::npos) << result.output;

    const auto rel = out / "rel/beta/macos";
    const std::string body = read_file(rel / "manifest.json");
    EXPECT_TRUE(openssl_verifies(public_key_, read_file(rel / "manifest.json.sig"), body));
    // The notes file is copied beside the manifest byte for byte.
    EXPECT_EQ(read_file(rel / "notes.json"), R"({"schema_version":1,"releases":[]})");

    const auto doc = nlohmann::json::parse(body);
    EXPECT_EQ(doc["channel"], "beta");
    EXPECT_EQ(doc["game_version"], "1.2.0");
    EXPECT_EQ(doc["release_counter"], 5);
    EXPECT_EQ(doc["expires"], "2030-01-01T00:00:00Z");
    EXPECT_EQ(doc["build_number"], 77);
    EXPECT_EQ(doc["commit_sha"], "abc");
    EXPECT_EQ(doc["net_protocol"], 3);
    EXPECT_EQ(doc["min_launcher_version"], "0.6.5");
    EXPECT_EQ(doc["executable_tree"]["root"], "Zorvane.app");
    // The tree has one file, so files[0] is the script with the 0750 set in SetUp.
    EXPECT_EQ(doc["executable_tree"]["files"][0]["mode"], 0750);
    // Content is sorted, a.txt before sub/b.txt, and only sub/b.txt was named with --zst.
    EXPECT_FALSE(doc["content"][0].contains("zsize"));  // a.txt
    EXPECT_TRUE(doc["content"][1].contains("zsize"));   // sub/b.txt
}

// Every case must exit nonzero with a prefixed message; afterwards the key file keeps its bytes
// and mode, and no release folder exists.
TEST_F(PublishTool, RefusesBadInputWithAMessageAndKeepsExistingKeys) {
    const std::string key = " --key " + quoted(dir_ / "k.pem");
    const std::string out = " --out " + quoted(dir_ / "srv");
    std::ofstream(dir_ / "not-a-key.pem") << "hello";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"missing key file", " --key " + quoted(dir_ / "none.pem") + out},
        {"not a key", " --key " + quoted(dir_ / "not-a-key.pem") + out},
        {"missing content folder", key + out + " --content " + quoted(dir_ / "none")},
        {"counter not a number", key + out + " --counter x"},
        {"net protocol past 32 bits", key + out + " --net-protocol 4294967296"},
        {"unknown option", key + out + " --colour red"},
        {"no output folder", key},
        {"key exists already", " --genkey " + quoted(dir_ / "k.pem")},
    };
    const std::string key_before = read_file(dir_ / "k.pem");
    for (const auto& [name, args] : cases) {
        SCOPED_TRACE(name);
        auto result = run(tool_ + args);
        EXPECT_NE(result.status, 0);
        EXPECT_NE(result.output.find("zorvane-publish: "), std::string::npos) << result.output;
    }
    EXPECT_EQ(read_file(dir_ / "k.pem"), key_before);
    struct stat st{};
    ASSERT_EQ(::stat((dir_ / "k.pem").c_str(), &st), 0);
    // The key file made in SetUp has mode 0600, and no refused run may change it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(dir_ / "srv/rel"));
}

// Publishes a launcher archive signed with minisign, and refuses any version string that is not
// MAJOR.MINOR.PATCH, writing nothing when it does.
TEST_F(PublishTool, LauncherReleaseSignsItsVersionAndRefusesWhatTheLauncherCannotRead) {
    // -W makes the minisign key without a password, so the tool can sign without prompting.
    ASSERT_EQ(run("/usr/bin/minisign -G -W -p " + quoted(dir_ / "u.pub") + " -s " +
                  quoted(dir_ / "u.key"))
                  .status,
              0);
    std::ofstream(dir_ / "launcher") << "#!/bin/sh\n";
    auto publish = [&](const std::string& version) {
        return run(tool_ + " --launcher " + quoted(dir_ / "launcher") + " --launcher-version '" +
                   version + "' --minisign-key " + quoted(dir_ / "u.key") +
                   " --base-url http://127.0.0.1:1 --out " + quoted(dir_ / "srv"));
    };
    // In turn: a leading "v", two parts, a path escape, a trailing space, a leading zero and the
    // empty string.
    for (const std::string version : {"v0.6.6", "0.6", "0.6.6/../../x", "0.6.6 ", "01.0.0", ""}) {
        SCOPED_TRACE(version);
        auto refused = publish(version);
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.output.find("zorvane-publish: "), std::string::npos) << refused.output;
        // The output folder does not exist before, so its absence shows that a refused run writes
        // nothing.
        EXPECT_FALSE(fs::exists(dir_ / "srv")) << "nothing is written";
    }
    EXPECT_NE(publish("0.6").output.find(
                  "the launcher version \"0.6\" is not a semantic version (MAJOR.MINOR.PATCH, "
                  "as in 0.6.6)"),
              std::string::npos);

    // A pre-release suffix after the three numbers is accepted.
    auto published = publish("0.6.6-rc.1");
    ASSERT_EQ(published.status, 0) << published.output;
    // Archives go to launcher/<os>/<arch>/zorvane-launcher-<version>.tar.gz.
    const fs::path archive = dir_ / "srv/launcher/linux/x86_64/zorvane-launcher-0.6.6-rc.1.tar.gz";
    std::istringstream signature(read_file(archive.string() + ".minisig"));
    std::string line;
    // A minisign signature file has an untrusted comment, the signature and then the trusted
    // comment, so the third line read is the trusted comment.
    for (int i = 0; i < 3; ++i) std::getline(signature, line);
    EXPECT_TRUE(line.starts_with("trusted comment: timestamp:")) << line;
    // The trusted comment carries tab-separated fields, ending with the file name, "hashed" and
    // the version.
    EXPECT_TRUE(
        line.ends_with("\tfile:zorvane-launcher-0.6.6-rc.1.tar.gz\thashed\tversion:0.6.6-rc.1"))
        << line;
    // The minisign tool verifies the signature with its trusted comment.
    auto verified =
        run("/usr/bin/minisign -V -p " + quoted(dir_ / "u.pub") + " -m " + quoted(archive));
    EXPECT_EQ(verified.status, 0) << verified.output;
    EXPECT_NE(verified.output.find("version:0.6.6-rc.1"), std::string::npos) << verified.output;
}

}  // namespace
