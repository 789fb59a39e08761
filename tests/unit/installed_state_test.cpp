/*
 * Exercises the launcher's records kept under one install root: the installed.json summary, the
 * installed manifest with its previous copy, the held-release hold record and the rollback record.
 * Most tests use the InstalledState fixture. It gives each test a fresh root and can plant raw
 * bytes and read them back, so a test can lay down corrupt or hostile content, call the config
 * functions, and check both what they return and the exact bytes left on disk. FileSizeCap and
 * edited file times stand in for a full disk and for temporaries left by killed writers.
 */
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <functional>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/json/json.hpp"
#include "platform/os/os.hpp"
#include "platform/util/clock.hpp"
#include "src/config.hpp"
#include "src/manifest.hpp"

namespace {

namespace fs = std::filesystem;

// Builds a minimal one-file release whose tree digest is "tree-" plus the version, so two releases
// differ in game version, counter and tree. Every other field is fixed, which keeps the summary
// text in the first-install test predictable.
manifest::Manifest release(const std::string& version, std::uint64_t counter) {
    manifest::Manifest m;
    m.schema_version = 1;
    m.channel = "alpha";
    m.release_counter = counter;
    m.expires = "2099-01-01T00:00:00Z";
    m.game_version = version;
    m.build_number = 12;
    m.commit_sha = "abc123";
    m.net_protocol = 3;
    m.min_launcher_version = "0.1.0";
    m.executable_tree.root = "bin";
    m.executable_tree.sha256 = "tree-" + version;
    m.executable_tree.size = 4;
    manifest::FileEntry file;
    file.path = "data/a.pak";
    file.size = 4;
    file.sha256 = std::string(64, 'a');
    file.zsize = 3;
    m.content.push_back(file);
    return m;
}

// Each test gets its own install root below a fresh temporary folder.
class InstalledState : public ::testing::Test {
protected:
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern string becomes the new
    // folder's path. root_ lies one level below it and is not created here, leaving each test to
    // decide whether the root exists.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "installed-state-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        root_ = dir_ / "root";
    }
    // Errors go into a code that is then ignored, so cleanup never throws or fails a test that has
    // finished.
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    fs::path file(std::string_view name) const { return root_ / name; }

