// The commands that hand something to the desktop: the log folder, the wiki and the report's
// folder reach a fake "xdg-open" placed first on the search path, which records what it was given.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "src/lib/dispatch.hpp"
#include "src/links/links.hpp"
#include "support/files.hpp"
#include "support/poll.hpp"
#include "support/proc_state.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/windowless_host.hpp"
#include "support/working_folder.hpp"

namespace {

namespace fs = std::filesystem;
using lib::Answer;
using lib::Json;

// Records its process id and its arguments, one a line, and beside them what its standard input,
// output and error are, then stays as long as asked, as a real opener that hands over to a
// browser may.
constexpr const char* kFakeOpener = R"(#!/bin/sh
streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)
printf '%s\n' "$streams" > "$FAKE_OPENER_RECORD.streams"
{ echo "$$"; for a in "$@"; do printf '%s\n' "$a"; done; } > "$FAKE_OPENER_RECORD.tmp"
mv "$FAKE_OPENER_RECORD.tmp" "$FAKE_OPENER_RECORD"
exec sleep "${FAKE_OPENER_SLEEP:-0}"
)";

struct Opened {
    pid_t pid = 0;
    std::vector<std::string> args;
};

class Opener : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(dir / "bin" / "xdg-open", kFakeOpener);
        fs::permissions(dir / "bin" / "xdg-open", fs::perms(0755));
        const char* path = std::getenv("PATH");
        env.set("PATH", (dir / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"))
            .set("FAKE_OPENER_RECORD", record().string())
            .set("FAKE_OPENER_SLEEP", "0")
            .set("XDG_STATE_HOME", (dir / "state").string())
            .set("HOME", (dir / "home").string())
            .set("VASK_INSTALL_ROOT", (dir / "root").string());
    }

    // Every opener has ended and was collected by the launcher: none is left as a zombie.
    void TearDown() override {
        for (pid_t pid : started) {
            EXPECT_TRUE(test_support::eventually([pid] {
                return test_support::process_state(pid) == '?';
            })) << "opener "
                << pid << " was not collected (state " << test_support::process_state(pid) << ")";
        }
    }

    fs::path record() const { return dir / "opened"; }
    fs::path log_dir() const { return dir / "state" / "com.zorvane.launcher.ui" / "logs"; }

    Answer call(const std::string& name, const Json& args = Json::object()) {
        std::optional<Answer> answer;
        lib::handle_command(state, name, args, [&](Answer a) { answer = std::move(a); });
        EXPECT_TRUE(answer.has_value()) << name << " is synchronous";
        return answer.value_or(std::unexpected(std::string("no answer")));
    }

    // The one opener started since the last call, once it has recorded itself.
    Opened opened() {
        EXPECT_TRUE(test_support::eventually([this] { return fs::exists(record()); }))
            << "the opener was not started";
        std::ifstream in(record());
        Opened out;
        std::string line;
        if (std::getline(in, line)) out.pid = static_cast<pid_t>(std::stol(line));
        while (std::getline(in, line)) out.args.push_back(line);
        fs::remove(record());
        if (out.pid > 0) started.push_back(out.pid);
        return out;
    }

    static void write_file(const fs::path& path, const std::string& bytes) {
        test_support::write_file(path, bytes);
    }

    test_support::TempDir dir{"opener-test"};
    test_support::ScopedEnv env;
    test_support::WindowlessHost host;
    runtime::Runtime rt{{.workers = 1, .blocking_threads = 1}};
    lib::AppState state{host, rt};
    std::vector<pid_t> started;
};

TEST_F(Opener, LogFolderIsCreatedAgainAndHandedOverAsTheOneArgument) {
    ASSERT_FALSE(fs::exists(log_dir()));
    EXPECT_EQ(call("open_log_dir"), Answer(Json(log_dir().string())));
    EXPECT_TRUE(fs::is_directory(log_dir()));
    EXPECT_EQ(opened().args, std::vector<std::string>{log_dir().string()});
}

// The answer comes while the opener still runs; its exit is collected afterwards (TearDown).
TEST_F(Opener, AnswersWithoutWaitingForTheOpener) {
    env.set("FAKE_OPENER_SLEEP", "5");
    EXPECT_EQ(call("open_wiki", {{"lang", "en"}}), Answer(Json(nullptr)));
    const Opened wiki = opened();
    const char state_now = test_support::process_state(wiki.pid);
    EXPECT_NE(state_now, '?');
    EXPECT_NE(state_now, 'Z');
    // Still sleeping, so still ours and not yet collected: ending it now is safe.
    if (state_now != '?' && state_now != 'Z') ::kill(wiki.pid, SIGKILL);
}

