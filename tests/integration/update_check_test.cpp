// The update check against a real release server: the answer, the pending manifest files, the
// one retry after a bad signature, and what a failing check leaves alone.

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/crypto/crypto.hpp"
#include "src/config.hpp"
#include "src/manifest.hpp"
#include "src/update/check.hpp"
#include "update_harness.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::blob_path;
using test_support::Fault;
using test_support::release_path;
namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;
using update_test::Answer;
using update_test::Json;
using update_test::UpdateTest;

// Each case is traced through decimal units with half-to-even rounding. Below 1 MB the value is
// whole KB: 1'500 is 1.5 KB and rounds to 2, 2'500 is 2.5 and also rounds to 2, and 3'500 rounds
// to 4. From MB up there is one decimal: 1'250'000 is 1.25 MB and becomes 1.2. The largest 64-bit
// value divides to 18446744073.709… GB, which shows GB is the top unit and no step overflows.
TEST(HumanBytes, UsesDecimalUnitsRoundedHalfToEven) {
    struct Case {
        std::uint64_t bytes;
        const char* text;
    };
    const Case cases[] = {
        {0, "0 B"},
        {999, "999 B"},
        {1'000, "1 KB"},
        {1'500, "2 KB"},
        {2'500, "2 KB"},
        {3'500, "4 KB"},
        {999'999, "1000 KB"},  // no carry into the next unit
        {1'250'000, "1.2 MB"},
        {52'400'000, "52.4 MB"},
        {999'999'999, "1000.0 MB"},
        {1'000'000'000, "1.0 GB"},
        {18'446'744'073'709'551'615u, "18446744073.7 GB"},
    };
    // The byte count is streamed into the failure message, so a failing case names its input.
    for (const auto& c : cases) EXPECT_EQ(update::human_bytes(c.bytes), c.text) << c.bytes;
}

// ordered_json keeps the keys in the order the serializer inserts them, so the exact dump pins the
// field order. Each unset optional must appear as an explicit null, not be left out.
TEST(CheckResultJson, KeepsDeclarationOrderAndWritesNulls) {
    update::CheckResult result{.state = update::InstallState::Install,
                               .installed_version = std::nullopt,
                               .target_version = "2.0.1",
                               .download_bytes = 1'234'567,
                               .file_count = 3,
                               .detail = "2.0.1 · 3 files · 1.2 MB"};
    // The middle dots go through dump unescaped, because dump does not force ASCII by default.
    EXPECT_EQ(nlohmann::ordered_json(result).dump(),
              R"({"state":"install","installedVersion":null,"targetVersion":"2.0.1",)"
              R"("downloadBytes":1234567,"fileCount":3,"detail":"2.0.1 · 3 files · 1.2 MB",)"
              R"("heldVersion":null,"heldUntil":null,"notServedFile":null})");
    // Filling the three trailing optionals must change only the tail of the text, which ends_with
    // checks.
    result.held_version = "2.0.2";
    result.held_until = "2026-12-18T08:37:52Z";
    result.not_served_file = "data/a.pak";
    EXPECT_TRUE(nlohmann::ordered_json(result).dump().ends_with(
        R"("detail":"2.0.1 · 3 files · 1.2 MB","heldVersion":"2.0.2",)"
        R"("heldUntil":"2026-12-18T08:37:52Z","notServedFile":"data/a.pak"})"));
}

// The text written for each state is what a client compares against, so a renamed enumerator must
// keep its string.
TEST(InstallState, EachValueHasItsWireText) {
    using update::InstallState;
    const std::pair<InstallState, std::string_view> cases[] = {
        {InstallState::Ready, "ready"},
        {InstallState::Install, "install"},
        {InstallState::UpdateReady, "updateReady"},
    };
    for (const auto& [state, text] : cases) EXPECT_EQ(update::to_string(state), text);
}

// The fixture adds the served paths of the alpha release and readers for the pending pair that a
// check leaves under root_.
class Check : public UpdateTest {
protected:
    const std::string manifest_path_ = release_path("alpha", "manifest.json");
    const std::string signature_path_ = release_path("alpha", "manifest.json.sig");

    // Publishes 1.0.0 with two content files and two tree files, four in all, which is where a
    // fresh check's fileCount of 4 comes from. Only b.pak is published with zst off.
    publish::Published publish_first() {
        return publish(
            {.info = {.game_version = "1.0.0"},
             .content = {{.path = "data/a.pak", .bytes = std::string(3000, 'a')},
                         {.path = "data/b.pak", .bytes = "bbbb", .zst = false}},
             .tree = {
                 {.path = "Contents/MacOS/Zorvane", .bytes = "#!/bin/sh\n", .executable = true},
                 {.path = "Contents/Resources/r.dat", .bytes = std::string(1200, 'r')}}});
    }

    // The estimate of a file: its zsize, else its size.
    static std::uint64_t cost(const publish::FileRecord& record) {
        // An entry without a zsize, such as the uncompressed b.pak, is therefore counted at its
        // plain size.
        return record.zsize.value_or(record.size);
    }

    // Both readers look only at the final file names, not at any temporaries written on the way.
    std::string pending_body() const { return read_file(root_ / "pending-manifest.json"); }
    std::string pending_signature() const { return read_file(root_ / "pending-manifest.json.sig"); }
};

// With nothing installed, every published file counts toward the download.
TEST_F(Check, FreshRootCountsEveryFileAndWritesThePendingPair) {
    const auto published = publish_first();
    // The expectation lists exactly one fetch of the manifest and its signature. It is kept in a
    // local so it lasts the whole test.
    const auto expected = server_->expect({{manifest_path_, signature_path_}});
    const Answer answer = call("check_for_update");
    ASSERT_TRUE(answer) << answer.error();

    // Sums cost over content and tree records alike, the same rule the check applies, so the
    // expected total follows the publisher's real compressed sizes.
    std::uint64_t bytes = 0;
    for (const auto& r : published.manifest.content) bytes += cost(r);
    for (const auto& r : published.manifest.tree_files) bytes += cost(r);
    EXPECT_EQ(*answer, (Json{{"state", "install"},
                             {"installedVersion", nullptr},
                             {"targetVersion", "1.0.0"},
                             {"downloadBytes", bytes},
                             {"fileCount", 4},
                             {"detail", "1.0.0 · 4 files · " + update::human_bytes(bytes)},
                             {"heldVersion", nullptr},
                             {"heldUntil", nullptr},
                             {"notServedFile", nullptr}}));

    // The body byte for byte; the signature without the publisher's trailing line break.
    EXPECT_EQ(pending_body(), published.body);
    // Asserting the trailing line break first makes sure the substr below removes exactly that one
    // character.
    ASSERT_TRUE(published.signature.ends_with("\n"));
    EXPECT_EQ(pending_signature(), published.signature.substr(0, published.signature.size() - 1));
    // Nothing else is written.
    EXPECT_FALSE(fs::exists(root_ / "content"));
    EXPECT_FALSE(fs::exists(root_ / "staging"));
    EXPECT_FALSE(fs::exists(root_ / "journal.json"));
}

// A check against a release that is already installed.
TEST_F(Check, InstalledAndCurrentIsReadyAndStillWritesThePendingPair) {
    publish_first();
    check_and_install();
    // The pending manifest is deleted first so that its presence at the end proves this check
    // wrote it again.
    fs::remove(root_ / "pending-manifest.json");
    // Tree files are judged by hash against the installed manifest, never fetched or read.
    const auto expected = server_->expect({{manifest_path_, signature_path_}});

    const Answer answer = call("check_for_update");
    ASSERT_TRUE(answer) << answer.error();
    // When up to date, bytes and count are zero, and detail switches to the sentence form instead
    // of the version · files · size form.
    EXPECT_EQ(*answer, (Json{{"state", "ready"},
                             {"installedVersion", "1.0.0"},
                             {"targetVersion", "1.0.0"},
                             {"downloadBytes", 0},
                             {"fileCount", 0},
                             {"detail", "Zorvane 1.0.0 is up to date."},
                             {"heldVersion", nullptr},
                             {"heldUntil", nullptr},
                             {"notServedFile", nullptr}}));
    EXPECT_TRUE(fs::exists(root_ / "pending-manifest.json"));
}

// The second release changes a.pak and r.dat and keeps b.pak and the script, so exactly two files
// are due.
TEST_F(Check, UpdateCountsChangedContentAndTreeFilesUnknownToTheInstall) {
    publish_first();
    check_and_install();
    // release_counter 2 makes this release newer than the installed one.
    const auto second = publish(
        {.info = {.release_counter = 2, .game_version = "2.0.1"},
         .content = {{.path = "data/a.pak", .bytes = std::string(3000, 'A')},
                     {.path = "data/b.pak", .bytes = "bbbb", .zst = false}},
         .tree = {{.path = "Contents/MacOS/Zorvane", .bytes = "#!/bin/sh\n", .executable = true},
                  {.path = "Contents/Resources/r.dat", .bytes = std::string(1200, 'R')}}});

    const Answer answer = call("check_for_update");
    ASSERT_TRUE(answer) << answer.error();
    // Indexes 0 and 1 rely on the manifest listing records in publish order, so they pick a.pak
    // and r.dat.
    const std::uint64_t bytes =
        cost(second.manifest.content[0]) + cost(second.manifest.tree_files[1]);
    EXPECT_EQ(answer->at("state"), "updateReady");
    EXPECT_EQ(answer->at("installedVersion"), "1.0.0");
    EXPECT_EQ(answer->at("downloadBytes"), bytes);
    EXPECT_EQ(answer->at("fileCount"), 2);
    EXPECT_EQ(answer->at("detail"), "2.0.1 · 2 files · " + update::human_bytes(bytes));
}

// Deleting the game folder removes the tree but not the recorded install. The state is updateReady
// even though nothing needs fetching.
TEST_F(Check, MissingTreeWithRecordedIdentityNeedsUpdatingWithNothingToFetch) {
    publish_first();
    check_and_install();
    fs::remove_all(game_dir());

    const Answer answer = call("check_for_update");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->at("state"), "updateReady");
    EXPECT_EQ(answer->at("fileCount"), 0);
    // The detail also shows human_bytes(0) as "0 B".
    EXPECT_EQ(answer->at("detail"), "1.0.0 · 0 files · 0 B");
}

// Two paths with identical 10-byte bodies are not merged by content: 2 files, 2 × 10 = 20 bytes.
TEST_F(Check, DuplicateContentIsCountedForEachPath) {
    publish({.content = {{.path = "one.pak", .bytes = "same bytes", .zst = false},
                         {.path = "two.pak", .bytes = "same bytes", .zst = false}}});
    const Answer answer = call("check_for_update");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->at("fileCount"), 2);
    EXPECT_EQ(answer->at("downloadBytes"), 20);
}

// A first successful check leaves a pending pair, and every failing case must leave it byte for
// byte.
TEST_F(Check, FailuresAnswerTheirMessageAndLeaveThePreviousPendingPair) {
    publish_first();
    ASSERT_TRUE(call("check_for_update"));
    const std::string body = pending_body();
    const std::string signature = pending_signature();
    const std::string manifest_url = server_->url(manifest_path_);
    const std::string signature_url = server_->url(signature_path_);

    struct Case {
        const char* name;
        std::vector<std::pair<std::string, Fault>> faults;
        std::string expected;
    };
    // In the second case both requests fail, and the manifest's error is the one reported.
    const std::vector<Case> cases = {
        {"signature missing",
         {{signature_path_, Fault::status_code(404)}},
         "the release manifest is unsigned or its signature is unreachable: HTTP status 404 Not "
         "Found for " +
             signature_url},
        {"manifest failing, which wins over the signature",
         {{manifest_path_, Fault::status_code(500)}, {signature_path_, Fault::status_code(404)}},
         "cannot reach the release service (" + manifest_url +
             "): HTTP status 500 Internal Server Error for " + manifest_url},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Faults are cleared at the start of each case so that one case's faults never carry into
        // the next.
        server_->clear_faults();
        for (const auto& [path, fault] : c.faults) server_->add_fault(path, fault);
        // No retry for anything but a bad signature.
        const auto expected = server_->expect({{manifest_path_, signature_path_}});
        const Answer answer = call("check_for_update");
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.expected);
        // The same text the caller receives is also logged as a warning.
        EXPECT_TRUE(log_->contains("[zorvane][WARN] check failed: " + c.expected));
        EXPECT_EQ(pending_body(), body);
        EXPECT_EQ(pending_signature(), signature);
    }
}

// Once the server object is destroyed, the connection itself fails, rather than an HTTP status.
TEST_F(Check, UnreachableServerIsReportedWithTheManifestUrl) {
    publish_first();
    const std::string base = server_->base_url();
    server_.reset();  // nothing listens on the port any more
    const Answer answer = call("check_for_update");
    ASSERT_FALSE(answer);
    // Only the prefix is compared, because the rest is the transport's own error text.
    EXPECT_TRUE(answer.error().starts_with("cannot reach the release service (" + base +
                                           manifest_path_ + "): "))
        << answer.error();
    // There was no earlier pending manifest, so a failed check must not create one.
    EXPECT_FALSE(fs::exists(root_ / "pending-manifest.json"));
}

// A password in the configured base goes to the server, never into an error text or a log line.
TEST_F(Check, UserInfoOfTheReleaseBaseIsSentButNeverShown) {
    publish_first();
    const std::string authority = server_->base_url().substr(std::string("http://").size());
    test_support::ScopedEnv env;
    // ScopedEnv undoes the setting when the test ends.
    env.set("VASK_RELEASE_BASE", "http://player:pw@" + authority);
    // A 500 on the manifest forces an error text that includes the URL, so the masking can be
    // checked.
    server_->add_fault(manifest_path_, Fault::status_code(500));

    const Answer answer = call("check_for_update");
    ASSERT_FALSE(answer);
    // The user info is replaced by *** in both places where the URL appears in the message.
    const std::string shown = "http://***@" + authority + manifest_path_;
    EXPECT_EQ(answer.error(), "cannot reach the release service (" + shown +
                                  "): HTTP status 500 Internal Server Error for " + shown);
    EXPECT_TRUE(log_->contains("[zorvane][WARN] check failed: " + answer.error()));
    // Every captured log line is scanned, not just the warning, for the password followed by the
    // @.
    for (const std::string& line : log_->lines()) EXPECT_EQ(line.find("pw@"), std::string::npos);
    const auto requests = server_->requests_for(manifest_path_);
    ASSERT_EQ(requests.size(), 1u);
    // The credentials from the base URL reach the server as a Basic Authorization header on the
    // single manifest request.
    EXPECT_EQ(requests.front().header("Authorization"), "Basic cGxheWVyOnB3");  // player:pw
}

// A release that is signed correctly but refused by policy still leaves the earlier pending
// manifest untouched.
TEST_F(Check, PolicyRefusalsKeepThePreviousPendingPair) {
    publish_first();
    ASSERT_TRUE(call("check_for_update"));
    const std::string body = pending_body();

    struct Case {
        publish::ReleaseInfo info;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{.release_counter = 2, .expires = "2001-02-03T04:05:06Z"},
         manifest::ManifestError::expired("2001-02-03T04:05:06Z").message()},
        {{.release_counter = 2, .min_launcher_version = "99.0.0"},
         manifest::ManifestError::launcher_too_old("99.0.0", "0.6.5").message()},
    };
    for (const auto& c : cases) {
        // Each publish replaces the served release with a newer counter and one content file, so
        // the policy field is the only reason to refuse.
        publish({.info = c.info, .content = {{"data/a.pak", "x"}}});
        const Answer answer = call("check_for_update");
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.expected);
        EXPECT_EQ(pending_body(), body);
    }
}

// The key is read from the environment, and its error is produced by config::public_key itself.
TEST_F(Check, UnusableKeyIsRefusedBeforeAnyRequest) {
    publish_first();
    ::setenv("VASK_RELEASE_PUBKEY", "not a key", 1);
    // Calling the config reader directly gives the exact error text the check must return
    // unchanged.
    const auto expected = config::public_key();
    ASSERT_FALSE(expected);
    // An empty expectation means no request may reach the server.
    const auto nothing = server_->expect({});
    const Answer answer = call("check_for_update");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), expected.error());
}