    // A missing file opens as a failed stream, so this returns an empty string instead of
    // throwing.
    std::string read(std::string_view name) const {
        std::ifstream in(file(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Creates the root first, because several tests plant files before any install has made it.
    void write(std::string_view name, const std::string& bytes) const {
        fs::create_directories(root_);
        std::ofstream(file(name), std::ios::binary) << bytes;
    }
    // Lists only the names directly under the root; the iterator throws if the root is missing, so
    // this is called after an install.
    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(root_)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    // Every install in these tests must succeed; the Status error text is printed when one does
    // not.
    void install(const manifest::Manifest& m) const {
        const Status written = config::write_installed(root_, m);
        ASSERT_TRUE(written.has_value()) << written.error();
    }

    fs::path dir_;
    fs::path root_;
};

// These sets are the root's expected listing, so a leftover temporary or an unexpected previous
// copy makes the comparison fail.
const std::set<std::string> kInstalledPair = {"installed-manifest.json", "installed.json"};
const std::set<std::string> kAllThree = {"installed-manifest.json", "installed-manifest.prev.json",
                                         "installed.json"};

TEST_F(InstalledState, FirstInstallCreatesTheRootAndWritesBothFiles) {
    // Two missing levels below the temporary folder check that write_installed creates the whole
    // root path.
    root_ = dir_ / "a" / "b";
    install(release("1.0.0", 7));

    // The summary is pretty-printed with sorted keys, two-space indents and no final newline.
    // lastGoodVersion is null until set_last_good runs, and executableTree holds the tree digest,
    // not the tree's root folder.
    EXPECT_EQ(read("installed.json"),
              "{\n"
              "  \"buildNumber\": 12,\n"
              "  \"channel\": \"alpha\",\n"
              "  \"commitSha\": \"abc123\",\n"
              "  \"executableTree\": \"tree-1.0.0\",\n"
              "  \"gameVersion\": \"1.0.0\",\n"
              "  \"lastGoodVersion\": null,\n"
              "  \"netProtocol\": 3,\n"
              "  \"releaseCounter\": 7\n"
              "}");
    EXPECT_EQ(read("installed-manifest.json"), manifest::serialize(release("1.0.0", 7)));
    // No previous copy and no temporary file left behind.
    EXPECT_EQ(entries(), kInstalledPair);
    // Reading the manifest back must yield a value equal to the one written, not just matching
    // text.
    EXPECT_EQ(config::installed_manifest(root_), release("1.0.0", 7));
}

TEST_F(InstalledState, ANewVersionKeepsThePreviousManifestAndTheLastGoodVersion) {
    install(release("1.0.0", 7));
    const std::string first_manifest = read("installed-manifest.json");
    // Marking 1.0.0 good before the next install checks that write_installed carries the last good
    // version over instead of resetting it.
    ASSERT_TRUE(config::set_last_good(root_, "1.0.0").has_value());

    install(release("1.1.0", 8));
    // Installing 1.1.0 moved the 1.0.0 manifest aside byte for byte.
    EXPECT_EQ(read("installed-manifest.prev.json"), first_manifest);
    EXPECT_EQ(config::installed_version(root_), "1.1.0");
    EXPECT_EQ(config::last_good_version(root_), "1.0.0");
    EXPECT_EQ(config::highest_counter_seen(root_), 8u);

    // A repair of the same version leaves the copy alone.
    install(release("1.1.0", 8));
    EXPECT_EQ(read("installed-manifest.prev.json"), first_manifest);
    EXPECT_EQ(config::last_good_version(root_), "1.0.0");
    EXPECT_EQ(entries(), kAllThree);
}

TEST_F(InstalledState, AnUnreadableInstalledManifestMakesNoPreviousCopy) {
    write("installed-manifest.prev.json", "older copy");
    write("installed-manifest.json", "{ not a manifest");
    // The corrupt installed manifest is not copied over the older previous copy, yet the new
    // manifest is still installed.
    install(release("2.0.0", 9));
    EXPECT_EQ(read("installed-manifest.prev.json"), "older copy");
    EXPECT_EQ(config::installed_manifest(root_), release("2.0.0", 9));
}

TEST_F(InstalledState, InstallRewritesACorruptOrExtendedSummaryWithTheEightKeys) {
    // The first pass replaces unparseable bytes. The second starts from an object with an unknown
    // key and a last good version; the rewritten summary drops the key but keeps 0.9, for the same
    // eight keys as the first-install text.
    for (const std::string old : {"[1,2", R"({"note":"kept?","lastGoodVersion":"0.9"})"}) {
        write("installed.json", old);
        install(release("1.0.0", 7));
        const auto summary = nlohmann::json::parse(read("installed.json"));
        EXPECT_FALSE(summary.contains("note")) << old;
        EXPECT_EQ(summary.size(), 8u) << old;
    }
    EXPECT_EQ(config::last_good_version(root_), "0.9");
}

TEST_F(InstalledState, SetLastGoodStartsOverWhenTheSummaryIsNotAnObject) {
    // The cases are no file, an array, null, a string, a truncated object and an empty file. Each
    // one yields a summary holding only the new last good version, so no game version reads back.
    for (const std::optional<std::string>& old :
         {std::optional<std::string>(), std::optional<std::string>("[]"),
          std::optional<std::string>("null"), std::optional<std::string>("\"x\""),
          std::optional<std::string>("{\"gameVersion\":"), std::optional<std::string>("")}) {
        // The root is remade empty on each pass, so a file left by the previous pass cannot stand
        // in for the missing-file case.
        fs::remove_all(root_);
        fs::create_directories(root_);
        if (old) write("installed.json", *old);
        ASSERT_TRUE(config::set_last_good(root_, "2.0.0").has_value());
        EXPECT_EQ(read("installed.json"), "{\n  \"lastGoodVersion\": \"2.0.0\"\n}")
            << old.value_or("<missing>");
        EXPECT_EQ(config::installed_version(root_), std::nullopt);
    }
}

TEST_F(InstalledState, SetLastGoodKeepsOtherKeysAndSortsThem) {
    // Unknown keys and their nested values survive set_last_good. The output sorts keys at every
    // depth, so zeta's a comes before b, and it prints an empty array or object inline.
    write(
        "installed.json",
        R"({"zeta":{"b":[1,{}],"a":[]},"note":"n","lastGoodVersion":"1.0.0","gameVersion":"1.1.0"})");
    ASSERT_TRUE(config::set_last_good(root_, "1.1.0").has_value());
    EXPECT_EQ(read("installed.json"),
              "{\n"
              "  \"gameVersion\": \"1.1.0\",\n"
              "  \"lastGoodVersion\": \"1.1.0\",\n"
              "  \"note\": \"n\",\n"
              "  \"zeta\": {\n"
              "    \"a\": [],\n"
              "    \"b\": [\n"
              "      1,\n"
              "      {}\n"
              "    ]\n"
              "  }\n"
              "}");
}

TEST_F(InstalledState, SetLastGoodDoesNotCreateTheRoot) {
    // Unlike write_installed, which creates the root, set_last_good fails when the root is missing
    // and leaves it missing.
    EXPECT_FALSE(config::set_last_good(root_, "1.0.0").has_value());
    EXPECT_FALSE(fs::exists(root_));
}

TEST_F(InstalledState, ReadersTakeOnlyValuesOfTheRightType) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::optional<std::string> content;  // nothing: no file
        std::optional<std::string> version;
        std::optional<std::string> last_good;
        std::optional<std::string> tree;
        std::uint64_t counter;
    };
    // Each row holds the summary's bytes and what each reader must return. A value of the wrong
    // JSON type reads as absent, and the counter as 0. Only an unsigned integer literal counts:
    // 7.0, 7e0 and "7" are refused. 18446744073709551615, the uint64 maximum, reads in full, while
    // one more overflows and reads as 0.
    const std::vector<Case> cases = {
        {std::nullopt, {}, {}, {}, 0},
        {"not json", {}, {}, {}, 0},
        {R"(["gameVersion","1.0.0"])", {}, {}, {}, 0},
        {R"({"gameVersion":"1.0.0","lastGoodVersion":"0.9.0","executableTree":"t","releaseCounter":7})",
         "1.0.0", "0.9.0", "t", 7},
        {R"({"gameVersion":5,"lastGoodVersion":null,"executableTree":[],"releaseCounter":-5})",
         {},
         {},
         {},
         0},
        {R"({"releaseCounter":7.0})", {}, {}, {}, 0},
        {R"({"releaseCounter":"7"})", {}, {}, {}, 0},
        {R"({"releaseCounter":7e0})", {}, {}, {}, 0},
        {R"({"releaseCounter":18446744073709551615})", {}, {}, {}, kMax},
        {R"({"releaseCounter":18446744073709551616})", {}, {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content.value_or("<missing>"));
        // The root is removed, not emptied, so the no-file row also runs without a root folder.
        fs::remove_all(root_);
        if (c.content) write("installed.json", *c.content);
        EXPECT_EQ(config::installed_version(root_), c.version);
        EXPECT_EQ(config::last_good_version(root_), c.last_good);
        EXPECT_EQ(config::installed_tree_sha(root_), c.tree);
        EXPECT_EQ(config::highest_counter_seen(root_), c.counter);
    }
}

TEST_F(InstalledState, InstalledBuildNeedsAVersionAndNullsWhatIsMistyped) {
    struct Case {
        std::string content;
        std::optional<std::string> json;  // nothing: no InstalledBuild
    };
    // installed_build needs a string gameVersion, or there is no build at all. buildNumber must be
    // an unsigned integer and commitSha a string, each becoming null otherwise, so "12", -1 and
    // 12.5 all give a null build number while the uint64 maximum survives.
    const std::vector<Case> cases = {
        {R"({"gameVersion":5,"buildNumber":12})", std::nullopt},
        {"[]", std::nullopt},
        {R"({"gameVersion":"1.0.0","buildNumber":"12"})",
         R"({"version":"1.0.0","buildNumber":null,"commit":null})"},
        {R"({"gameVersion":"1.0.0","buildNumber":-1,"commitSha":7})",
         R"({"version":"1.0.0","buildNumber":null,"commit":null})"},
        {R"({"gameVersion":"1.0.0","buildNumber":12.5,"commitSha":"abc"})",
         R"({"version":"1.0.0","buildNumber":null,"commit":"abc"})"},
        {R"({"commitSha":"abc","buildNumber":18446744073709551615,"gameVersion":"1.0.0"})",
         R"({"version":"1.0.0","buildNumber":18446744073709551615,"commit":"abc"})"},
    };
    for (const Case& c : cases) {
        write("installed.json", c.content);
        const std::optional<config::InstalledBuild> build = config::installed_build(root_);
        ASSERT_EQ(build.has_value(), c.json.has_value()) << c.content;
        if (build) {
            // to_json names the fields version, buildNumber and commit; comparing its dump checks
            // both the values and which of them are null.
            EXPECT_EQ(build->to_json().dump(), *c.json) << c.content;
        }
    }
    // With the file gone there is no build at all, not a build of nulls.
    fs::remove(file("installed.json"));
    EXPECT_EQ(config::installed_build(root_), std::nullopt);
}

TEST_F(InstalledState, ARepeatedKeyAnywhereReadsAsNothingInstalled) {
    // A key repeated at the top or inside a nested object, even one no reader looks at, makes the
    // whole summary unreadable; a later value does not win.
    const std::vector<std::string> contents = {
        R"({"gameVersion":"1.0.0","gameVersion":"2.0.0","releaseCounter":7})",
        R"({"gameVersion":"1.0.0","releaseCounter":9,"releaseCounter":7})",
        R"({"gameVersion":"1.0.0","releaseCounter":7,"note":{"a":1,"a":2}})",
    };
    for (const auto& content : contents) {
        SCOPED_TRACE(content);
        write("installed.json", content);
        EXPECT_EQ(config::installed_version(root_), std::nullopt);
        EXPECT_EQ(config::highest_counter_seen(root_), 0u);
        EXPECT_EQ(config::installed_build(root_), std::nullopt);
        // Like any corrupt summary, it is replaced when the last good version is set.
        ASSERT_TRUE(config::set_last_good(root_, "1.0.0"));
        EXPECT_EQ(read("installed.json"), "{\n  \"lastGoodVersion\": \"1.0.0\"\n}");
    }
}

TEST_F(InstalledState, InstalledManifestIsReadWithoutThePathRuleOrTheExpiry) {
    // An escaping content path, an absolute tree root and an expiry long past are all accepted:
    // what was installed is read back as it stands.
    manifest::Manifest unsafe = release("1.0.0", 7);
    unsafe.content[0].path = "../../outside";
    unsafe.executable_tree.root = "/abs";
    unsafe.expires = "2000-01-01T00:00:00Z";
    write("installed-manifest.json", manifest::serialize(unsafe));
    EXPECT_EQ(config::installed_manifest(root_), unsafe);

    // Structure still counts: an empty object is not a manifest.
    write("installed-manifest.json", "{}");
    EXPECT_EQ(config::installed_manifest(root_), std::nullopt);
}

TEST_F(InstalledState, RollbackWithoutAPreviousManifestChangesNothing) {
    install(release("1.0.0", 7));
    const std::string summary = read("installed.json");
    const std::string manifest_bytes = read("installed-manifest.json");

    // The result is an expected holding an optional; success with nothing means there is no
    // previous manifest to return to.
    const auto rolled = config::rollback_installed(root_);
    ASSERT_TRUE(rolled.has_value()) << rolled.error();
    EXPECT_EQ(*rolled, std::nullopt);
    EXPECT_EQ(read("installed.json"), summary);
    EXPECT_EQ(read("installed-manifest.json"), manifest_bytes);
}

TEST_F(InstalledState, RollbackRestoresThePreviousReleaseAsLastGood) {
    install(release("1.0.0", 7));
    install(release("1.1.0", 8));

    // Rolling back makes 1.0.0 both installed and last good. The summary now describes the
    // restored manifest, so the counter seen drops from 8 back to 7. The previous copy is used up,
    // leaving only the pair.
    const auto rolled = config::rollback_installed(root_);
    ASSERT_TRUE(rolled.has_value()) << rolled.error();
    EXPECT_EQ(*rolled, "1.0.0");
    EXPECT_EQ(config::installed_version(root_), "1.0.0");
    EXPECT_EQ(config::last_good_version(root_), "1.0.0");
    EXPECT_EQ(config::highest_counter_seen(root_), 7u);
    EXPECT_EQ(config::installed_tree_sha(root_), "tree-1.0.0");
    EXPECT_EQ(config::installed_manifest(root_), release("1.0.0", 7));
    EXPECT_EQ(entries(), kInstalledPair);
}

TEST_F(InstalledState, RollbackOfACorruptCopyFailsWithTheReaderMessageAndChangesNothing) {
    install(release("1.1.0", 8));
    const std::string corrupt = R"({"schema_version":1,)";
    write("installed-manifest.prev.json", corrupt);
    const std::string summary = read("installed.json");
    const std::string manifest_bytes = read("installed-manifest.json");

    const auto rolled = config::rollback_installed(root_);
    ASSERT_FALSE(rolled.has_value());
    // The error is the copy's full path, a colon and the exact text manifest::parse gives for the
    // same bytes; all three files keep their bytes.
    EXPECT_EQ(rolled.error(), file("installed-manifest.prev.json").string() + ": " +
                                  manifest::parse(corrupt).error());
    EXPECT_EQ(read("installed.json"), summary);
    EXPECT_EQ(read("installed-manifest.json"), manifest_bytes);
    EXPECT_EQ(read("installed-manifest.prev.json"), corrupt);
}

// The watch rolls back only from a copy it can read; one it cannot (a FIFO with no writer, read
// without waiting) fails with the reader's text, naming the file, before anything changes.
TEST_F(InstalledState, RollbackOfACopyThatIsNoRegularFileFailsAndChangesNothing) {
    install(release("1.1.0", 8));
    // mkfifo makes a named pipe where the previous copy belongs; nothing ever opens it for
    // writing.
    ASSERT_EQ(::mkfifo(file("installed-manifest.prev.json").c_str(), 0600), 0);
    const std::string summary = read("installed.json");

    const auto rolled = config::rollback_installed(root_);
    ASSERT_FALSE(rolled.has_value());
    EXPECT_EQ(rolled.error(),
              file("installed-manifest.prev.json").string() + ": not a regular file");
    EXPECT_EQ(read("installed.json"), summary);
    // symlink_status inspects the entry without opening it, so this check cannot block on the
    // pipe.
    EXPECT_EQ(fs::symlink_status(file("installed-manifest.prev.json")).type(), fs::file_type::fifo);
}

// A writer killed between its temporary and the rename leaves "<record>.<16 hex>.tmp"; each
// write of any of these records removes those of them all once they are a minute old.
TEST_F(InstalledState, EveryRecordWriteRemovesTheStaleTemporariesOfEveryRecord) {
    // Each stale name is a record name, a dot, sixteen lower-case hex digits and .tmp, one per
    // record kind, all dated two hours back.
    const std::vector<std::string> stale = {"held-release.json.0123456789abcdef.tmp",
                                            "installed.json.fedcba9876543210.tmp",
                                            "installed-manifest.json.00000000000000aa.tmp",
                                            "installed-manifest.prev.json.1111111111111111.tmp"};
    const std::vector<std::pair<std::string, long>> kept = {
        {"held-release.json.aaaaaaaaaaaaaaaa.tmp", 10},     // young: a writer at work
        {"journal.json.0123456789abcdef.tmp", 7200},        // not a record of these writers
        {"held-release.json.0123456789ABCDEF.tmp", 7200}};  // not the writer's pattern
    // Each writer runs in turn after the same files are planted again, so every one of the three
    // must do the sweep itself.
    const std::vector<std::pair<const char*, std::function<Status()>>> writers = {
        {"write_installed", [&] { return config::write_installed(root_, release("1.0.0", 7)); }},
        {"set_last_good", [&] { return config::set_last_good(root_, "1.0.0"); }},
        {"hold_release",
         [&] { return config::hold_release(root_, config::HeldRelease{2, "1.1.0", 5}); }},
    };
    for (const auto& [name, write_record] : writers) {
        SCOPED_TRACE(name);
        // Writing truncates a kept file, then utimensat leaves its access time alone (UTIME_OMIT)
        // and sets its modification time the given seconds before now; that time is what the age
        // is measured from.
        const auto aged = [&](const std::string& entry, long seconds) {
            write(entry, "partial");
            const struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - seconds, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, file(entry).c_str(), times, 0), 0);
        };
        // ASSERT_NO_FATAL_FAILURE stops the test when the ASSERT inside the lambda fails, since
        // that ASSERT alone only leaves the lambda.
        for (const std::string& entry : stale) ASSERT_NO_FATAL_FAILURE(aged(entry, 7200));
        for (const auto& [entry, age] : kept) ASSERT_NO_FATAL_FAILURE(aged(entry, age));

        const Status written = write_record();
        ASSERT_TRUE(written.has_value()) << written.error();
        for (const std::string& entry : stale) EXPECT_FALSE(fs::exists(file(entry))) << entry;
        for (const auto& [entry, age] : kept) EXPECT_TRUE(fs::exists(file(entry))) << entry;
    }
}

