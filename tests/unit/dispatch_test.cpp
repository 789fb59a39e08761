#include "src/lib/dispatch.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/windowless_host.hpp"

namespace {

using namespace std::chrono_literals;
using lib::Answer;
using lib::ArgType;
using lib::Call;
using lib::CommandSpec;
using lib::Json;
using lib::Kind;

constexpr auto kDeadline = 10s;

using NoWindowHost = test_support::WindowlessHost;

// Collects the answers of one request, with the thread that delivered each.
class Answers {
public:
    lib::Responder responder() {
        return [this](Answer answer) {
            std::lock_guard lock(mutex_);
            answers_.push_back(std::move(answer));
            threads_.push_back(std::this_thread::get_id());
            if (answers_.size() == 1) first_.set_value();
        };
    }
    // Waits, bounded, for the first answer.
    const Answer& wait() {
        EXPECT_EQ(first_future_.wait_for(kDeadline), std::future_status::ready);
        std::lock_guard lock(mutex_);
        return answers_.at(0);
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return answers_.size();
    }
    std::thread::id thread() {
        std::lock_guard lock(mutex_);
        return threads_.at(0);
    }

private:
    std::mutex mutex_;
    std::vector<Answer> answers_;
    std::vector<std::thread::id> threads_;
    std::promise<void> first_;
    std::future<void> first_future_ = first_.get_future();
};

class Dispatch : public testing::Test {
protected:
    NoWindowHost host;
    runtime::Runtime rt{{.workers = 4, .blocking_threads = 1}};
    lib::AppState state{host, rt};
};

// The command table as the page knows it: name, kind and page arguments.
struct Expected {
    std::string name;
    Kind kind;
    std::vector<std::pair<std::string, ArgType>> args;
};

const std::vector<Expected> kLauncherCommands = {
    {"get_status", Kind::Sync, {}},
    {"check_for_update", Kind::Async, {}},
    {"install_update", Kind::Async, {}},
    {"repair_install", Kind::Async, {}},
    {"pause_install", Kind::Sync, {}},
    {"launch_and_watch", Kind::Async, {{"args", ArgType::TextList}}},
    {"launch_game", Kind::Sync, {{"args", ArgType::TextList}}},
    {"installed_build", Kind::Sync, {}},
    {"patch_notes", Kind::Async, {}},
    {"server_status", Kind::Async, {}},
    {"channel_label", Kind::Sync, {}},
    {"install_paths", Kind::Sync, {}},
    {"launcher_version", Kind::Sync, {}},
    {"open_wiki", Kind::Sync, {{"lang", ArgType::Text}}},
    {"open_log_dir", Kind::Sync, {}},
    {"collect_report", Kind::Sync, {{"note", ArgType::Text}}},
    {"check_launcher_update", Kind::Async, {}},
    {"apply_launcher_update", Kind::Async, {{"attempt", ArgType::OptionalText}}},
};

TEST(CommandTable, HoldsTheLauncherCommandsWithTheirKindsAndArguments) {
    auto table = lib::command_table();
    ASSERT_EQ(table.size(), kLauncherCommands.size());
    for (const auto& expected : kLauncherCommands) {
        SCOPED_TRACE(expected.name);
        auto spec = std::ranges::find(table, expected.name, &CommandSpec::name);
        ASSERT_NE(spec, table.end());
        EXPECT_EQ(spec->kind, expected.kind);
        ASSERT_EQ(spec->args.size(), expected.args.size());
        for (std::size_t i = 0; i < expected.args.size(); ++i) {
            EXPECT_EQ(spec->args[i].key, expected.args[i].first);
            EXPECT_EQ(spec->args[i].type, expected.args[i].second);
        }
    }
}

TEST_F(Dispatch, NameInOtherSpellingIsNotFoundWithTheNameAsSent) {
    std::vector<std::string> sent = {"",
                                     "launch",
                                     "LAUNCHER_VERSION",
                                     "Pause_install",
                                     "launcher_version ",
                                     " pause_install",
                                     "launcher-version",
                                     "pause_installs",
                                     "launcher_versio"};
    for (const auto& name : lib::command_table()) {
        std::string upper = name.name;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        sent.push_back(upper);
    }
    for (const auto& name : sent) {
        SCOPED_TRACE(name);
        Answers direct;
        EXPECT_FALSE(lib::dispatch_command(state, name, Json::object(), direct.responder()));
        EXPECT_EQ(direct.count(), 0u);

        Answers handled;
        lib::handle_command(state, name, Json::object(), handled.responder());
        ASSERT_EQ(handled.count(), 1u);
        EXPECT_EQ(handled.wait(), Answer(std::unexpected("Command " + name + " not found")));
    }
}

TEST_F(Dispatch, CommandWithoutItsBodyYetIsUnknown) {
    for (const auto& spec : lib::command_table()) {
        if (spec.body) continue;
        SCOPED_TRACE(spec.name);
        Answers answers;
        Json args = {{"args", {"-x"}}, {"lang", "en"}, {"note", "n"}};
        EXPECT_FALSE(lib::dispatch_command(state, spec.name, args, answers.responder()));
        EXPECT_EQ(answers.count(), 0u);
    }
}

TEST_F(Dispatch, LauncherVersionAnswersTheBuildVersionInEveryState) {
    for (bool paused : {false, true}) {
        state.cancel->value.store(paused);
        for (const Json& args : {Json::object(), Json{{"lang", 5}}, Json(nullptr)}) {
            Answers answers;
            EXPECT_TRUE(
                lib::dispatch_command(state, "launcher_version", args, answers.responder()));
            ASSERT_EQ(answers.count(), 1u);
            EXPECT_EQ(answers.wait(), Answer(Json("0.6.5")));
        }
    }
}

TEST_F(Dispatch, PauseInstallSetsTheSharedFlagAndAnswersNull) {
    EXPECT_FALSE(state.cancel->value.load());
    auto flag_seen_by_tasks = state.cancel;
    for (int i = 0; i < 2; ++i) {
        Answers answers;
        EXPECT_TRUE(
            lib::dispatch_command(state, "pause_install", Json::object(), answers.responder()));
        ASSERT_EQ(answers.count(), 1u);  // answered before returning
        EXPECT_EQ(answers.wait(), Answer(Json(nullptr)));
        EXPECT_TRUE(flag_seen_by_tasks->value.load());
    }
}

// Probe commands: the real names and argument specs with bodies that record what reached them.
class ProbeDispatch : public Dispatch {
protected:
    std::atomic<int> runs{0};
    std::mutex seen_mutex;
    std::vector<std::string> seen;