// Only the first signature response is wrong. The retry gets the real signature and succeeds.
TEST_F(Check, BadSignatureIsFetchedAgainOnceAfterTheDelay) {
    const auto published = publish_first();
    const std::string other_key_signature =
        crypto::base64_encode(std::string(64, '\x01'));  // well-formed, wrong
    server_->add_fault(signature_path_, Fault::wrong_bytes(other_key_signature).first(1));
    // The expectation lists two full rounds: the retry fetches the manifest again as well as the
    // signature.
    const auto expected =
        server_->expect({{manifest_path_, signature_path_}, {manifest_path_, signature_path_}});

    const auto started = std::chrono::steady_clock::now();
    // The check is called directly so a short retry delay can be passed in.
    const auto result = update::check({.signature_retry_delay = 200ms});
    ASSERT_TRUE(result) << result.error();
    // Elapsed time of at least 200 ms shows the check actually waited before the retry.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
    EXPECT_EQ(result->state, update::InstallState::Install);
    // The logged delay is the same 200 ms written in seconds, and it is logged once.
    EXPECT_EQ(log_->count("[zorvane::update][WARN] check: the manifest signature did not verify; "
                          "fetching the pair again in 0.2 s"),
              1u);
    // The pair that verified is the one kept.
    EXPECT_EQ(pending_signature(), published.signature.substr(0, published.signature.size() - 1));
}