// Caps the size of files this process may write, like a disk that fills up mid-write; writes
// past the cap fail with EFBIG instead of raising SIGXFSZ.
class FileSizeCap {
public:
    // Only the soft limit changes and the hard limit stays as saved, so the destructor can raise
    // the soft limit back.
    explicit FileSizeCap(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // The previous disposition is kept so the destructor can put it back.
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit capped = saved_;
        capped.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &capped);
    }
    // The limit is restored before the handler, so by the time SIGXFSZ is handled normally again
    // no write is capped.
    ~FileSizeCap() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, old_handler_);
    }
    // Copying is deleted so that exactly one object restores the saved limit and handler.
    FileSizeCap(const FileSizeCap&) = delete;
    FileSizeCap& operator=(const FileSizeCap&) = delete;

private:
    rlimit saved_{};
    sighandler_t old_handler_{};
};

TEST_F(InstalledState, ASummaryWriteThatRunsOutOfSpaceKeepsTheOldSummaryWhole) {
    install(release("1.0.0", 7));
    // A long last-good version makes the summary the largest file of the next install.
    const std::string long_version(4000, 'v');
    ASSERT_TRUE(config::set_last_good(root_, long_version).has_value());
    const std::string summary = read("installed.json");
    // The new manifest stays under the 2000-byte cap, while the summary, which carries the
    // 4000-character last good version over, cannot fit.
    ASSERT_LT(manifest::serialize(release("1.1.0", 8)).size(), 2000u);

    Status written;
    {
        // The cap lasts only for this block, so the reads below run without it.
        FileSizeCap cap(2000);
        written = config::write_installed(root_, release("1.1.0", 8));
    }
    EXPECT_FALSE(written.has_value());
    // The manifest written before the failure stays; the summary is the old one, intact, so the
    // counter seen does not fall back to 0.
    EXPECT_EQ(config::installed_manifest(root_), release("1.1.0", 8));
    EXPECT_EQ(read("installed.json"), summary);
    EXPECT_EQ(config::highest_counter_seen(root_), 7u);
    // The failed write leaves no temporary behind: the root still holds exactly the three records.
    EXPECT_EQ(entries(), kAllThree);
}