    lib::Body recording() {
        return [this](Call& call) -> Answer {
            runs.fetch_add(1);
            std::lock_guard lock(seen_mutex);
            for (const auto& key : {"lang", "note"}) {
                try {
                    seen.push_back(call.text(key));
                } catch (const std::logic_error&) {
                }
            }
            try {
                for (const auto& text : call.texts("args")) seen.push_back(text);
            } catch (const std::logic_error&) {
            }
            return Json("ran");
        };
    }

    std::vector<CommandSpec> table() {
        return {
            {"open_wiki", Kind::Sync, {{"lang", ArgType::Text}}, recording()},
            {"collect_report", Kind::Sync, {{"note", ArgType::Text}}, recording()},
            {"launch_and_watch", Kind::Async, {{"args", ArgType::TextList}}, recording()},
            {"launch_game", Kind::Sync, {{"args", ArgType::TextList}}, recording()},
            {"two_args",
             Kind::Sync,
             {{"lang", ArgType::Text}, {"note", ArgType::Text}},
             recording()},
        };
    }
};

TEST_F(ProbeDispatch, BadArgumentIsAnsweredWithItsReasonAndTheBodyNeverRuns) {
    struct Case {
        std::string command;
        Json args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"open_wiki", Json::object(),
         "invalid args `lang` for command `open_wiki`: command open_wiki missing required key "
         "lang"},
        {"open_wiki",
         {{"Lang", "tr"}},
         "invalid args `lang` for command `open_wiki`: command open_wiki missing required key "
         "lang"},
        {"open_wiki", Json::array({"tr"}),
         "invalid args `lang` for command `open_wiki`: command open_wiki missing required key "
         "lang"},
        {"open_wiki",
         {{"lang", nullptr}},
         "invalid args `lang` for command `open_wiki`: invalid type: null, expected a string"},
        {"collect_report",
         {{"note", 5}},
         "invalid args `note` for command `collect_report`: invalid type: integer `5`, expected a "
         "string"},
        {"collect_report",
         {{"note", -3}},
         "invalid args `note` for command `collect_report`: invalid type: integer `-3`, expected "
         "a string"},
        {"collect_report",
         {{"note", 1.5}},
         "invalid args `note` for command `collect_report`: invalid type: floating point `1.5`, "
         "expected a string"},
        {"collect_report",
         {{"note", true}},
         "invalid args `note` for command `collect_report`: invalid type: boolean `true`, expected "
         "a string"},
        {"collect_report",
         {{"note", Json::array({"a"})}},
         "invalid args `note` for command `collect_report`: invalid type: sequence, expected a "
         "string"},
        {"collect_report",
         {{"note", Json::object()}},
         "invalid args `note` for command `collect_report`: invalid type: map, expected a string"},
        {"launch_and_watch", Json::object(),
         "invalid args `args` for command `launch_and_watch`: command launch_and_watch missing "
         "required key args"},
        {"launch_and_watch",
         {{"args", "-windowed"}},
         "invalid args `args` for command `launch_and_watch`: invalid type: string \"-windowed\", "
         "expected a sequence"},
        {"launch_game",
         {{"args", Json::array({"-a", 5})}},
         "invalid args `args` for command `launch_game`: invalid type: integer `5`, expected a "
         "string"},
        {"two_args",
         {{"note", 1}},
         "invalid args `lang` for command `two_args`: command two_args missing required key lang"},
    };
    auto probes = table();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args.dump());
        Answers answers;
        EXPECT_TRUE(lib::dispatch_command(probes, state, c.command, c.args, answers.responder()));
        ASSERT_EQ(answers.count(), 1u);  // refused before any task starts
        EXPECT_EQ(answers.wait(), Answer(std::unexpected(c.error)));
    }
    EXPECT_EQ(runs.load(), 0);
}