// The served signature file itself is replaced, so both rounds get the wrong signature.
TEST_F(Check, BadSignatureTwiceFailsAfterOneRetry) {
    publish_first();
    ASSERT_TRUE(fixture_.write_signature(crypto::base64_encode(std::string(64, '\x01'))));
    const auto expected =
        server_->expect({{manifest_path_, signature_path_}, {manifest_path_, signature_path_}});
    const auto result = update::check({.signature_retry_delay = 10ms});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "manifest signature is not valid for this launcher's public key");
    // After the failed retry, nothing is written.
    EXPECT_FALSE(fs::exists(root_ / "pending-manifest.json"));
}

// A signature that cannot be decoded is treated as malformed, not as a bad signature. Only one
// round is fetched.
TEST_F(Check, MalformedSignatureIsNotRetried) {
    publish_first();
    ASSERT_TRUE(fixture_.write_signature("not base64 at all!"));
    const auto expected = server_->expect({{manifest_path_, signature_path_}});
    const auto result = update::check({.signature_retry_delay = 10ms});
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("manifest is malformed: signature is not base64"))
        << result.error();
}

// The process's peak resident memory so far, in KiB.
std::uint64_t peak_memory_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6));
    }
    // Without that line, for example where /proc is absent, the result is 0 and the memory bound
    // below is not exercised.
    return 0;
}