TEST_F(InstalledState, AManifestWriteThatRunsOutOfSpaceKeepsTheInstalledRelease) {
    install(release("1.0.0", 7));
    const std::string manifest_bytes = read("installed-manifest.json");
    const std::string summary = read("installed.json");
    manifest::Manifest big = release("1.1.0", 8);
    // Two hundred copies of the one entry make the manifest the file that fails under the
    // 4096-byte cap, and the summary must stay unchanged too.
    big.content.resize(200, big.content[0]);

    Status written;
    {
        FileSizeCap cap(4096);
        written = config::write_installed(root_, big);
    }
    EXPECT_FALSE(written.has_value());
    EXPECT_EQ(read("installed-manifest.json"), manifest_bytes);
    EXPECT_EQ(read("installed.json"), summary);
    EXPECT_EQ(config::installed_manifest(root_), release("1.0.0", 7));
}

TEST(HoldAt, LastsADayAfterOneFailureAWeekAfterMoreAndADayWhileTheInstalledCopyIsUnusable) {
    using config::InstalledCopy;
    // The hold lengths come from kHoldSeconds and kLongHoldSeconds, which the test name calls a
    // day and a week.
    constexpr std::int64_t kSince = 1'000'000;
    constexpr std::int64_t kDay = config::kHoldSeconds;
    constexpr std::int64_t kWeek = config::kLongHoldSeconds;
    struct Case {
        std::uint64_t failures;
        InstalledCopy copy;
        std::int64_t now;
        std::optional<std::int64_t> from;  // nothing: not in force
        std::int64_t until = 0;
    };
    // With one failure at since plus a day minus one second, the hold runs from since to since
    // plus a day; at since plus a day it has ended, so until is exclusive. Two or more failures
    // stretch the hold to a week, but an Unusable installed copy keeps it at a day whatever the
    // count.
    const Case cases[] = {
        {1, InstalledCopy::Usable, kSince, kSince, kSince + kDay},
        {1, InstalledCopy::Usable, kSince + kDay - 1, kSince, kSince + kDay},
        {1, InstalledCopy::Usable, kSince + kDay, std::nullopt},
        {2, InstalledCopy::Usable, kSince + kDay, kSince, kSince + kWeek},
        {5, InstalledCopy::Usable, kSince + kWeek - 1, kSince, kSince + kWeek},
        {2, InstalledCopy::Usable, kSince + kWeek, std::nullopt},
        {3, InstalledCopy::Unusable, kSince + kDay - 1, kSince, kSince + kDay},
        {3, InstalledCopy::Unusable, kSince + kDay, std::nullopt},
        // A clock set back keeps the hold and counts it from now.
        {1, InstalledCopy::Usable, kSince - 5, kSince - 5, kSince - 5 + kDay},
        {2, InstalledCopy::Usable, 0, 0, kWeek},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.failures << " failures at " << c.now);
        const config::HeldRelease held{.release_counter = 2,
                                       .game_version = "1.2.0",
                                       .failures = c.failures,
                                       .since = static_cast<std::uint64_t>(kSince)};
        const std::optional<config::Hold> hold = config::hold_at(held, c.now, c.copy);
        ASSERT_EQ(hold.has_value(), c.from.has_value());
        if (!hold) continue;
        // The returned hold carries the record it was computed from, unchanged.
        EXPECT_EQ(hold->record, held);
        EXPECT_EQ(hold->from, static_cast<std::uint64_t>(*c.from));
        EXPECT_EQ(hold->until, static_cast<std::uint64_t>(c.until));
    }
}