TEST_F(ProbeDispatch, DecodedArgumentsReachTheBodyAndOtherKeysAreIgnored) {
    auto probes = table();
    struct Case {
        std::string command;
        Json args;
        std::vector<std::string> seen;
    };
    const std::vector<Case> cases = {
        {"open_wiki", {{"lang", "tr"}, {"extra", 1}}, {"tr"}},
        {"collect_report", {{"note", ""}}, {""}},
        {"launch_game", {{"args", Json::array({"-a", "b c"})}}, {"-a", "b c"}},
        {"launch_game", {{"args", Json::array()}}, {}},
        {"two_args", {{"note", "n"}, {"lang", "l"}}, {"l", "n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args.dump());
        seen.clear();
        Answers answers;
        EXPECT_TRUE(lib::dispatch_command(probes, state, c.command, c.args, answers.responder()));
        EXPECT_EQ(answers.wait(), Answer(Json("ran")));
        EXPECT_EQ(seen, c.seen);
    }
}

TEST_F(Dispatch, SyncCommandAnswersOnTheCallingThreadBeforeReturning) {
    std::vector<CommandSpec> probes = {
        {"get_status", Kind::Sync, {}, [](Call&) -> Answer { return Json("now"); }}};
    Answers answers;
    EXPECT_TRUE(
        lib::dispatch_command(probes, state, "get_status", Json::object(), answers.responder()));
    ASSERT_EQ(answers.count(), 1u);
    EXPECT_EQ(answers.thread(), std::this_thread::get_id());
}

TEST_F(Dispatch, AsyncCommandReturnsAtOnceAndAnswersFromAWorker) {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::vector<CommandSpec> probes = {
        {"check_for_update", Kind::Async, {}, [released](Call&) -> Answer {
             released.wait();
             return Json("checked");
         }}};
    Answers answers;
    EXPECT_TRUE(lib::dispatch_command(probes, state, "check_for_update", Json::object(),
                                      answers.responder()));
    EXPECT_EQ(answers.count(), 0u);  // the body is still held
    release.set_value();
    EXPECT_EQ(answers.wait(), Answer(Json("checked")));
    EXPECT_NE(answers.thread(), std::this_thread::get_id());
}

TEST_F(Dispatch, SecondCallOfARunningAsyncCommandStartsASecondTask) {
    std::latch both_running(2);
    std::vector<CommandSpec> probes = {
        {"install_update", Kind::Async, {}, [&both_running](Call& call) -> Answer {
             both_running.count_down();
             const auto until = std::chrono::steady_clock::now() + kDeadline;
             while (!both_running.try_wait()) {
                 if (std::chrono::steady_clock::now() > until) {
                     return std::unexpected(std::string("ran alone"));
                 }
                 std::this_thread::yield();
             }
             // Tasks get the process's one flag, not a copy.
             call.cancel().value.store(false);
             return Json("installed");
         }}};
    Answers first;
    Answers second;
    state.cancel->value.store(true);
    EXPECT_TRUE(
        lib::dispatch_command(probes, state, "install_update", Json::object(), first.responder()));
    EXPECT_TRUE(
        lib::dispatch_command(probes, state, "install_update", Json::object(), second.responder()));
    EXPECT_EQ(first.wait(), Answer(Json("installed")));
    EXPECT_EQ(second.wait(), Answer(Json("installed")));
    EXPECT_FALSE(state.cancel->value.load());
}

TEST_F(Dispatch, BodyErrorIsTheAnswerUnchangedAndAThrowStillAnswers) {
    std::vector<CommandSpec> probes = {
        {"launch_game",
         Kind::Sync,
         {},
         [](Call&) -> Answer { return std::unexpected(std::string("game executable not found")); }},
        {"collect_report",
         Kind::Sync,
         {},
         [](Call&) -> Answer { throw std::runtime_error("disk full"); }},
        {"server_status",
         Kind::Async,
         {},
         [](Call&) -> Answer { throw std::runtime_error("resolver broke"); }},
    };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"launch_game", "game executable not found"},
        {"collect_report", "disk full"},
        {"server_status", "resolver broke"},
    };
    for (const auto& [name, error] : cases) {
        SCOPED_TRACE(name);
        Answers answers;
        EXPECT_TRUE(
            lib::dispatch_command(probes, state, name, Json::object(), answers.responder()));
        EXPECT_EQ(answers.wait(), Answer(std::unexpected(error)));
        EXPECT_EQ(answers.count(), 1u);
    }
}