// The endless fault repeats a 64 KiB chunk without end, so only the size cap can end each read.
TEST_F(Check, EndlessManifestOrSignatureStopsAtItsCapWithMemoryBounded) {
    publish_first();
    struct Case {
        std::string path;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {manifest_path_, "the release manifest is larger than 16777216 bytes"},
        {signature_path_, "the release manifest signature is larger than 4096 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        server_->clear_faults();
        server_->add_fault(c.path, Fault::endless(std::string(64 * 1024, 'x')));
        // VmHWM is a high-water mark, so the difference across the call bounds how far the peak
        // grew during the check.
        const std::uint64_t before = peak_memory_kib();
        const Answer answer = call("check_for_update");
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.expected);
        // The cap, not the check's 15 s time-out, ended it: a few times 16 MiB at most, where
        // reading on would have taken gigabytes.
        EXPECT_LT(peak_memory_kib() - before, 256u * 1024) << "KiB";
        EXPECT_FALSE(fs::exists(root_ / "pending-manifest.json"));
    }
}

// The caps are inclusive: exactly 16 MiB of manifest and 4096 bytes of signature pass, and one
// byte more fails.
TEST_F(Check, ManifestAndSignatureMayFillTheirCapsExactly) {
    const auto published = publish_first();
    // 16 × 1024 × 1024 is 16777216, the number in the error texts.
    const std::size_t manifest_cap = 16 * 1024 * 1024;
    const std::size_t signature_cap = 4096;
    struct Case {
        std::size_t manifest_size;
        std::size_t signature_size;
        std::string expected;  // empty: the check succeeds
    };
    const std::vector<Case> cases = {
        {manifest_cap, signature_cap, ""},
        {manifest_cap + 1, signature_cap, "the release manifest is larger than 16777216 bytes"},
        {published.body.size(), signature_cap + 1,
         "the release manifest signature is larger than 4096 bytes"},
    };
    for (const auto& c : cases) {
        // The trace is the expected error, and it is empty for the passing case.
        SCOPED_TRACE(c.expected);
        // Blanks after the object and after the signature text are part of the documents.
        std::string body = published.body;
        // Padding with spaces keeps the JSON valid, so the size is the only thing that differs
        // between cases.
        body.resize(c.manifest_size, ' ');
        ASSERT_TRUE(fixture_.write_manifest(body));
        // The published signature file is read back and padded, so its signature text stays valid.
        std::string signature = read_file(fixture_.signature_file());
        signature.resize(c.signature_size, ' ');
        ASSERT_TRUE(fixture_.write_signature(signature));

        const Answer answer = call("check_for_update");
        if (c.expected.empty()) {
            ASSERT_TRUE(answer) << answer.error();
            // The pending manifest keeps the padding, which shows the body is stored as fetched.
            EXPECT_EQ(pending_body(), body);
        } else {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error(), c.expected);
        }
    }
}