TEST_F(InstalledState, AHoldRecordKeepsItsCountAndNoteAndCountsOneWithoutACount) {
    fs::create_directories(root_);
    const config::HeldRelease held{.release_counter = 2,
                                   .game_version = "1.2.0",
                                   .failures = 3,
                                   .since = 5,
                                   .no_longer_served = "1.1.0"};
    ASSERT_TRUE(config::hold_release(root_, held));
    // hold_release writes compact JSON with its members in a fixed order, not sorted, and the
    // record reads back equal.
    EXPECT_EQ(read("held-release.json"),
              R"({"releaseCounter":2,"gameVersion":"1.2.0","failures":3,"since":5,)"
              R"("noLongerServed":"1.1.0"})");
    EXPECT_EQ(config::held_release(root_), held);

    // Leaving failures out reads back as the HeldRelease default, the same as a record built
    // without naming it.
    write("held-release.json", R"({"releaseCounter":2,"gameVersion":"1.2.0","since":5})");
    EXPECT_EQ(config::held_release(root_),
              (config::HeldRelease{.release_counter = 2, .game_version = "1.2.0", .since = 5}));
}

// The hold record as the launchers before the mark named its blob read it: their field table.
struct EarlierHold {
    std::uint64_t release_counter = 0;
    std::string game_version;
    std::uint64_t failures = 1;
    std::uint64_t since = 0;
    std::optional<std::string> no_longer_served{};

    // The defaulted comparison lets EXPECT_EQ compare whole records.
    bool operator==(const EarlierHold&) const = default;
};

}  // namespace

// Registers EarlierHold's field table with json::read. It names five keys and no notServedBlob, so
// the test that reads a marked record with it passes only if reading skips a key the table does
// not list.
template <>
struct json::Record<EarlierHold> {
    using T = EarlierHold;
    static constexpr std::string_view expected = "struct HeldRelease";
    static constexpr auto fields =
        std::tuple{json::required("releaseCounter", &T::release_counter),
                   json::required("gameVersion", &T::game_version),
                   json::defaulted("failures", &T::failures), json::required("since", &T::since),
                   json::defaulted("noLongerServed", &T::no_longer_served)};
};