// The status and path commands read the environment and the install root's state files.
class StatusCommands : public Dispatch {
protected:
    void SetUp() override {
        for (const char* name : kVariables) env_.unset(name);
        dir_ = std::filesystem::temp_directory_path() /
               ("zorvane-dispatch-" + std::to_string(getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        root_ = dir_ / "root";
        env_.set("VASK_INSTALL_ROOT", root_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    void write(const std::filesystem::path& relative, const std::string& text) {
        auto path = root_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    Answer call(std::string_view name) {
        Answers answers;
        EXPECT_TRUE(lib::dispatch_command(state, name, Json::object(), answers.responder()));
        EXPECT_EQ(answers.count(), 1u);  // all four are sync
        return answers.wait();
    }

    static constexpr const char* kVariables[] = {"VASK_INSTALL_ROOT", "VASK_RELEASE_BASE",
                                                 "VASK_RELEASE_CHANNEL", "VASK_CHANNEL_LABEL"};
    test_support::ScopedEnv env_;
    std::filesystem::path dir_;
    std::filesystem::path root_;
};

constexpr const char* kExe = "Zorvane.app/Contents/MacOS/Zorvane";

TEST_F(StatusCommands, StatusFollowsTheInstalledVersionAndTheExecutable) {
    const Json none = nullptr;
    const Json missing =
        "Game files are missing or were moved. Reinstalling restores only what "
        "is gone.";
    struct Case {
        std::string name;
        std::optional<std::string> installed_json;
        std::optional<std::string> exe_dir;
        std::string state;
        Json version;
        Json detail;
    };
    const std::vector<Case> cases = {
        {"fresh machine", std::nullopt, std::nullopt, "install", none, none},
        {"executable under game", R"({"gameVersion":"1.2.3"})", "game", "ready", "1.2.3", none},
        {"executable under content", R"({"gameVersion":"1.2.3"})", "content", "ready", "1.2.3",
         none},
        {"executable gone", R"({"gameVersion":"1.2.3"})", std::nullopt, "install", "1.2.3",
         missing},
        {"version not a text", R"({"gameVersion":123})", "game", "install", none, none},
        {"state file corrupt", R"({"gameVersion":)", "game", "install", none, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root_);
        if (c.installed_json) write("installed.json", *c.installed_json);
        if (c.exe_dir) write(std::filesystem::path(*c.exe_dir) / kExe, "#!/bin/sh\n");
        const Json expected = {{"state", c.state},
                               {"installedVersion", c.version},
                               {"targetVersion", none},
                               {"progress", none},
                               {"detail", c.detail}};
        EXPECT_EQ(call("get_status"), Answer(expected));
    }
}

TEST_F(StatusCommands, InstalledBuildIsNullUntilAVersionIsRecorded) {
    EXPECT_EQ(call("installed_build"), Answer(Json(nullptr)));
    write("installed.json", R"({"gameVersion":123,"buildNumber":7})");
    EXPECT_EQ(call("installed_build"), Answer(Json(nullptr)));
    write("installed.json", R"({"gameVersion":"1.2.3","buildNumber":42,"commitSha":"abc1234"})");
    EXPECT_EQ(call("installed_build"),
              Answer(Json({{"version", "1.2.3"}, {"buildNumber", 42}, {"commit", "abc1234"}})));
    write("installed.json", R"({"gameVersion":"1.2.4"})");
    EXPECT_EQ(call("installed_build"),
              Answer(Json({{"version", "1.2.4"}, {"buildNumber", nullptr}, {"commit", nullptr}})));
}

TEST_F(StatusCommands, InstallPathsAreTheRootAndItsTwoFoldersUnchecked) {
    const std::vector<std::pair<std::string, Json>> cases = {
        {"/tmp/z",
         {{"contentRoot", "/tmp/z/content"},
          {"gameRoot", "/tmp/z/game"},
          {"installRoot", "/tmp/z"}}},
        {"", {{"contentRoot", "content"}, {"gameRoot", "game"}, {"installRoot", ""}}},
        {std::string("/tmp/z\xff"),
         {{"contentRoot", "/tmp/z\uFFFD/content"},
          {"gameRoot", "/tmp/z\uFFFD/game"},
          {"installRoot", "/tmp/z\uFFFD"}}},
    };
    for (const auto& [root, expected] : cases) {
        SCOPED_TRACE(root);
        setenv("VASK_INSTALL_ROOT", root.c_str(), 1);
        const Answer answer = call("install_paths");
        EXPECT_EQ(answer, Answer(expected));
        if (answer) {
            EXPECT_EQ(answer->dump().find("\"contentRoot\""), 1u);  // keys sorted
        }
    }
    setenv("VASK_INSTALL_ROOT", root_.c_str(), 1);
    EXPECT_TRUE(call("install_paths"));
    EXPECT_FALSE(std::filesystem::exists(root_));
}

TEST_F(StatusCommands, ChannelLabelComesFromTheReleaseSettings) {
    struct Case {
        std::optional<std::string> channel;
        std::optional<std::string> label;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, "BETA"},
        {"rc", std::nullopt, "RC"},
        {"rc", "  Nightly ", "Nightly"},
        {"alpha", "   ", "BETA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        for (const auto& [name, value] : {std::pair{"VASK_RELEASE_CHANNEL", c.channel},
                                          std::pair{"VASK_CHANNEL_LABEL", c.label}}) {
            if (value) {
                setenv(name, value->c_str(), 1);
            } else {
                unsetenv(name);
            }
        }
        EXPECT_EQ(call("channel_label"), Answer(Json(c.expected)));
    }
}

}  // namespace