// A cut connection reports the HTTP client's own text, with no prefix added by the check.
TEST_F(Check, BodyReadFailureGivesTheClientsTextAlone) {
    const auto published = publish_first();
    const std::pair<std::string, std::size_t> cases[] = {
        {manifest_path_, published.body.size()},
        {signature_path_, published.signature.size()},
    };
    for (const auto& [path, size] : cases) {
        SCOPED_TRACE(path);
        // The connection is cut after 10 bytes of the body.
        server_->clear_faults();
        // Only the first response is cut. Since the error surfaces, no retry follows a transfer
        // failure.
        server_->add_fault(path, Fault::drop_after(10).first(1));
        // The client's message counts the bytes still owed: a body of size N cut after 10 leaves N
        // − 10.
        const std::string cut =
            "transfer closed with " + std::to_string(size - 10) + " bytes remaining to read";

        const Answer answer = call("check_for_update");
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), cut);
        EXPECT_TRUE(log_->contains("[zorvane][WARN] check failed: " + cut));
        // The root starts fresh in this test, so nothing pending may exist afterwards.
        EXPECT_FALSE(fs::exists(root_ / "pending-manifest.json"));
    }
}

// Symbolic links are pre-planted at both pending names and point outside root_.
TEST_F(Check, LinksPlantedAtThePendingFilesAreReplacedNotWrittenThrough) {
    const auto published = publish_first();
    const fs::path outside = install_dir_ / "outside";
    fs::create_directories(outside);
    // root_ must exist before links can be created inside it.
    fs::create_directories(root_);
    for (const char* name : {"pending-manifest.json", "pending-manifest.json.sig"}) {
        write_file(outside / name, "precious");
        fs::create_symlink(outside / name, root_ / name);
    }

    const Answer answer = call("check_for_update");
    ASSERT_TRUE(answer) << answer.error();
    for (const char* name : {"pending-manifest.json", "pending-manifest.json.sig"}) {
        SCOPED_TRACE(name);
        // The targets keep their content, so the check replaced each link instead of writing
        // through it.
        EXPECT_EQ(read_file(outside / name), "precious");
        // symlink_status does not follow the link, so this proves a regular file now sits at the
        // name itself.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root_ / name)));
    }
    EXPECT_EQ(pending_body(), published.body);
    // No temporary is left behind.
    std::vector<std::string> names;
    // The listing must hold only the pair, which shows every temporary from the atomic writes was
    // renamed away.
    for (const auto& entry : fs::directory_iterator(root_)) {
        names.push_back(entry.path().filename().string());
    }
    std::ranges::sort(names);
    EXPECT_EQ(names,
              (std::vector<std::string>{"pending-manifest.json", "pending-manifest.json.sig"}));
}