namespace {

TEST_F(InstalledState, AMarkNamesItsBlobAndEarlierLaunchersStillReadTheRecord) {
    fs::create_directories(root_);
    const std::string sha(64, 'a');
    const config::HeldRelease held{.release_counter = 2,
                                   .game_version = "1.2.0",
                                   .failures = 3,
                                   .since = 5,
                                   .no_longer_served = "1.1.0",
                                   .not_served = config::BlobRef{"data/a.pak", sha}};
    ASSERT_TRUE(config::hold_release(root_, held));
    const std::string text = read("held-release.json");
    // The mark is written last, as a nested notServedBlob object with path and sha256, after every
    // member the earlier table knows.
    EXPECT_EQ(text, R"({"releaseCounter":2,"gameVersion":"1.2.0","failures":3,"since":5,)"
                    R"("noLongerServed":"1.1.0","notServedBlob":{"path":"data/a.pak","sha256":")" +
                        sha + R"("}})");
    EXPECT_EQ(config::held_release(root_), held);

    // Reading the new text with the earlier table must succeed and give the same values, with the
    // mark left out.
    const json::Expected<EarlierHold> earlier = json::read<EarlierHold>(text);
    ASSERT_TRUE(earlier) << earlier.error();
    EXPECT_EQ(*earlier, (EarlierHold{.release_counter = 2,
                                     .game_version = "1.2.0",
                                     .failures = 3,
                                     .since = 5,
                                     .no_longer_served = "1.1.0"}));
}

TEST_F(InstalledState, AHoldFileThatIsNotAHoldHoldsNothing) {
    // Each record lacks since, has a negative or string counter, repeats a key, is an array at the
    // top, or is not JSON. The damaged failures values here (0, -1, null) are tolerated in the
    // next test, so it is the fault beside them that empties the record.
    for (const std::string& bytes :
         {std::string("{}"), std::string(R"({"releaseCounter":2,"gameVersion":"1.2.0"})"),
          std::string(R"({"releaseCounter":-2,"gameVersion":"1.2.0","since":5})"),
          std::string(R"({"releaseCounter":2,"gameVersion":"1.2.0","since":5,"since":6})"),
          std::string(R"({"releaseCounter":2,"gameVersion":"1.2.0","failures":0,"since":5,)"
                      R"("since":6})"),
          std::string(R"({"releaseCounter":"2","gameVersion":"1.2.0","failures":-1,"since":5})"),
          std::string(R"({"releaseCounter":2,"gameVersion":"1.2.0","failures":null})"),
          std::string(R"([{"releaseCounter":2,"gameVersion":"1.2.0","since":5}])"),
          std::string("not json")}) {
        SCOPED_TRACE(bytes);
        write("held-release.json", bytes);
        EXPECT_EQ(config::held_release(root_), std::nullopt);
    }
}

// A damaged count or time in a hold record must not drop the hold, or the release that crashed is
// offered and installed again: the count reads as one failure, the time as ahead of every clock.
TEST_F(InstalledState, AHoldWithADamagedCountOrTimeStillHolds) {
    constexpr std::int64_t kNow = 5'000'000;
    struct Case {
        std::string failures;  // the members' JSON, or empty for none
        std::string since;
        std::uint64_t read_failures;
        std::uint64_t read_since;
    };
    constexpr std::uint64_t kUnknown = config::kSinceUnknown;
    // A count that is not a positive integer within uint64 range reads as 1: missing, negative,
    // zero, string, fraction, 3.0, null, bool, array or overflow. A since that is not an unsigned
    // integer reads as kSinceUnknown. The rest of the record is kept.
    const Case cases[] = {
        {"3", "4999000", 3, 4999000},
        {"", "4999000", 1, 4999000},
        {"-1", "4999000", 1, 4999000},
        {"0", "4999000", 1, 4999000},
        {R"("3")", "4999000", 1, 4999000},
        {"1.5", "4999000", 1, 4999000},
        {"3.0", "4999000", 1, 4999000},
        {"null", "4999000", 1, 4999000},
        {"true", "4999000", 1, 4999000},
        {"[2]", "4999000", 1, 4999000},
        {"18446744073709551616", "4999000", 1, 4999000},
        {"2", "-5", 2, kUnknown},
        {"2", "null", 2, kUnknown},
        {"2", R"("4999000")", 2, kUnknown},
        {"2", "4999000.5", 2, kUnknown},
        {"-1", "{}", 1, kUnknown},
    };
    for (const Case& c : cases) {
        // Builds the record text, leaving failures out when the row's string is empty.
        const std::string bytes = R"({"releaseCounter":2,"gameVersion":"1.2.0",)" +
                                  (c.failures.empty() ? "" : R"("failures":)" + c.failures + ",") +
                                  R"("since":)" + c.since + R"(,"noLongerServed":"1.1.0"})";
        SCOPED_TRACE(bytes);
        write("held-release.json", bytes);
        const std::optional<config::HeldRelease> held = config::held_release(root_);
        ASSERT_EQ(held, (config::HeldRelease{.release_counter = 2,
                                             .game_version = "1.2.0",
                                             .failures = c.read_failures,
                                             .since = c.read_since,
                                             .no_longer_served = "1.1.0"}));
        // In force from now when its time is none; a rollback counts on from the count read.
        const std::optional<config::Hold> hold =
            config::hold_at(*held, kNow, config::InstalledCopy::Usable);
        ASSERT_TRUE(hold.has_value());
        // A readable time keeps its own start, while an unknown one starts at kNow.
        EXPECT_EQ(hold->from, c.read_since == kUnknown ? kNow : 4999000u);
        EXPECT_EQ(config::hold_after_rollback(root_, 2, "1.2.0", kNow).failures,
                  c.read_failures + 1);
        // The readers write nothing.
        EXPECT_EQ(read("held-release.json"), bytes);
    }
}

