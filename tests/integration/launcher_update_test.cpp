// The launcher's self-update commands against a real release server on 127.0.0.1: keys and
// signatures from the real minisign tool, archives from the release publisher, a temporary
// launcher executable that an install replaces.

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/crypto/crypto.hpp"
#include "platform/log/log.hpp"
#include "publish/launcher_release.hpp"
#include "shell/launcher_trial.hpp"
#include "shell/updater.hpp"
#include "src/install/lock.hpp"
#include "src/lib/self_update.hpp"
#include "support/child_process.hpp"
#include "support/fake_game.hpp"
#include "support/files.hpp"
#include "support/log_sink.hpp"
#include "support/poll.hpp"
#include "support/release_server.hpp"
#include "support/scoped_env.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"
#include "support/windowless_host.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lib::Answer;
using lib::Json;
using test_support::read_file;
using test_support::write_file;

constexpr std::string_view kOldLauncher = "#!/bin/sh\necho 0.6.5\n";
// Answers "--version" as the launcher does, so that the install's probe lets it in.
constexpr std::string_view kNewLauncher = "#!/bin/sh\necho 0.6.6\n";
constexpr std::string_view kLatestPath = "/launcher/linux/x86_64/latest.json";
constexpr std::string_view kArchivePath = "/launcher/linux/x86_64/zorvane-launcher-0.6.6.tar.gz";

// Runs a program to its end; its exit status.
int run(const std::string& program, const std::vector<std::string>& args, const fs::path& dir) {
    auto pid = test_support::spawn_with_output_files(program, args, {"PATH=/usr/bin:/bin"},
                                                     dir / "run.out", dir / "run.err");
    if (!pid) return -1;
    int status = 0;
    ::waitpid(*pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct MinisignKeys {
    fs::path public_file, secret_file;
    std::string pubkey;  // base64 of the public-key file, as the configuration holds it
};

MinisignKeys make_keys(const fs::path& dir, const std::string& name) {
    MinisignKeys keys{dir / (name + ".pub"), dir / (name + ".key"), {}};
    EXPECT_EQ(
        run("/usr/bin/minisign",
            {"-G", "-W", "-p", keys.public_file.string(), "-s", keys.secret_file.string()}, dir),
        0)
        << read_file(dir / "run.err");
    keys.pubkey = crypto::base64_encode(read_file(keys.public_file));
    return keys;
}

// A trusted comment as the publisher writes one, naming `version`.
std::string version_comment(std::string_view version) {
    return "timestamp:1780000000\tfile:zorvane-launcher.tar.gz\tversion:" + std::string(version);
}

enum class Form { prehashed, legacy };

// The minisign tool's signature file over `file` with this trusted comment (none: the tool's
// default comment, which names no version).
std::string minisign_sign(const MinisignKeys& keys, const fs::path& file, Form form,
                          const std::optional<std::string>& trusted_comment) {
    const fs::path out = file.string() + (form == Form::legacy ? ".legacy.minisig" : ".minisig");
    std::vector<std::string> args = {
        "-S", "-s", keys.secret_file.string(), "-m", file.string(), "-x", out.string()};
    if (form == Form::legacy) args.insert(args.begin() + 1, "-l");
    if (trusted_comment) {
        args.push_back("-t");
        args.push_back(*trusted_comment);
    }
    EXPECT_EQ(run("/usr/bin/minisign", args, file.parent_path()), 0)
        << read_file(file.parent_path() / "run.err");
    return read_file(out);
}

class RecordingHost final : public test_support::WindowlessHost {
public:
    std::expected<std::unique_ptr<lib::LauncherUpdater>, std::string> launcher_updater(
        const lib::UpdaterDeadlines& deadlines) override {
        requested = deadlines;
        shell::updater::Settings s = settings;
        if (s.timeout.count() == 0) s.timeout = deadlines.request;
        s.archive_deadline = archive_deadline.value_or(deadlines.archive);
        auto client = shell::updater::make_client(std::move(s));
        if (!client || !trial_folder) return client;
        return shell::trial::refusing_failed(std::move(*client), *trial_folder);
    }
    void restart(std::string_view version) override {
        restarted_into = std::string(version);
        ++restarts;
    }
    void emit(std::string_view event, const Json& payload) override {
        events.emplace_back(std::string(event), payload);
    }
    bool in_first_minute() override { return first_minute; }

    shell::updater::Settings settings;
    std::optional<fs::path> trial_folder;  // the state folder of failed trials, as the window's
    std::vector<std::pair<std::string, Json>> events;
    lib::UpdaterDeadlines requested{};
    // Set: every attempt's download ends this long after it began, whatever the command asked.
    std::optional<std::chrono::seconds> archive_deadline;
    std::atomic<int> restarts{0};
    std::string restarted_into;
    std::atomic<bool> first_minute{false};  // the launcher's own first minute after its trial
};

class LauncherUpdate : public testing::Test {
protected:
    static void SetUpTestSuite() {
        keys_dir_ = new test_support::TempDir("launcher-update-keys");
        keys_ = new MinisignKeys(make_keys(keys_dir_->path(), "updater"));
        other_keys_ = new MinisignKeys(make_keys(keys_dir_->path(), "other"));
    }
    static void TearDownTestSuite() {
        delete keys_;
        delete other_keys_;
        delete keys_dir_;
    }

    void SetUp() override {
        write_file(exe_, kOldLauncher);
        fs::permissions(exe_, fs::perms(0755));
        host().settings.endpoint = server_.url("/launcher/{{target}}/{{arch}}/latest.json");
        host().settings.pubkey = keys_->pubkey;
        host().settings.current_version = "0.6.5";
        host().settings.executable = exe_;
        host().settings.state_folder = state_;
        logging::clear_sinks();
        logging::set_levels(logging::LevelTable(logging::Level::Trace));
        logging::add_sink(sink_);
    }
    void TearDown() override {
        logging::clear_sinks();
        logging::set_levels(logging::LevelTable());
    }

    // Publishes `executable` as launcher `version` with the publisher (its own signature).
    publish::PublishedLauncher publish(std::string_view executable, std::string version = "0.6.6") {
        write_file(dir_ / "new-launcher", executable);
        auto key = publish::MinisignKey::load(keys_->secret_file);
        EXPECT_TRUE(key) << key.error();
        publish::LauncherRelease release;
        release.out = srv_;
        release.executable = dir_ / "new-launcher";
        release.version = std::move(version);
        release.base_url = server_.base_url();
        release.timestamp = 1'780'000'000;
        auto published = publish::publish_launcher(release, *key);
        EXPECT_TRUE(published) << published.error();
        return *published;
    }

    // Writes the endpoint's document.
    void offer(const Json& document) {
        write_file(srv_ / std::string(kLatestPath).substr(1), document.dump());
    }
    Json document(std::string_view signature_file) const {
        return {{"version", "0.6.6"},
                {"pub_date", "2026-06-01T12:00:00Z"},
                {"platforms",
                 {{"linux-x86_64",
                   {{"url", server_.url(kArchivePath)},
                    {"signature", crypto::base64_encode(signature_file)}}}}}};
    }

    // The running launcher as it was: nothing replaced, kept or left beside it, no restart.
    void expect_unchanged() {
        EXPECT_EQ(read_file(exe_), kOldLauncher);
        EXPECT_EQ(files_beside_exe(), std::vector<fs::path>{exe_});
        EXPECT_EQ(host().restarts, 0);
    }
    // What the state folder keeps of launcher archives, by file name.
    std::vector<std::string> kept() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(state_ / "launcher-update", ec)) {
            names.push_back(entry.path().filename().string());
        }
        std::ranges::sort(names);
        return names;
    }
    // The kept part of the offer of `signature_file` as version 0.6.6, and its whole form.
    shell::updater::KeptArchive kept_of(std::string_view signature_file) const {
        return shell::updater::kept_archive(
            state_, {"0.6.6", server_.url(kArchivePath), crypto::base64_encode(signature_file)});
    }
    // Serves `archive` as the release of 0.6.6, signed by the minisign tool.
    std::string offer_signed(std::string_view archive) {
        const fs::path file = srv_ / std::string(kArchivePath).substr(1);
        fs::create_directories(file.parent_path());
        write_file(file, archive);
        std::string signature =
            minisign_sign(*keys_, file, Form::prehashed, version_comment("0.6.6"));
        offer(document(signature));
        return signature;
    }
    std::vector<fs::path> files_beside_exe() const {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(exe_.parent_path())) {
            files.push_back(entry.path());
        }
        std::ranges::sort(files);
        return files;
    }

    Answer check() {
        lib::Call call(host(), cancel_, runtime::instance());
        return lib::check_launcher_update(call);
    }
    // The apply's answer, or nothing when it withheld it; `attempt` as the page sends it.
    std::optional<Answer> apply(std::string attempt = "") {
        lib::Call call(host(), cancel_, runtime::instance());
        call.set("attempt", std::move(attempt));
        Answer answer = lib::apply_launcher_update(call);
        if (call.answer_withheld()) return std::nullopt;
        return answer;
    }

    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& line : sink_->lines()) {
            if (line.starts_with("[zorvane]")) out.push_back(line);
        }
        return out;
    }

    static test_support::TempDir* keys_dir_;
    static MinisignKeys* keys_;
    static MinisignKeys* other_keys_;

    test_support::TempDir dir_{"launcher-update"};
    fs::path srv_ = dir_ / "srv";
    fs::path exe_ = dir_ / "bin" / "zorvane-launcher";
    fs::path state_ = dir_ / "state";
    test_support::ReleaseServer server_{(fs::create_directories(srv_), srv_)};
    RecordingHost& host() { return *host_; }
    // A new run of the launcher: nothing refused or installed yet, the same settings.
    void new_launcher_run() {
        auto next = std::make_unique<RecordingHost>();
        next->settings = host_->settings;
        host_ = std::move(next);
    }

    std::unique_ptr<RecordingHost> host_ = std::make_unique<RecordingHost>();
    std::shared_ptr<lib::CancelFlag> cancel_ = std::make_shared<lib::CancelFlag>();
    std::shared_ptr<test_support::RecordingSink> sink_ =
        std::make_shared<test_support::RecordingSink>();
};