// A check killed between writing a pending file's temporary and its rename leaves the temporary;
// a later check removes such leftovers once they are over a minute old, and nothing else.
TEST_F(Check, StaleTemporariesOfThePendingPairAreRemoved) {
    // By these cases, a name is removed only if it is a pending name followed by
    // .digits-digits.tmp or by sixteen lowercase hex digits and .tmp, and it is a file or a link
    // over 60 s old.
    const auto published = publish_first();
    enum class Kind { File, Folder, Link };
    struct Case {
        std::string name;
        std::chrono::seconds age;
        bool removed = false;
        Kind kind = Kind::File;
    };
    // The rejected names vary one part at a time: an empty or non-numeric part, a third number, a
    // wrong suffix, a doubled .sig, or another base name.
    const std::vector<Case> cases = {
        {.name = "pending-manifest.json.4242-0.tmp", .age = 120s, .removed = true},
        {.name = "pending-manifest.json.sig.7-13.tmp", .age = 120s, .removed = true},
        {.name = "pending-manifest.json.1-2.tmp", .age = 61s, .removed = true},
        {.name = "pending-manifest.json.sig.3-4.tmp",
         .age = 120s,
         .removed = true,
         .kind = Kind::Link},
        {.name = "pending-manifest.json.5-6.tmp", .age = 10s},
        {.name = "pending-manifest.json.sig.5-7.tmp", .age = 10s},
        {.name = "pending-manifest.json.7-8.tmp", .age = 120s, .kind = Kind::Folder},
        {.name = "pending-manifest.json.12-.tmp", .age = 120s},
        {.name = "pending-manifest.json.-3.tmp", .age = 120s},
        {.name = "pending-manifest.json.1-2-3.tmp", .age = 120s},
        {.name = "pending-manifest.json.a-1.tmp", .age = 120s},
        {.name = "pending-manifest.json.1-2.tmp.x", .age = 120s},
        {.name = "pending-manifest.json.1-2.temp", .age = 120s},
        {.name = "pending-manifest.json.sig.sig.1-2.tmp", .age = 120s},
        {.name = "installed.json.1-2.tmp", .age = 120s},
        // The atomic writer's own temporaries, as the pair is written today.
        {.name = "pending-manifest.json.0123456789abcdef.tmp", .age = 120s, .removed = true},
        {.name = "pending-manifest.json.sig.fedcba9876543210.tmp", .age = 120s, .removed = true},
        {.name = "pending-manifest.json.sig.fedcba9876543210.tmp.x", .age = 120s},
        {.name = "pending-manifest.json.0123456789ABCDEF.tmp", .age = 120s},
        {.name = "pending-manifest.json.0123456789abcdef.tmp.sig", .age = 120s},
    };
    fs::create_directories(root_);
    // The link case points at this file outside root_, and its content is checked at the end to
    // show only the link was removed.
    write_file(install_dir_ / "target", "kept");
    // Taking now from file_time_type's clock lets each age be subtracted directly.
    const auto now = fs::file_time_type::clock::now();
    for (const Case& c : cases) {
        const fs::path at = root_ / c.name;
        switch (c.kind) {
            case Kind::File:
                write_file(at, "partial");
                // Ages are set by backdating the modification time, which is the time the cleanup
                // compares.
                fs::last_write_time(at, now - c.age);
                break;
            case Kind::Folder:
                fs::create_directories(at);
                fs::last_write_time(at, now - c.age);
                break;
            case Kind::Link: {
                fs::create_symlink(install_dir_ / "target", at);
                // UTIME_OMIT leaves the access time alone. The second entry sets the modification
                // time to age seconds ago.
                const struct timespec times[2] = {{0, UTIME_OMIT},
                                                  {::time(nullptr) - c.age.count(), 0}};
                // AT_SYMLINK_NOFOLLOW changes the link's own time. fs::last_write_time would
                // follow the link and change the target instead.
                ASSERT_EQ(::utimensat(AT_FDCWD, at.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
                break;
            }
        }
    }

    const Answer answer = call("check_for_update");
    ASSERT_TRUE(answer) << answer.error();
    for (const Case& c : cases) {
        // symlink_status reports the link itself, so a removed link counts as gone even though its
        // target remains.
        EXPECT_EQ(fs::exists(fs::symlink_status(root_ / c.name)), !c.removed) << c.name;
    }
    EXPECT_EQ(read_file(install_dir_ / "target"), "kept");
    // The cleanup runs alongside a normal check, and the new pending manifest is still written.
    EXPECT_EQ(pending_body(), published.body);
}

}  // namespace