// A damaged blob of a mark names nothing to ask for again: the hold stands, its mark counts as
// none.
TEST_F(InstalledState, AHoldWithADamagedBlobNotServedStillHolds) {
    // A string, a path without sha256, null and a non-string path each leave the mark out: the
    // record reads with no not_served, and the file keeps its bytes.
    for (const std::string blob :
         {R"("data/a.pak")", R"({"path":"data/a.pak"})", "null", R"({"path":3,"sha256":"ab"})"}) {
        const std::string bytes = R"({"releaseCounter":2,"gameVersion":"1.2.0","failures":2,)"
                                  R"("since":4999000,"noLongerServed":"1.1.0","notServedBlob":)" +
                                  blob + "}";
        SCOPED_TRACE(bytes);
        write("held-release.json", bytes);
        EXPECT_EQ(config::held_release(root_), (config::HeldRelease{.release_counter = 2,
                                                                    .game_version = "1.2.0",
                                                                    .failures = 2,
                                                                    .since = 4999000,
                                                                    .no_longer_served = "1.1.0"}));
        EXPECT_EQ(read("held-release.json"), bytes);
    }
}

// A command holding the lock writes the clock's time back over a hold dated ahead of it, or over
// one whose time is none, but never while the clock reads earlier than the launcher's build: that
// clock has not been set yet, and its "now" would end the hold early once it is.
TEST(HoldAt, ATimeAheadIsWrittenBackOnlyByAClockThatIsSet) {
    // set lies 1000 seconds after the launcher's build time, and unset one second before it.
    const std::int64_t set = util::kBuildTime + 1000;
    const std::int64_t unset = util::kBuildTime - 1;
    const struct {
        std::uint64_t since;
        std::int64_t now;
        bool written;
    } cases[] = {
        {static_cast<std::uint64_t>(set) + 1, set, true},
        {config::kSinceUnknown, set, true},
        {static_cast<std::uint64_t>(set), set, false},
        {static_cast<std::uint64_t>(set) - 1, set, false},
        {static_cast<std::uint64_t>(set), unset, false},
        {config::kSinceUnknown, unset, false},
        {config::kSinceUnknown, 0, false},
        {config::kSinceUnknown, util::kBuildTime, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.since << " at " << c.now);
        const config::HeldRelease held{
            .release_counter = 2, .game_version = "1.2.0", .since = c.since};
        EXPECT_EQ(config::writes_since_back(held, c.now), c.written);
    }
}

// A rollback counts the failed first starts of the release that the recorded hold names, whether
// that hold is still in force or not; any other record, or none, makes a first failure.
TEST_F(InstalledState, ARollbackCountsOnTheHoldOfTheSameRelease) {
    constexpr std::int64_t kNow = 5'000'000;
    struct Case {
        const char* name;
        std::optional<std::string> recorded;  // "held-release.json"
        std::uint64_t failures;
    };
    // A record for counter 2 and 1.2.0 raises its count by one: a missing count counts as one,
    // giving 2, and a hold dated at 5 still counts, giving 3 to 4. Any other counter or version,
    // or no record, starts at 1.
    const std::vector<Case> cases = {
        {.name = "no hold", .recorded = std::nullopt, .failures = 1},
        {.name = "the same release, without a count",
         .recorded = R"({"releaseCounter":2,"gameVersion":"1.2.0","since":4999000})",
         .failures = 2},
        {.name = "the same release, over long ago",
         .recorded = R"({"releaseCounter":2,"gameVersion":"1.2.0","failures":3,"since":5})",
         .failures = 4},
        {.name = "another version",
         .recorded = R"({"releaseCounter":2,"gameVersion":"1.1.0","failures":3,"since":4999000})",
         .failures = 1},
        {.name = "another counter",
         .recorded = R"({"releaseCounter":3,"gameVersion":"1.2.0","failures":3,"since":4999000})",
         .failures = 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root_);
        fs::create_directories(root_);
        if (c.recorded) write("held-release.json", *c.recorded);
        // In every row the new record starts at kNow, whatever time the old one had.
        const config::HeldRelease next = config::hold_after_rollback(root_, 2, "1.2.0", kNow);
        EXPECT_EQ(next, (config::HeldRelease{.release_counter = 2,
                                             .game_version = "1.2.0",
                                             .failures = c.failures,
                                             .since = static_cast<std::uint64_t>(kNow)}));
        ASSERT_TRUE(config::hold_release(root_, next));
        // failures is written even when it is 1, and noLongerServed is left out when the record
        // has none.
        EXPECT_EQ(read("held-release.json"),
                  R"({"releaseCounter":2,"gameVersion":"1.2.0","failures":)" +
                      std::to_string(c.failures) + R"(,"since":5000000})");
    }
}