test_support::TempDir* LauncherUpdate::keys_dir_ = nullptr;
MinisignKeys* LauncherUpdate::keys_ = nullptr;
MinisignKeys* LauncherUpdate::other_keys_ = nullptr;

TEST_F(LauncherUpdate, CheckAsksTheFilledEndpointForJsonWithItsOwnUserAgentAndTenSeconds) {
    publish("new");
    EXPECT_EQ(check(), Answer(Json("0.6.6")));
    EXPECT_EQ(host().requested.request, 10s);
    auto requests = server_.requests_for(kLatestPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_EQ(requests[0].header("User-Agent"), "zorvane-updater/0.6.5");
    EXPECT_EQ(lines(), std::vector<std::string>{});
}

TEST_F(LauncherUpdate, OfferedVersionIsComparedByPrecedenceWithTheRunningOne) {
    const struct {
        std::string offered;
        std::string running;
        Answer answer;
    } cases[] = {
        {"0.6.5", "0.6.5", Json(nullptr)},           {"0.6.4", "0.6.5", Json(nullptr)},
        {"0.6.5-rc.1", "0.6.5", Json(nullptr)},      {"0.6.5+build.7", "0.6.5", Json(nullptr)},
        {"0.6.6-rc.1", "0.6.5", Json("0.6.6-rc.1")}, {"0.6.10", "0.6.9", Json("0.6.10")},
        {"0.6.5", "0.6.5-rc.2", Json("0.6.5")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offered + " against " + c.running);
        host().settings.current_version = c.running;
        publish("new", c.offered);
        EXPECT_EQ(check(), c.answer);
        if (c.answer == Answer(Json(nullptr))) {
            EXPECT_EQ(apply(), std::optional<Answer>(Json(nullptr)))
                << "nothing newer, so nothing to apply";
        }
    }
    EXPECT_EQ(read_file(exe_), kOldLauncher);
    EXPECT_EQ(lines(), std::vector<std::string>{});
}

TEST_F(LauncherUpdate, NoContentMeansNoUpdateAndWritesNoLine) {
    server_.add_fault(std::string(kLatestPath), test_support::Fault::status_code(204));
    EXPECT_EQ(check(), Answer(Json(nullptr)));
    EXPECT_EQ(apply(), std::optional<Answer>(Json(nullptr)));
    EXPECT_EQ(lines(), std::vector<std::string>{});
}

TEST_F(LauncherUpdate, UnusableDocumentsFailTheCheckWithAWarnLine) {
    const std::string url = server_.url(kLatestPath);
    const struct {
        std::string name;
        std::string body;  // empty: a 500 answer
        std::string message;
    } cases[] = {
        {"status 500", "",
         "the launcher update endpoint answered HTTP status 500 Internal Server Error for " + url},
        {"not JSON", "{", "the launcher update document from " + url + " is not a JSON object"},
        {"two-part version", R"({"version":"1.0","url":"u","signature":"s"})",
         "the offered launcher version \"1.0\" is not a semantic version"},
        {"v prefix", R"({"version":"v0.7.0","url":"u","signature":"s"})",
         "the offered launcher version \"v0.7.0\" is not a semantic version"},
        {"no version", R"({"url":"u","signature":"s"})",
         "the launcher update document has no text \"version\""},
        {"bad pub_date",
         R"({"version":"0.7.0","pub_date":"1 June 2026","url":"u","signature":"s"})",
         "the launcher update's \"pub_date\" \"1 June 2026\" is not an RFC 3339 date-time"},
        {"no entry for the platform",
         R"({"version":"0.7.0","platforms":{"darwin-x86_64":{"url":"u","signature":"s"}}})",
         "the launcher update document has no entry for the platform linux-x86_64"},
        {"no signature", R"({"version":"0.7.0","url":"u"})",
         "the launcher update for linux-x86_64 has no text \"signature\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.clear_faults();
        if (c.body.empty()) {
            server_.add_fault(std::string(kLatestPath), test_support::Fault::status_code(500));
        } else {
            write_file(srv_ / std::string(kLatestPath).substr(1), c.body);
        }
        sink_ = std::make_shared<test_support::RecordingSink>();
        logging::clear_sinks();
        logging::add_sink(sink_);

        EXPECT_EQ(check(), Answer(std::unexpected(c.message)));
        ASSERT_EQ(lines().size(), 1u);
        EXPECT_TRUE(lines()[0].starts_with("[zorvane][WARN] launcher self-update check failed: "))
            << lines()[0];
        EXPECT_NE(lines()[0].find(c.message), std::string::npos) << lines()[0];

        EXPECT_EQ(apply(), std::optional<Answer>(std::unexpected(c.message)));
        ASSERT_EQ(lines().size(), 2u);
        EXPECT_TRUE(lines()[1].starts_with("[zorvane][WARN] launcher update re-check failed: "))
            << lines()[1];
    }
    EXPECT_EQ(read_file(exe_), kOldLauncher);
}

TEST_F(LauncherUpdate, DocumentOverOneMebibyteStopsAtOnce) {
    write_file(srv_ / std::string(kLatestPath).substr(1),
               R"({"version":"0.7.0","notes":")" + std::string(2 << 20, 'x') + "\"}");
    EXPECT_EQ(check(), Answer(std::unexpected("the launcher update document at " +
                                              server_.url(kLatestPath) + " is larger than 1 MiB")));
}

TEST_F(LauncherUpdate, UnreachableEndpointFailsTheCheckWithOneWarnLine) {
    host().settings.endpoint = "http://127.0.0.1:9/launcher/{{target}}/{{arch}}/latest.json";
    auto answer = check();
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with(
        "cannot fetch the launcher update document from http://127.0.0.1:9/launcher/linux/"
        "x86_64/latest.json: "))
        << answer.error();
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_TRUE(lines()[0].starts_with("[zorvane][WARN] launcher self-update check failed: "));

    // A password in the endpoint's URL reaches neither the answer nor the line.
    host().settings.endpoint = "http://user:secret@127.0.0.1:9/launcher/latest.json";
    answer = check();
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with(
        "cannot fetch the launcher update document from http://***@127.0.0.1:9/launcher/"))
        << answer.error();
    ASSERT_EQ(lines().size(), 2u);
    EXPECT_EQ(lines()[1].find("secret"), std::string::npos) << lines()[1];
}

TEST_F(LauncherUpdate, ValidUpdateIsInstalledThenRestartsWithoutAnAnswerAndOnlyOnce) {
    const std::string new_launcher(kNewLauncher);
    auto published = publish(new_launcher);
    EXPECT_EQ(check(), Answer(Json("0.6.6")));

    EXPECT_FALSE(apply().has_value()) << "a restarting apply sends no answer";
    EXPECT_EQ(host().restarts, 1);
    EXPECT_EQ(host().restarted_into, "0.6.6");
    EXPECT_EQ(read_file(exe_), new_launcher);
    EXPECT_EQ(fs::status(exe_).permissions(), fs::perms(0755));
    EXPECT_EQ(files_beside_exe(), std::vector<fs::path>{exe_})
        << "the temporary file is gone, and a host that does not exec keeps no previous copy";
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "[zorvane][INFO] applying launcher update 0.6.6",
                           "[zorvane][INFO] launcher update applied; restarting",
                       }));
    auto archive = server_.requests_for(kArchivePath);
    ASSERT_EQ(archive.size(), 1u);
    EXPECT_EQ(archive[0].header("Accept"), "application/octet-stream");

    // The executable on disk is already the new one: a second apply in this process does not
    // install it again, nor ask the server anything.
    const auto nothing = server_.expect({});
    EXPECT_EQ(apply(), std::optional<Answer>(Json(nullptr)));
    EXPECT_EQ(host().restarts, 1);
}