TEST_F(Opener, WikiIsTheTurkishPageOnlyForExactlyTr) {
    const std::string site = build_settings::kWikiBase;
    const struct {
        std::string lang;
        std::string url;
    } cases[] = {
        {"tr", site + "/tr/wiki"}, {"TR", site + "/wiki"}, {"tr-TR", site + "/wiki"},
        {"en", site + "/wiki"},    {"", site + "/wiki"},   {" tr", site + "/wiki"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        EXPECT_EQ(call("open_wiki", {{"lang", c.lang}}), Answer(Json(nullptr)));
        EXPECT_EQ(opened().args, std::vector<std::string>{c.url});
    }
    EXPECT_TRUE(site.starts_with("https://"));
}

// The report is shown by opening the folder that holds it; the log folder it reads first is the
// one the log service writes to.
TEST_F(Opener, ReportIsRevealedByOpeningItsFolder) {
    write_file(log_dir() / "Zorvane.log", "[2026-01-01][00:00:00][zorvane][INFO] started\n");
    const Answer answer = call("collect_report", {{"note", "it froze"}});
    ASSERT_TRUE(answer) << answer.error();
    const fs::path file = answer->get<std::string>();
    EXPECT_EQ(file.parent_path(), dir / "root" / "reports");
    EXPECT_NE(
        test_support::read_file(file).find("(from " + (log_dir() / "Zorvane.log").string() +
                                           ")\n[2026-01-01][00:00:00][zorvane][INFO] started"),
        std::string::npos);
    EXPECT_EQ(opened().args, std::vector<std::string>{(dir / "root" / "reports").string()});
}

TEST_F(Opener, ARelativePathReachesTheOpenerAbsolute) {
    ASSERT_TRUE(links::open_path("-n"));
    EXPECT_EQ(opened().args, std::vector<std::string>{(fs::current_path() / "-n").string()});
}

TEST_F(Opener, WithoutAnOpenerTheLogFolderIsStillCreated) {
    fs::create_directories(dir / "empty");
    env.set("PATH", (dir / "empty").string());
    EXPECT_EQ(call("open_log_dir"),
              Answer(std::unexpected("could not open " + log_dir().string() +
                                     ": No such file or directory (os error 2)")));
    EXPECT_TRUE(fs::is_directory(log_dir()));
    EXPECT_EQ(call("open_wiki", {{"lang", "tr"}}),
              Answer(std::unexpected(
                  std::string("could not open the wiki: No such file or directory (os error 2)"))));
    // A report does not fail for want of an opener.
    EXPECT_TRUE(call("collect_report", {{"note", ""}}));
}

// A caller that reads the launcher's output to its end ("$(zorvane-cmd open_log_dir)") must not
// wait for the opener, nor the browser it hands over to: nothing of ours reaches it.
TEST_F(Opener, GetsDevNullForItsStandardStreams) {
    EXPECT_EQ(call("open_wiki", {{"lang", "en"}}), Answer(Json(nullptr)));
    opened();
    EXPECT_EQ(test_support::read_file(dir / "opened.streams"), "/dev/null\n/dev/null\n/dev/null\n");
}

// Empty and relative search-path entries name folders relative to wherever the launcher was
// started; an "xdg-open" planted there is never run.
TEST_F(Opener, NeverStartsAnOpenerFromTheWorkingFolder) {
    write_file(dir / "xdg-open", kFakeOpener);
    fs::permissions(dir / "xdg-open", fs::perms(0755));
    test_support::ScopedWorkingFolder inside(dir.path());
    for (const char* search_path : {"", ":", ".:bin", "bin:"}) {
        SCOPED_TRACE(search_path);
        env.set("PATH", search_path);
        EXPECT_EQ(call("open_log_dir"),
                  Answer(std::unexpected("could not open " + log_dir().string() +
                                         ": No such file or directory (os error 2)")));
    }
    EXPECT_FALSE(fs::exists(record()));
}

TEST_F(Opener, LogFolderThatCannotBeHadOpensNothing) {
    write_file(dir / "state", "a file where the state folder should be");
    EXPECT_EQ(call("open_log_dir"),
              Answer(std::unexpected("could not create " + log_dir().string() +
                                     ": Not a directory (os error 20)")));
    EXPECT_EQ(
        links::open_log_dir(std::nullopt),
        Result<fs::path>(std::unexpected("could not resolve the log directory: unknown path")));
    EXPECT_FALSE(fs::exists(record()));
}

}  // namespace