// A record of a rollback from 1.1.0 to 1.0.0, whose tree lies two folders below "game", checked
// against the install root as it stands at each step of a genuine rollback and with hostile
// things planted: it fits only the install it was written for.
TEST_F(InstalledState, ARollbackRecordFitsOnlyTheInstallItWasWrittenFor) {
    // Only the tree root differs from release(); the tree digests still differ by version.
    const auto deep = [](const std::string& version, std::uint64_t counter) {
        manifest::Manifest m = release(version, counter);
        m.executable_tree.root = "bin/Zorvane.app";
        return m;
    };
    const fs::path game = root_ / "game";
    const fs::path player = dir_ / "player";
    // The genuine record holds the tree to restore, the summary text 1.0.0 would have with 1.0.0
    // as last good, and the hold on 1.1.0 at counter 8.
    const config::RollbackRecord genuine{
        .tree = "bin/Zorvane.app",
        .installed = config::installed_text(deep("1.0.0", 7), "1.0.0"),
        .hold = {.release_counter = 8, .game_version = "1.1.0", .since = 100}};
    // Replaces the given path with a directory link to a player folder holding a save file,
    // standing for data outside the install.
    const auto link_to_player = [&](const fs::path& at) {
        fs::remove_all(at);
        fs::create_directories(player / "Saves");
        std::ofstream(player / "Saves" / "save.dat") << "progress";
        fs::create_directory_symlink(player / "Saves", at);
    };
    const auto restore_manifest = [&] {
        fs::copy_file(file("installed-manifest.prev.json"), file("installed-manifest.json"),
                      fs::copy_options::overwrite_existing);
    };
    // A planted link or file where a real folder is required must fail with this system text after
    // the offending path.
    const std::string not_a_folder = os::error_text(ENOTDIR);
    struct Case {
        const char* name;
        std::function<void(config::RollbackRecord&)> arrange;
        std::string error;  // after the record's file name; empty: it fits
    };
    // Rows with an empty error are states a genuine rollback passes through, or an install without
    // a game folder or with a linked one, and all of them fit. The rest plant a link, a file or a
    // wrong record and must fail with the given text.
    const std::vector<Case> cases = {
        {"as recorded", [](config::RollbackRecord&) {}, ""},
        {"the trees moved, the failed one still aside",
         [&](config::RollbackRecord&) {
             // Mid-rollback, the failed tree is set aside as .broken and the retained .prev tree
             // has taken its place.
             fs::rename(game / "bin/Zorvane.app", game / "bin/Zorvane.app.broken");
             fs::rename(game / "bin/Zorvane.app.prev", game / "bin/Zorvane.app");
         },
         ""},
        {"the manifest restored",
         [&](config::RollbackRecord&) {
             fs::remove_all(game / "bin/Zorvane.app.prev");
             // With the manifest restored, the current and previous manifests both describe 1.0.0.
             restore_manifest();
         },
         ""},
        {"the previous manifest deleted",
         [&](config::RollbackRecord&) {
             restore_manifest();
             fs::remove(file("installed-manifest.prev.json"));
         },
         ""},
        {"no game folder", [&](config::RollbackRecord&) { fs::remove_all(game); }, ""},
        {"the game folder a link elsewhere",
         [&](config::RollbackRecord&) {
             fs::rename(game, dir_ / "games");
             fs::create_directory_symlink(dir_ / "games", game);
         },
         ""},
        {"a tree through a link to the player's folder",
         [&](config::RollbackRecord& r) {
             link_to_player(game / "lnk");
             // This row fails on the tree name itself, with a message naming both manifests.
             r.tree = "lnk/Saves";
         },
         R"(its tree "lnk/Saves" is the executable tree of neither installed-manifest.json nor )"
         R"(installed-manifest.prev.json)"},
        {"a link above the tree",
         [&](config::RollbackRecord&) {
             // The bin folder moves out to the player folder and a link takes its place, so the
             // tree is reached through a link above it.
             fs::rename(game / "bin", player);
             fs::create_directory_symlink(player, game / "bin");
         },
         (game / "bin").string() + ": " + not_a_folder},
        {"the retained tree a link",
         [&](config::RollbackRecord&) { link_to_player(game / "bin/Zorvane.app.prev"); },
         (game / "bin/Zorvane.app.prev").string() + ": " + not_a_folder},
        {"a file where the failed tree goes aside",
         [&](config::RollbackRecord&) {
             std::ofstream(game / "bin/Zorvane.app.broken") << "not a tree";
         },
         (game / "bin/Zorvane.app.broken").string() + ": " + not_a_folder},
        {"an installed text that is no JSON",
         [](config::RollbackRecord& r) { r.installed = "{\"gameVersion\":"; },
         "its installed text is not an installed.json record of 1.0.0"},
        {"an installed text of the failed release",
         [&](config::RollbackRecord& r) {
             // The text is of the failed 1.1.0 release, though with the right last good version.
             r.installed = config::installed_text(deep("1.1.0", 8), "1.0.0");
         },
         "its installed text is not an installed.json record of 1.0.0"},
        {"an installed text of the release restored once its manifest is gone",
         [&](config::RollbackRecord& r) {
             // Without the previous manifest, the installed manifest, still 1.1.0, is the one the
             // text must describe, so a 1.0.0 text no longer fits.
             fs::remove(file("installed-manifest.prev.json"));
             r.installed = config::installed_text(deep("1.0.0", 7), "1.0.0");
         },
         "its installed text is not an installed.json record of 1.1.0"},
        {"a previous manifest that does not parse",
         [&](config::RollbackRecord&) { write("installed-manifest.prev.json", "{"); },
         "installed-manifest.prev.json names no release to restore"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing dir_ also removes the player folder. The two installs then leave 1.0.0 as the
        // previous manifest, and both tree folders exist before each row changes them.
        fs::remove_all(dir_);
        install(deep("1.0.0", 7));
        install(deep("1.1.0", 8));
        fs::create_directories(game / "bin/Zorvane.app");
        fs::create_directories(game / "bin/Zorvane.app.prev");
        config::RollbackRecord record = genuine;
        c.arrange(record);
        // A Status carries no text on success, so an empty string stands in for it then.
        const Status fits = config::check_rollback_record(root_, record);
        EXPECT_EQ(fits ? std::string() : fits.error(), c.error);

        // record_rollback stores even a record that does not fit; the check runs again on reading,
        // which puts rollback.json's full path before its error.
        ASSERT_TRUE(config::record_rollback(root_, record));
        const auto read = config::read_rollback_record(root_);
        if (c.error.empty()) {
            ASSERT_TRUE(read) << read.error();
            EXPECT_TRUE(read->has_value());
            // recorded_rollback gives the record only when it fits, and nothing otherwise.
            EXPECT_TRUE(config::recorded_rollback(root_));
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error(), file("rollback.json").string() + ": " + c.error);
            EXPECT_EQ(config::recorded_rollback(root_), std::nullopt);
        }
    }
}

}  // namespace