TEST_F(LauncherUpdate, DispatcherSendsNothingForARestartingApplyAndAnswersTheCheck) {
    publish(kNewLauncher);
    lib::AppState state(host());
    std::promise<Answer> checked;
    ASSERT_TRUE(lib::dispatch_command(state, "check_launcher_update", Json::object(),
                                      [&](Answer a) { checked.set_value(std::move(a)); }));
    EXPECT_EQ(checked.get_future().get(), Answer(Json("0.6.6")));

    // Run in place of the async task, so that "no answer" is known once the call returns.
    const lib::CommandSpec apply_here[] = {{"apply_launcher_update",
                                            lib::Kind::Sync,
                                            {{"attempt", lib::ArgType::OptionalText}},
                                            lib::apply_launcher_update}};
    int answers = 0;
    EXPECT_TRUE(lib::dispatch_command(apply_here, state, "apply_launcher_update", Json::object(),
                                      [&](Answer) { ++answers; }));
    EXPECT_EQ(answers, 0);
    EXPECT_EQ(host().restarts, 1);
    EXPECT_EQ(read_file(exe_), kNewLauncher);
}

TEST_F(LauncherUpdate, SignaturesOfTheMinisignToolVerifyInBothForms) {
    // Installs are checked in the test above; here only the download's verification, which
    // needs no restart.
    auto published = publish("the new launcher");
    for (Form form : {Form::prehashed, Form::legacy}) {
        SCOPED_TRACE(form == Form::legacy ? "legacy" : "pre-hashed");
        std::string signature =
            minisign_sign(*keys_, published.archive_path, form, version_comment("0.6.6"));
        offer(document(signature));
        auto updater = shell::updater::make_client(host().settings);
        ASSERT_TRUE(updater);
        auto offered = (*updater)->check();
        ASSERT_TRUE(offered && *offered);
        std::size_t received = 0;
        bool finished = false;
        auto bytes = (*updater)->download(
            **offered, [&](std::size_t n, std::optional<std::size_t>) { received += n; },
            [&] { finished = true; });
        ASSERT_TRUE(bytes) << bytes.error().message;
        EXPECT_EQ(*bytes, published.archive);
        EXPECT_EQ(received, published.archive.size());
        EXPECT_TRUE(finished);
    }
}

TEST_F(LauncherUpdate, BadSignaturesFailTheApplyAndLeaveTheExecutableAlone) {
    auto published = publish(kNewLauncher);
    const fs::path archive = published.archive_path;
    const std::string good =
        minisign_sign(*keys_, archive, Form::prehashed, version_comment("0.6.6"));
    const std::string other =
        minisign_sign(*other_keys_, archive, Form::prehashed, version_comment("0.6.6"));
    // The trusted comment and global signature of another signature by the same key.
    write_file(dir_ / "other-file", "other bytes");
    const std::string elsewhere =
        minisign_sign(*keys_, dir_ / "other-file", Form::prehashed, version_comment("0.6.6"));
    auto lines_of = [](const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    };
    const auto good_lines = lines_of(good), elsewhere_lines = lines_of(elsewhere);
    const std::string swapped = good_lines[0] + "\n" + good_lines[1] + "\n" + elsewhere_lines[2] +
                                "\n" + elsewhere_lines[3] + "\n";
    std::string tampered = good;
    tampered.replace(tampered.find("version:0.6.6"), 13, "version:0.6.7");
    const struct {
        std::string name;
        std::string signature;
        std::string archive{};  // served instead of the published one when not empty
        std::string reason;
        bool fetched = false;  // whether the archive was requested
    } cases[] = {
        {.name = "another key",
         .signature = other,
         .reason =
             "the launcher archive's signature is not valid: the signature was made with another "
             "key"},
        {.name = "tampered archive",
         .signature = good,
         .archive = published.archive + "x",
         .reason =
             "the launcher archive's signature is not valid: the signature does not match the "
             "downloaded bytes for this public key",
         .fetched = true},
        {.name = "truncated signature",
         .signature = good.substr(0, good.size() / 2),
         .reason = "the launcher update's signature is unusable: the signature is not a minisign "
                   "signature file"},
        {.name = "tampered trusted comment",
         .signature = tampered,
         .reason =
             "the launcher archive's signature is not valid: the signature's trusted comment does "
             "not verify for this public key"},
        {.name = "trusted comment of another signature",
         .signature = swapped,
         .reason =
             "the launcher archive's signature is not valid: the signature's trusted comment does "
             "not verify for this public key"},
        // A genuine older release offered as newer: the downgrade, or a restart loop.
        {.name = "signed as another version",
         .signature = minisign_sign(*keys_, archive, Form::prehashed, version_comment("0.6.4")),
         .reason = "the launcher archive is signed as version \"0.6.4\", but version \"0.6.6\" is "
                   "offered"},
        {.name = "no version signed",
         .signature = minisign_sign(*keys_, archive, Form::prehashed, std::nullopt),
         .reason =
             "the launcher archive's signature carries no version (its trusted comment has no "
             "\"version:\" field)"},
        {.name = "two versions signed",
         .signature = minisign_sign(*keys_, archive, Form::prehashed,
                                    version_comment("0.6.6\tversion:0.6.6")),
         .reason =
             "the launcher archive's signature names more than one version in its trusted comment"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        new_launcher_run();
        server_.clear_faults();
        server_.clear_requests();
        if (!c.archive.empty()) {
            server_.add_fault(std::string(kArchivePath),
                              test_support::Fault::wrong_bytes(c.archive));
        }
        offer(document(c.signature));
        sink_ = std::make_shared<test_support::RecordingSink>();
        logging::clear_sinks();
        logging::add_sink(sink_);

        auto answer = apply();
        ASSERT_TRUE(answer && !*answer);
        EXPECT_TRUE(answer->error().starts_with("launcher update failed: " + c.reason))
            << answer->error();
        ASSERT_EQ(lines().size(), 2u);
        EXPECT_EQ(lines()[0], "[zorvane][INFO] applying launcher update 0.6.6");
        EXPECT_EQ(lines()[1], "[zorvane][ERROR] " + answer->error());
        EXPECT_EQ(server_.requests_for(kArchivePath).size(), c.fetched ? 1u : 0u);
        expect_unchanged();

        // Refused for the rest of the run: neither offered nor fetched again.
        server_.clear_requests();
        EXPECT_EQ(check(), Answer(Json(nullptr)));
        EXPECT_EQ(apply(), std::optional<Answer>(Json(nullptr)));
        EXPECT_TRUE(server_.requests_for(kArchivePath).empty());
        EXPECT_EQ(lines().size(), 2u);
    }
}

// A genuine archive and signature of 0.6.6 offered as another version, a newer one to look
// wanted: refused from the signature text alone, before the archive is asked for.
TEST_F(LauncherUpdate, ReplayedArchiveOfferedAsAnotherVersionIsRefusedWithoutFetchingIt) {
    auto published = publish(kNewLauncher);
    for (const std::string offered : {"9.9.9", "0.6.7"}) {
        SCOPED_TRACE(offered);
        new_launcher_run();
        // The document only, at every check and apply.
        const auto expected =
            server_.expect({{kLatestPath}, {kLatestPath}, {kLatestPath}, {kLatestPath}});
        Json replayed = document(published.signature);
        replayed["version"] = offered;
        offer(replayed);

        EXPECT_EQ(check(), Answer(Json(offered)));
        auto answer = apply();
        ASSERT_TRUE(answer && !*answer);
        EXPECT_EQ(answer->error(),
                  "launcher update failed: the launcher archive is signed as "
                  "version \"0.6.6\", but version \"" +
                      offered + "\" is offered");
        EXPECT_EQ(check(), Answer(Json(nullptr)));
        EXPECT_EQ(apply(), std::optional<Answer>(Json(nullptr)));
        expect_unchanged();
    }
}

TEST_F(LauncherUpdate, UpdateWithdrawnBeforeTheApplyAnswersNull) {
    publish("new");
    EXPECT_EQ(check(), Answer(Json("0.6.6")));
    server_.add_fault(std::string(kLatestPath), test_support::Fault::status_code(204));
    EXPECT_EQ(apply(), std::optional<Answer>(Json(nullptr)));
    EXPECT_TRUE(server_.requests_for(kArchivePath).empty());
    EXPECT_EQ(read_file(exe_), kOldLauncher);
}

TEST_F(LauncherUpdate, ArchiveOverTheCapFailsTheApply) {
    auto published = publish("new");
    // Announced larger than 256 MiB (a sparse file): refused from the headers, before the body.
    fs::resize_file(published.archive_path, (std::uintmax_t{256} << 20) + 1);
    auto answer = apply();
    ASSERT_TRUE(answer && !*answer);
    EXPECT_EQ(answer->error(), "launcher update failed: the launcher archive at " +
                                   server_.url(kArchivePath) + " is larger than 256 MiB");
    EXPECT_EQ(read_file(exe_), kOldLauncher);
}

// Bytes that the compressor cannot shrink, the same in every run.
std::string noise(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint64_t x = 0x9e3779b97f4a7c15u;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x);
    }
    return bytes;
}

// An archive that takes several times the document's deadline to arrive still installs in one
// attempt: the low-speed limit, at the product's 16 KiB in 30 s, and the attempt's 60 s bound it.
TEST_F(LauncherUpdate, ArchiveOnASlowLineInstallsWhateverItTakes) {
    const std::string program = std::string(kNewLauncher) + "exit 0\n" + noise(5'000'000);
    auto published = publish(program);
    ASSERT_GT(published.archive.size(), 4'900'000u);
    host().settings.timeout = 2s;
    // 32 KiB every 50 ms: about 650 kB a second, some eight seconds in all.
    server_.add_fault(std::string(kArchivePath), test_support::Fault::drip(32 * 1024, 50ms));
    EXPECT_FALSE(apply().has_value()) << "installed and restarted";
    EXPECT_EQ(read_file(exe_), program);
    EXPECT_EQ(host().restarts, 1);
}

// A stalled line fails by the low-speed limit (here 16 KiB in 1 s): the archive's headers
// arrive and then nothing, a byte now and then, or headers that never end. Such a failure says
// nothing about the release, which the next check offers again.
TEST_F(LauncherUpdate, StalledArchiveFailsByTheLowSpeedLimitAndIsOfferedAgain) {
    test_support::ScriptedServer headers_only(test_support::scripts::trickled_headers(200ms, 100));
    auto published = publish(kNewLauncher);
    host().settings.timeout = 2s;
    host().settings.archive_low_speed = {.bytes = 16 * 1024, .window = 1s};
    const struct {
        std::string name;
        std::optional<test_support::Fault> fault;
        std::string url;
    } cases[] = {
        {"headers, then nothing", test_support::Fault::stall(), server_.url(kArchivePath)},
        {"a byte every 200 ms", test_support::Fault::drip(1, 200ms), server_.url(kArchivePath)},
        {"headers that never end", std::nullopt, headers_only.url("/archive.tar.gz")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.clear_faults();
        if (c.fault) server_.add_fault(std::string(kArchivePath), *c.fault);
        Json offered = document(published.signature);
        offered["platforms"]["linux-x86_64"]["url"] = c.url;
        offer(offered);

        auto answer = apply();
        ASSERT_TRUE(answer && !*answer);
        EXPECT_EQ(answer->error(),
                  "launcher update failed: cannot download the launcher archive from " + c.url +
                      ": Operation too slow. Less than 16384 bytes/sec transferred the last 1 "
                      "seconds");
        expect_unchanged();
        EXPECT_EQ(check(), Answer(Json("0.6.6")));
    }
}

// A line cut in the middle leaves the part it brought in the state folder, and the next
// attempt asks only for the rest; the archive is verified and installed whole.
TEST_F(LauncherUpdate, ArchiveCutOffIsResumedByTheNextAttemptWithARange) {
    auto published = publish(std::string(kNewLauncher) + "exit 0\n" + noise(200'000));
    const auto files = kept_of(published.signature);
    server_.add_fault(std::string(kArchivePath), test_support::Fault::drop_after(70'000).first(1));
    auto answer = apply();
    ASSERT_TRUE(answer && !*answer);
    EXPECT_TRUE(answer->error().starts_with(
        "launcher update failed: cannot download the launcher archive from " +
        server_.url(kArchivePath) + ": "))
        << answer->error();
    expect_unchanged();
    EXPECT_EQ(kept(), std::vector<std::string>{files.part.filename().string()});
    EXPECT_EQ(read_file(files.part), published.archive.substr(0, 70'000));
    EXPECT_EQ(check(), Answer(Json("0.6.6"))) << "a failed download refuses nothing";

    {
        const auto expected = server_.expect(
            {{kLatestPath}, {test_support::with_range(std::string(kArchivePath), "bytes=70000-")}});
        EXPECT_FALSE(apply().has_value()) << "installed and restarted";
    }
    EXPECT_EQ(read_file(exe_), std::string(kNewLauncher) + "exit 0\n" + noise(200'000));
    EXPECT_EQ(kept(), std::vector<std::string>{}) << "nothing is kept once installed";
}

// However fast bytes still come, an attempt ends 60 s (here 1 s) after its download began, as a
// failed download; the attempts that follow each resume where the last one stopped.
TEST_F(LauncherUpdate, AttemptStopsAtItsDeadlineAndTheNextOnesResumeUntilItInstalls) {
    const std::string program = std::string(kNewLauncher) + "exit 0\n" + noise(1'500'000);
    auto published = publish(program);
    const auto files = kept_of(published.signature);
    host().archive_deadline = 1s;
    // 16 KiB every 50 ms: some 320 kB a second, several seconds in all.
    server_.add_fault(std::string(kArchivePath), test_support::Fault::drip(16 * 1024, 50ms));
    auto part_size = [&] { return fs::exists(files.part) ? fs::file_size(files.part) : 0; };
    std::vector<std::string> ranges_asked, ranges_kept;
    int failed = 0;
    for (int attempt = 0; attempt < 100 && host().restarts == 0; ++attempt) {
        const std::size_t before = server_.requests_for(kArchivePath).size();
        const auto kept_bytes = part_size();
        ranges_kept.push_back(kept_bytes > 0 ? fmt::format("bytes={}-", kept_bytes) : "");
        auto answer = apply();
        const auto requests = server_.requests_for(kArchivePath);
        ASSERT_EQ(requests.size(), before + 1);
        ranges_asked.push_back(requests.back().range);
        if (!answer) continue;  // installed
        ASSERT_TRUE(!*answer);
        ++failed;
        EXPECT_EQ(answer->error(),
                  fmt::format("launcher update failed: cannot download the launcher archive from "
                              "{}: it did not arrive within 1 s; the {} bytes received so far are "
                              "kept for the next attempt",
                              server_.url(kArchivePath), part_size()));
        EXPECT_EQ(read_file(exe_), kOldLauncher);
    }
    EXPECT_GE(failed, 1);
    EXPECT_EQ(host().requested.archive, 60s) << "the idle check's attempt";
    EXPECT_EQ(host().restarts, 1);
    EXPECT_EQ(read_file(exe_), program);
    EXPECT_EQ(ranges_asked, ranges_kept) << "each attempt asks for what the last one kept";
}

// The start-up's attempt holds the screen before the game check: its download ends 10 s (here
// 1 s) after it began, with one Info line and no failure, so the start-up goes on as after a
// failed launcher update, and nothing of it goes on. What arrived is kept; the next start-up
// resumes it, and a whole, verified archive that an earlier attempt kept is installed without a
// download.
TEST_F(LauncherUpdate, StartupAttemptEndsAtItsOwnDeadlineAndTheNextStartupGoesOnFromThere) {
    const std::string program = std::string(kNewLauncher) + "exit 0\n" + noise(1'500'000);
    auto published = publish(program);
    const auto files = kept_of(published.signature);
    host().archive_deadline = 1s;
    // 16 KiB every 50 ms: some 320 kB a second, several seconds in all.
    server_.add_fault(std::string(kArchivePath), test_support::Fault::drip(16 * 1024, 50ms));

    EXPECT_EQ(apply("startup"), std::optional<Answer>(Json(nullptr)));
    EXPECT_EQ(host().requested.request, 10s);
    EXPECT_EQ(host().requested.archive, 10s);
    ASSERT_TRUE(fs::exists(files.part));
    const std::size_t arrived = fs::file_size(files.part);
    EXPECT_GT(arrived, 0u);
    EXPECT_LT(arrived, published.archive.size());
    EXPECT_EQ(read_file(files.part), published.archive.substr(0, arrived));
    expect_unchanged();
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "[zorvane][INFO] applying launcher update 0.6.6",
                           fmt::format("[zorvane][INFO] launcher update 0.6.6 is not downloaded "
                                       "yet: cannot download the launcher archive from {}: it did "
                                       "not arrive within 1 s; the {} bytes received so far are "
                                       "kept for the next attempt",
                                       server_.url(kArchivePath), arrived),
                       }));
    EXPECT_EQ(host().events.size(), 0u) << "the screen was not taken for an install";

    server_.clear_faults();
    {
        const auto resumed =
            server_.expect({{kLatestPath},
                            {test_support::with_range(std::string(kArchivePath),
                                                      fmt::format("bytes={}-", arrived))}});
        EXPECT_FALSE(apply("startup").has_value()) << "installed and restarted";
    }
    EXPECT_EQ(read_file(exe_), program);

    new_launcher_run();
    write_file(exe_, kOldLauncher);
    fs::create_directories(files.folder);
    write_file(files.whole, published.archive);
    {
        const auto document_only = server_.expect({{kLatestPath}});
        EXPECT_FALSE(apply("startup").has_value()) << "installed and restarted";
    }
    EXPECT_EQ(read_file(exe_), program);
    EXPECT_EQ(host().restarts, 1);
    ASSERT_EQ(host().events.size(), 1u);
    EXPECT_EQ(host().events[0].first, "launcher-installing");
}

// An attempt the page names otherwise is refused before anything is asked of the server.
TEST_F(LauncherUpdate, UnknownAttemptIsRefusedWithoutARequest) {
    publish(kNewLauncher);
    const auto nothing = server_.expect({});
    EXPECT_EQ(apply("Startup"),
              std::optional<Answer>(std::unexpected(
                  "invalid args `attempt` for command `apply_launcher_update`: \"Startup\" is "
                  "not \"startup\" or \"idle\"")));
    expect_unchanged();
}

// The kept part is only ever continued by a 206 from its end. A whole 200 answer starts it
// over and installs; a 206 from elsewhere drops it and the same attempt asks once more for the
// whole archive, failing when that answer is no better; a 416 drops it; an error status fails
// the attempt and keeps it for the next one.
TEST_F(LauncherUpdate, AnswerThatCannotContinueTheKeptPartStartsOverOrDropsIt) {
    const std::string program = std::string(kNewLauncher) + "exit 0\n" + noise(200'000);
    auto published = publish(program);
    const auto files = kept_of(published.signature);
    const std::string url = server_.url(kArchivePath);
    const std::string elsewhere_head =
        "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 5-14/200000\r\nContent-Length: "
        "10\r\n\r\n0123456789";
    test_support::ScriptedServer elsewhere(
        test_support::scripts::send_then_wait(elsewhere_head, 0ms));
    std::atomic<int> served{0};
    test_support::ScriptedServer elsewhere_then_whole(
        [&](test_support::ScriptedServer::Connection& c) {
            c.send(served++ == 0 ? elsewhere_head
                                 : fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n"
                                               "Connection: close\r\n\r\n{}",
                                               published.archive.size(), published.archive));
        });
    const struct {
        std::string name;
        std::optional<test_support::Fault> fault;  // nothing: the range is ignored
        std::string archive_url;
        std::string error;  // empty: installed
        bool part_kept;
    } cases[] = {
        {"a whole 200 answer", std::nullopt, url, "", false},
        {"a 206 from another offset, then a whole answer", std::nullopt,
         elsewhere_then_whole.url("/archive.tar.gz"), "", false},
        {"416", test_support::Fault::status_code(416), url,
         "the launcher archive download answered HTTP status 416 Range Not Satisfiable for " + url,
         false},
        {"500", test_support::Fault::status_code(500), url,
         "the launcher archive download answered HTTP status 500 Internal Server Error for " + url,
         true},
        {"429", test_support::Fault::status_code(429), url,
         "the launcher archive download answered HTTP status 429 Too Many Requests for " + url,
         true},
        {"a 206 from another offset, twice", std::nullopt, elsewhere.url("/archive.tar.gz"),
         "the launcher archive download answered a range other than bytes 0- for " +
             elsewhere.url("/archive.tar.gz"),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        new_launcher_run();
        write_file(exe_, kOldLauncher);
        fs::create_directories(files.folder);
        write_file(files.part, published.archive.substr(0, 70'000));
        server_.clear_faults();
        server_.set_ignore_range(!c.fault);
        if (c.fault) server_.add_fault(std::string(kArchivePath), *c.fault);
        Json offered = document(published.signature);
        offered["platforms"]["linux-x86_64"]["url"] = c.archive_url;
        offer(offered);

        auto answer = apply();
        if (c.error.empty()) {
            EXPECT_FALSE(answer.has_value()) << "installed and restarted";
            EXPECT_EQ(read_file(exe_), program);
        } else {
            ASSERT_TRUE(answer && !*answer);
            EXPECT_EQ(answer->error(), "launcher update failed: " + c.error);
            EXPECT_EQ(read_file(exe_), kOldLauncher);
        }
        if (c.part_kept) {
            EXPECT_EQ(kept(), std::vector<std::string>{files.part.filename().string()});
            EXPECT_EQ(read_file(files.part), published.archive.substr(0, 70'000));
        } else {
            EXPECT_EQ(kept(), std::vector<std::string>{});
        }
    }
    EXPECT_EQ(served, 2);
    server_.set_ignore_range(false);
}

// What is kept belongs to one offer: another version or signature, or no update at all, drops
// it; an archive that arrived whole but does not verify is not kept either.
TEST_F(LauncherUpdate, KeptPartGoesWhenTheOfferChangesOrEndsOrTheWholeFailsToVerify) {
    auto published = publish(kNewLauncher);
    const auto files = kept_of(published.signature);
    auto keep_a_part = [&] {
        fs::create_directories(files.folder);
        write_file(files.part, published.archive.substr(0, 100));
    };
    const std::string resigned =
        minisign_sign(*keys_, published.archive_path, Form::legacy, version_comment("0.6.6"));

    keep_a_part();
    server_.add_fault(std::string(kLatestPath), test_support::Fault::status_code(204).first(1));
    EXPECT_EQ(check(), Answer(Json(nullptr)));
    EXPECT_EQ(kept(), std::vector<std::string>{}) << "no update";

    keep_a_part();
    publish(kOldLauncher, "0.6.4");
    EXPECT_EQ(check(), Answer(Json(nullptr)));
    EXPECT_EQ(kept(), std::vector<std::string>{}) << "nothing newer";

    keep_a_part();
    offer(document(resigned));
    server_.add_fault(std::string(kArchivePath), test_support::Fault::drop_after(10).first(1));
    auto answer = apply();
    ASSERT_TRUE(answer && !*answer);
    EXPECT_EQ(kept(), std::vector<std::string>{kept_of(resigned).part.filename().string()})
        << "another signature: the other offer's part went, this one's was started afresh";
    EXPECT_EQ(server_.requests_for(kArchivePath).back().range, "");

    keep_a_part();
    offer(document(published.signature));
    server_.add_fault(std::string(kArchivePath),
                      test_support::Fault::wrong_bytes(published.archive.substr(0, 100) + "x"));
    answer = apply();
    ASSERT_TRUE(answer && !*answer);
    EXPECT_TRUE(answer->error().starts_with(
        "launcher update failed: the launcher archive's signature is not valid: "))
        << answer->error();
    EXPECT_EQ(server_.requests_for(kArchivePath).back().range, "bytes=100-");
    EXPECT_EQ(kept(), std::vector<std::string>{}) << "a whole archive that does not verify";
    expect_unchanged();
}

// A link at the folder of kept archives is the player's choice of where it lives: it is followed,
// but of what is there only the names the updater writes go, on no update, on a failed
// verification and on a good update alike; the player's files, folders and links stay.
TEST_F(LauncherUpdate, LinkedKeptArchiveFolderLosesOnlyTheUpdatersOwnFiles) {
    auto published = publish(kNewLauncher);
    const fs::path player = dir_ / "player";
    const fs::path outside = dir_ / "outside";
    const std::string other_offer = "zorvane-launcher-0123456789abcdef.part";
    const std::string other_whole = "zorvane-launcher-fedcba9876543210.tar.gz";
    const std::vector<std::string> players_names = {
        "save.dat",
        "photos",
        "shortcut",
        "zorvane-launcher-notes.txt",
        "zorvane-launcher-0123456789ABCDEF.part",
        "zorvane-launcher-0123456789abcdef.part.bak",
    };
    auto fill_players_folder = [&] {
        fs::remove_all(player);
        write_file(player / "save.dat", "a player's save");
        write_file(player / "photos" / other_offer, "inside a folder of theirs");
        write_file(outside / "target", "pointed at");
        fs::create_symlink(outside / "target", player / "shortcut");
        write_file(player / "zorvane-launcher-notes.txt", "theirs");
        write_file(player / "zorvane-launcher-0123456789ABCDEF.part", "theirs");
        write_file(player / "zorvane-launcher-0123456789abcdef.part.bak", "theirs");
        // What the updater left for other offers.
        write_file(player / other_offer, "a part of another offer");
        write_file(player / other_whole, "a whole archive of another offer");
    };
    fs::create_directories(state_);
    fs::create_directory_symlink(player, state_ / "launcher-update");

    const struct {
        std::string name;
        std::function<void()> act;
    } cases[] = {
        {"no update",
         [&] {
             server_.add_fault(std::string(kLatestPath),
                               test_support::Fault::status_code(204).first(1));
             EXPECT_EQ(check(), Answer(Json(nullptr)));
         }},
        {"a whole archive that does not verify",
         [&] {
             server_.add_fault(std::string(kArchivePath),
                               test_support::Fault::wrong_bytes(published.archive + "x"));
             auto answer = apply();
             ASSERT_TRUE(answer && !*answer);
             EXPECT_TRUE(answer->error().starts_with(
                 "launcher update failed: the launcher archive's signature is not valid: "))
                 << answer->error();
         }},
        {"a good update",
         [&] {
             EXPECT_FALSE(apply().has_value()) << "installed and restarted";
             EXPECT_EQ(read_file(exe_), kNewLauncher);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        new_launcher_run();
        write_file(exe_, kOldLauncher);
        server_.clear_faults();
        fill_players_folder();
        c.act();

        EXPECT_TRUE(fs::is_symlink(state_ / "launcher-update"));
        std::vector<std::string> left = kept();
        std::vector<std::string> expected = players_names;
        std::ranges::sort(expected);
        EXPECT_EQ(left, expected);
        EXPECT_EQ(read_file(player / "save.dat"), "a player's save");
        EXPECT_EQ(read_file(player / "photos" / other_offer), "inside a folder of theirs");
        EXPECT_TRUE(fs::is_symlink(player / "shortcut"));
        EXPECT_EQ(read_file(outside / "target"), "pointed at");
    }
}

// Only a regular file at the kept part's name is resumed; anything else there is removed itself,
// never followed, and the archive is fetched from its start.
TEST_F(LauncherUpdate, AnythingButAFileAtTheKeptPartsNameIsRemovedAndTheDownloadStartsOver) {
    auto published = publish(kNewLauncher);
    const auto files = kept_of(published.signature);
    const fs::path players_file = dir_ / "players-file";
    const struct {
        std::string name;
        std::function<void()> plant;
    } cases[] = {
        {"a link to a player's file", [&] { fs::create_symlink(players_file, files.part); }},
        {"a link to a player's folder",
         [&] { fs::create_directory_symlink(players_file.parent_path(), files.part); }},
        {"a folder", [&] { write_file(files.part / "inside", "x"); }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(files.part.c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        new_launcher_run();
        write_file(exe_, kOldLauncher);
        write_file(players_file, "a player's file");
        fs::create_directories(files.folder);
        c.plant();

        EXPECT_FALSE(apply().has_value()) << "installed and restarted";
        EXPECT_EQ(read_file(exe_), kNewLauncher);
        EXPECT_EQ(server_.requests_for(kArchivePath).back().range, "");
        EXPECT_EQ(read_file(players_file), "a player's file");
        EXPECT_EQ(kept(), std::vector<std::string>{});
    }
}

// A process of the installed game, started from a copy of the fake game; ended and reaped when
// it goes.
class RunningGame {
public:
    explicit RunningGame(const fs::path& root) {
        const fs::path exe = root / "game/Zorvane.app/Contents/MacOS/Zorvane";
        test_support::place_fake_game(exe);
        auto pid = test_support::spawn_with_output_files(exe.string(), {}, {}, root / "game.out",
                                                         root / "game.err");
        EXPECT_TRUE(pid);
        pid_ = pid.value_or(-1);
        // Its report is written after exec, so from then on it runs under its own name.
        EXPECT_TRUE(test_support::eventually(
            [&] { return fs::exists(exe.parent_path() / "fake-game.out"); }, 10s, 20ms));
    }
    ~RunningGame() { end(); }
    RunningGame(const RunningGame&) = delete;
    RunningGame& operator=(const RunningGame&) = delete;
    void end() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// While the game runs, or a run rewrites it, or the launcher's own first minute keeps the
// previous launcher to fall back on, the launcher does not restart under it: the verified archive
// is kept whole, and once none holds an apply installs it without a download, telling the page
// first that the install begins.
TEST_F(LauncherUpdate, DownloadedArchiveWaitsWhileTheGameRunsAndInstallsLaterWithoutADownload) {
    test_support::ScopedEnv env;
    const fs::path root = dir_ / "install-root";
    env.set("VASK_INSTALL_ROOT", root.string());
    auto published = publish(kNewLauncher);
    host().first_minute = true;
    EXPECT_EQ(apply(), std::optional<Answer>(Json(nullptr)));
    host().first_minute = false;
    {
        // A game install, repair or rollback runs in this process.
        std::lock_guard rewriting(install::install_lock());
        EXPECT_EQ(apply(), std::optional<Answer>(Json(nullptr)));
    }
    RunningGame game(root);
    EXPECT_EQ(apply(), std::optional<Answer>(Json(nullptr)));
    EXPECT_EQ(server_.requests_for(kArchivePath).size(), 1u) << "the kept archive was taken";
    expect_unchanged();
    EXPECT_EQ(kept(),
              std::vector<std::string>{kept_of(published.signature).whole.filename().string()});
    EXPECT_EQ(host().events.size(), 0u) << "no install began";
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "[zorvane][INFO] applying launcher update 0.6.6",
                           "[zorvane][INFO] launcher update 0.6.6 is downloaded; it is installed "
                           "once this launcher's first minute is over",
                           "[zorvane][INFO] applying launcher update 0.6.6",
                           "[zorvane][INFO] launcher update 0.6.6 is downloaded; it is installed "
                           "once the game's install, repair or rollback has ended",
                           "[zorvane][INFO] applying launcher update 0.6.6",
                           "[zorvane][INFO] launcher update 0.6.6 is downloaded; it is installed "
                           "once the game has closed",
                       }));

    game.end();
    {
        const auto document_only = server_.expect({{kLatestPath}});
        EXPECT_FALSE(apply().has_value()) << "installed and restarted";
    }
    EXPECT_EQ(read_file(exe_), kNewLauncher);
    EXPECT_EQ(host().restarts, 1);
    ASSERT_EQ(host().events.size(), 1u);
    EXPECT_EQ(host().events[0].first, "launcher-installing");
    EXPECT_EQ(host().events[0].second, Json({{"version", "0.6.6"}}));
    EXPECT_EQ(kept(), std::vector<std::string>{});
}

TEST_F(LauncherUpdate, PublisherSignatureVerifiesWithTheMinisignTool) {
    auto published = publish("new");
    write_file(dir_ / "archive.minisig", published.signature);
    EXPECT_EQ(run("/usr/bin/minisign",
                  {"-V", "-H", "-p", keys_->public_file.string(), "-m",
                   published.archive_path.string(), "-x", (dir_ / "archive.minisig").string()},
                  dir_.path()),
              0)
        << read_file(dir_ / "run.err");
    auto key = publish::MinisignKey::load(keys_->secret_file);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->public_key_file(), read_file(keys_->public_file));
}

TEST_F(LauncherUpdate, EveryDocumentFormOfTheReleaseHostInstalls) {
    auto published = publish(kNewLauncher);
    const std::string url = server_.url(kArchivePath);
    const std::string prehashed =
        crypto::base64_encode(read_file(published.archive_path.string() + ".minisig"));
    const std::string legacy = crypto::base64_encode(
        minisign_sign(*keys_, published.archive_path, Form::legacy, version_comment("0.6.6")));
    const struct {
        std::string name;
        Json document;
    } cases[] = {
        {"\"name\" in place of \"version\"",
         {{"name", "0.6.6"},
          {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", prehashed}}}}}}},
        {"top-level url and signature without \"platforms\"",
         {{"version", "0.6.6"}, {"url", url}, {"signature", prehashed}}},
        {"a legacy signature", {{"version", "0.6.6"}, {"url", url}, {"signature", legacy}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(exe_, kOldLauncher);
        host().self_update_guard().installed = false;
        offer(c.document);
        EXPECT_FALSE(apply().has_value());
        EXPECT_EQ(read_file(exe_), kNewLauncher);
    }
    EXPECT_EQ(host().restarts, 3);
}

TEST_F(LauncherUpdate, ArchiveAnsweredWithAnErrorStatusFailsTheApply) {
    publish(kNewLauncher);
    for (const auto& [status, reason] : std::vector<std::pair<int, std::string>>{
             {404, "Not Found"}, {500, "Internal Server Error"}}) {
        SCOPED_TRACE(status);
        server_.clear_faults();
        server_.add_fault(std::string(kArchivePath), test_support::Fault::status_code(status));
        auto answer = apply();
        ASSERT_TRUE(answer && !*answer);
        EXPECT_EQ(answer->error(),
                  fmt::format("launcher update failed: the launcher archive download answered "
                              "HTTP status {} {} for {}",
                              status, reason, server_.url(kArchivePath)));
        expect_unchanged();
    }
}

// A .tar.gz, made by the tar tool, holding `files` at its top level.
std::string tar_gz_of(const fs::path& dir,
                      const std::vector<std::pair<std::string, std::string>>& files) {
    fs::create_directories(dir / "tree");
    std::vector<std::string> args = {"-czf", (dir / "made.tar.gz").string(), "-C",
                                     (dir / "tree").string()};
    for (const auto& [name, bytes] : files) {
        write_file(dir / "tree" / name, bytes);
        args.push_back(name);
    }
    EXPECT_EQ(run("/bin/tar", args, dir), 0) << read_file(dir / "run.err");
    return read_file(dir / "made.tar.gz");
}

// Signed, so verified, but nothing this machine can install: refused for the run like a bad
// signature, so that the idle check does not fetch it again every ten minutes, and not kept.
TEST_F(LauncherUpdate, SignedArchivesThatCannotBeInstalledHereAreRefusedAndFetchedOncePerRun) {
    std::string aarch64(64, '\0');
    aarch64.replace(0, 7,
                    "\x7f"
                    "ELF\x02\x01\x01");
    aarch64[16] = 2;                       // ET_EXEC
    aarch64[18] = static_cast<char>(183);  // EM_AARCH64
    const std::string not_a_program =
        ", not a program this machine runs (an x86-64 ELF file or a "
        "\"#!\" script)";
    const struct {
        std::string name;
        std::string archive;  // empty: the publisher's archive of `program`
        std::string program;
        std::string reason;
    } cases[] = {
        {"plain text", "", "the new launcher\n",
         "the launcher archive's zorvane-launcher is neither an ELF file nor a \"#!\" script" +
             not_a_program},
        {"empty", "", "", "the launcher archive's zorvane-launcher is empty" + not_a_program},
        {"aarch64", "", aarch64,
         "the launcher archive's zorvane-launcher is an ELF file for another machine (e_machine "
         "183, aarch64)" +
             not_a_program},
        {"no archive at all", "these bytes are signed but are no archive", "",
         "the launcher archive cannot be read: Unrecognized archive format"},
        {"no launcher in it", tar_gz_of(dir_ / "other", {{"zorvane-game", "#!/bin/sh\n"}}), "",
         "the launcher archive holds no file zorvane-launcher at its top level"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        new_launcher_run();
        server_.clear_requests();
        host().settings.previous = shell::updater::PreviousLauncher::Keep;
        if (c.archive.empty()) {
            publish(c.program);
        } else {
            offer_signed(c.archive);
        }
        auto answer = apply();
        ASSERT_TRUE(answer && !*answer);
        EXPECT_EQ(answer->error(), "launcher update failed: " + c.reason);
        expect_unchanged();
        EXPECT_EQ(kept(), std::vector<std::string>{});

        EXPECT_EQ(check(), Answer(Json(nullptr)));
        EXPECT_EQ(apply(), std::optional<Answer>(Json(nullptr)));
        EXPECT_EQ(server_.requests_for(kArchivePath).size(), 1u);
    }
}

TEST_F(LauncherUpdate, HostThatExecsKeepsThePreviousLauncherBesideTheNewOne) {
    host().settings.previous = shell::updater::PreviousLauncher::Keep;
    struct stat old_file{};
    ASSERT_EQ(::stat(exe_.c_str(), &old_file), 0);
    publish(kNewLauncher);
    EXPECT_FALSE(apply().has_value());
    const fs::path kept = exe_.parent_path() / ".zorvane-launcher.prev";
    EXPECT_EQ(files_beside_exe(), (std::vector<fs::path>{kept, exe_}));
    EXPECT_EQ(read_file(kept), kOldLauncher);
    struct stat kept_file{};
    ASSERT_EQ(::stat(kept.c_str(), &kept_file), 0);
    EXPECT_EQ(kept_file.st_ino, old_file.st_ino) << "a hard link, not a copy";
    EXPECT_EQ(read_file(exe_), kNewLauncher);
}

// The real launcher cut in the middle of its code: its header is whole, the rest is not.
std::string launcher_cut_inside_its_code() {
    const std::string launcher = read_file(fs::path(ZORVANE_BINARY_DIR) / "zorvane-launcher");
    Elf64_Ehdr header{};
    if (launcher.size() < sizeof header) return {};
    std::memcpy(&header, launcher.data(), sizeof header);
    for (std::size_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment{};
        const std::size_t at = header.e_phoff + i * sizeof segment;
        if (at + sizeof segment > launcher.size()) break;
        std::memcpy(&segment, launcher.data() + at, sizeof segment);
        if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0) {
            return launcher.substr(0, segment.p_offset + segment.p_filesz / 2);
        }
    }
    return {};
}

// A shared library (ET_DYN) that this test program has loaded: libcurl, for the HTTP client.
std::string loaded_shared_library() {
    std::string path;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* found) {
            const std::string_view name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            if (name.find("/libcurl.so") == std::string_view::npos) return 0;
            *static_cast<std::string*>(found) = name;
            return 1;
        },
        &path);
    return path.empty() ? std::string() : read_file(path);
}

// Signed and runnable by its look, but it does not come up as the version it was offered as:
// refused before anything beside the launcher changes, and for the rest of the run.
TEST_F(LauncherUpdate, NewLauncherThatDoesNotStartAsTheOfferedVersionIsRefusedForTheRun) {
    const std::string cut = launcher_cut_inside_its_code();
    ASSERT_FALSE(cut.empty());
    ASSERT_TRUE(shell::updater::runnable_here(cut));
    const std::string library = loaded_shared_library();
    ASSERT_FALSE(library.empty());
    ASSERT_TRUE(shell::updater::runnable_here(library));
    const struct {
        std::string name;
        std::string program;
        std::string offered;
        std::string what;
    } cases[] = {
        {"exits at once", "#!/bin/sh\nexit 0\n", "0.6.6",
         "it exited with status 0 without printing its version"},
        {"crashes after a while", "#!/bin/sh\nsleep 0.3\nkill -SEGV $$\n", "0.6.6",
         "it was killed by signal 11"},
        {"the real launcher cut inside its code", cut, "0.6.6", "it was killed by signal 11"},
        {"a shared library", library, "0.6.6", "it was killed by signal 11"},
        {"another version", "#!/bin/sh\necho 0.6.4\n", "0.6.6", "it printed \"0.6.4\""},
        {"build metadata the image does not report", "#!/bin/sh\necho 0.6.6\n", "0.6.6+b7",
         "it printed \"0.6.6\""},
        {"a failing status", "#!/bin/sh\necho 0.6.6\nexit 3\n", "0.6.6", "it exited with status 3"},
        {"an interpreter that is missing", "#!/nonexistent/zorvane-interpreter\n", "0.6.6",
         "it could not be run: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        new_launcher_run();
        host().settings.previous = shell::updater::PreviousLauncher::Keep;
        publish(c.program, c.offered);
        sink_ = std::make_shared<test_support::RecordingSink>();
        logging::clear_sinks();
        logging::add_sink(sink_);

        auto answer = apply();
        ASSERT_TRUE(answer && !*answer);
        EXPECT_EQ(answer->error(),
                  "launcher update failed: the new launcher did not start: " + c.what);
        EXPECT_EQ(lines(), (std::vector<std::string>{
                               "[zorvane][INFO] applying launcher update " + c.offered,
                               "[zorvane][ERROR] " + answer->error(),
                           }));
        expect_unchanged();

        server_.clear_requests();
        EXPECT_EQ(check(), Answer(Json(nullptr)));
        EXPECT_EQ(apply(), std::optional<Answer>(Json(nullptr)));
        EXPECT_TRUE(server_.requests_for(kArchivePath).empty());
    }
}

// An old build that ignores "--version" would start a whole launcher: the probe's time limit
// (here 1 s) kills its process group, what it started included, and reaps it.
TEST_F(LauncherUpdate, NewLauncherThatNeverEndsIsKilledWithWhatItStarted) {
    // Orphans of the probe come to this process, which can then see how they ended.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const fs::path leader_file = dir_ / "leader.pid", child_file = dir_ / "child.pid";
    publish(fmt::format("#!/bin/sh\necho $$ > {}\nsleep 600 &\necho $! > {}\nwait\n",
                        leader_file.string(), child_file.string()));
    host().settings.probe_limit = 1s;

    auto answer = apply();
    ASSERT_TRUE(answer && !*answer);
    EXPECT_EQ(answer->error(),
              "launcher update failed: the new launcher did not start: it did not exit within 1 s");
    expect_unchanged();

    const pid_t leader = std::stoi(read_file(leader_file));
    const pid_t child = std::stoi(read_file(child_file));
    EXPECT_FALSE(fs::exists(fs::path("/proc") / std::to_string(leader))) << "reaped";
    int status = 0;
    pid_t reaped = 0;
    test_support::eventually([&] { return (reaped = ::waitpid(child, &status, WNOHANG)) != 0; },
                             10s, 20ms);
    if (reaped == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    EXPECT_EQ(reaped, child) << "its child was left running";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

// The good one is asked exactly as the restart will start it, and nothing of the launcher's
// leaks into it: it answers only when every condition holds, and says which one failed.
TEST_F(LauncherUpdate, NewLauncherIsAskedForItsVersionAloneInItsOwnGroupWithTheRestartEnvironment) {
    test_support::ScopedEnv env;
    env.set("ZORVANE_TEST_INHERITED", "from the launcher");
    const std::string program = R"sh(#!/bin/sh
[ "$#" = 1 ] && [ "$1" = --version ] || { echo "arguments: $*"; exit 0; }
[ "$(readlink /proc/$$/fd/0)" = /dev/null ] || { echo "standard input"; exit 0; }
for fd in /proc/$$/fd/*; do
  n=${fd##*/}
  [ -L "$fd" ] || continue  # the folder's own descriptor, gone once it was read
  [ "$n" -le 2 ] || [ "$(readlink "$fd")" = "$0" ] || { echo "descriptor $n"; exit 0; }
done
[ "$(cut -d' ' -f5 /proc/$$/stat)" = "$$" ] || { echo "process group"; exit 0; }
[ "$ZORVANE_RESTARTED_INTO" = 0.6.6 ] || { echo "restarted into"; exit 0; }
[ "$ZORVANE_TEST_INHERITED" = "from the launcher" ] || { echo "environment"; exit 0; }
echo 0.6.6
)sh";
    // A descriptor of ours without close-on-exec, which the probe must not pass on.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    publish(program);
    auto answer = apply();
    ::close(leaked);
    EXPECT_FALSE(answer.has_value()) << answer->error();
    EXPECT_EQ(read_file(exe_), program);
    EXPECT_EQ(host().restarts, 1);
}

// Another thread of the launcher forks while the new file's write descriptor is open: the child
// holds the file busy until its own end, so the probe meets "Text file busy" and tries again.
TEST_F(LauncherUpdate, NewLauncherHeldBusyByAForkOfAnotherThreadIsProbedAgain) {
    publish(kNewLauncher);
    std::atomic<bool> stop{false};
    // A fork every millisecond, each child holding what it got for 20 ms, as one does between its
    // fork and its exec; each is collected by its id, never another child of the test.
    std::thread forker([&] {
        std::vector<pid_t> children;
        while (!stop || !children.empty()) {
            std::erase_if(children,
                          [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
            if (stop) continue;
            const pid_t pid = ::fork();
            if (pid == 0) {
                const timespec hold{0, 20'000'000};
                ::nanosleep(&hold, nullptr);
                ::_exit(0);
            }
            if (pid > 0) children.push_back(pid);
            std::this_thread::sleep_for(1ms);
        }
    });
    auto answer = apply();
    stop = true;
    forker.join();
    EXPECT_FALSE(answer.has_value()) << answer->error();
    EXPECT_EQ(read_file(exe_), kNewLauncher);
    EXPECT_EQ(host().restarts, 1);
}

// A version whose trial start failed is neither offered nor fetched for a day, unless another
// version is offered meanwhile; the Error line of the failure is written once.
TEST_F(LauncherUpdate, VersionWhoseTrialStartFailedIsRefusedForADayOrUntilAnotherIsOffered) {
    const fs::path folder = dir_ / "state";
    host().trial_folder = folder;
    const fs::path failed = folder / "launcher-trial-failed.json";
    auto failed_ago = [&](std::chrono::hours age) {
        const auto at = std::chrono::system_clock::now() - age;
        write_file(
            failed,
            Json{{"at", std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch())
                            .count()},
                 {"reason", "it ended before its page reached the core"},
                 {"reported", false},
                 {"version", "0.6.6"}}
                .dump());
    };
    publish(kNewLauncher);

    failed_ago(std::chrono::hours(1));
    shell::trial::report_failure(folder);
    shell::trial::report_failure(folder);
    EXPECT_EQ(lines(), std::vector<std::string>{
                           "[zorvane][ERROR] the new launcher 0.6.6 did not start: it ended "
                           "before its page reached the core; the previous launcher is back"});
    EXPECT_EQ(check(), Answer(Json(nullptr)));
    EXPECT_EQ(apply(), std::optional<Answer>(Json(nullptr)));
    EXPECT_TRUE(server_.requests_for(kArchivePath).empty());
    new_launcher_run();  // the refusal is kept in the state folder, not in the run
    host().trial_folder = folder;
    EXPECT_EQ(check(), Answer(Json(nullptr)));
    expect_unchanged();

    failed_ago(std::chrono::hours(25));
    EXPECT_EQ(check(), Answer(Json("0.6.6")));
    EXPECT_FALSE(fs::exists(failed));

    failed_ago(std::chrono::hours(1));
    publish(kNewLauncher, "0.6.7");
    EXPECT_EQ(check(), Answer(Json("0.6.7")));
    publish(kNewLauncher);
    EXPECT_EQ(check(), Answer(Json("0.6.6"))) << "another version was offered since";
}

// An apply (zorvane-cmd's as well as the window's) takes what a killed install left, but not
// the file of an install that may be running now, nor the kept previous launcher, which only
// the window launcher's start removes.
TEST_F(LauncherUpdate, ApplyRemovesInstallTemporariesOverAMinuteOldAndNothingElse) {
    const fs::path bin = exe_.parent_path();
    const fs::path killed = bin / ".zorvane-launcher.k1ll3d0ne0ne.new";
    const fs::path running = bin / ".zorvane-launcher.runn1ngn0w00.new";
    const fs::path kept = bin / ".zorvane-launcher.prev";
    for (const auto& [file, age] : {std::pair{killed, 61s}, std::pair{running, 30s},
                                    std::pair{kept, std::chrono::seconds(2h)}}) {
        write_file(file, "left");
        fs::last_write_time(file, fs::file_time_type::clock::now() - age);
    }
    publish(kNewLauncher);
    EXPECT_FALSE(apply().has_value());
    EXPECT_EQ(read_file(exe_), kNewLauncher);
    EXPECT_EQ(files_beside_exe(), (std::vector<fs::path>{kept, running, exe_}));
    const auto all = sink_->lines();
    EXPECT_NE(std::ranges::find(all, "[shell][INFO] removed \"" + killed.string() +
                                         "\", left by a launcher update"),
              all.end());
}

TEST_F(LauncherUpdate, OutsideTextIsEscapedInEveryLineAndAnswer) {
    // A version that would forge a line of its own, and an archive URL with control bytes.
    const std::string forged =
        "0.6.6\n[2026-06-01][12:00:00][zorvane][INFO] launcher update applied; restarting\x1b[2J";
    offer({{"version", forged}, {"url", "u"}, {"signature", "s"}});
    const Answer checked = check();
    auto published = publish(kNewLauncher);
    offer({{"version", "0.6.6"},
           {"url", server_.url("/launcher/\x1b[31mred\r\nX-Injected: 1")},
           {"signature", crypto::base64_encode(published.signature)}});
    const std::optional<Answer> applied = apply();

    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(),
              "the offered launcher version \"0.6.6\\n[2026-06-01][12:00:00][zorvane][INFO] "
              "launcher update applied; restarting\\u{1b}[2J\" is not a semantic version");
    ASSERT_TRUE(applied && !*applied);
    EXPECT_TRUE(applied->error().starts_with("launcher update failed: ")) << applied->error();
    for (const std::string& text : {checked.error(), applied->error()}) {
        EXPECT_EQ(text.find_first_of("\n\r\x1b"), std::string::npos) << text;
    }
    ASSERT_EQ(lines().size(), 3u);  // the Warn of the check, the apply's Info and Error
    for (const std::string& line : lines()) {
        EXPECT_EQ(line.find_first_of("\n\r\x1b"), std::string::npos) << line;
    }
    EXPECT_EQ(lines()[2], "[zorvane][ERROR] " + applied->error());
    expect_unchanged();
}

TEST_F(LauncherUpdate, VersionTheImageWasWronglyRestartedIntoIsNeitherOfferedNorFetched) {
    host().self_update_guard().refuse("0.6.6");
    publish(kNewLauncher);
    EXPECT_EQ(check(), Answer(Json(nullptr)));
    EXPECT_EQ(apply(), std::optional<Answer>(Json(nullptr)));
    EXPECT_TRUE(server_.requests_for(kArchivePath).empty());
    expect_unchanged();

    // A later release is offered again.
    publish(kNewLauncher, "0.6.7");
    EXPECT_EQ(check(), Answer(Json("0.6.7")));
}

}  // namespace
