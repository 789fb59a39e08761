// The launcher's real window under X: the test build of the launcher loads the embedded page,
// runs its window probe from inside the page (bridge calls, an inline script under the policy),
// logs what it saw, keeps a screenshot and closes the window.

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "window/process.hpp"

namespace {

using namespace launcher_test;
using Json = nlohmann::ordered_json;

const fs::path kLauncher = fs::path(ZORVANE_BINARY_DIR) / "tests" / "zorvane-launcher-test";
const fs::path kScreenshot = fs::path(ZORVANE_BINARY_DIR) / "artifacts" / "window.png";

struct LauncherRun {
    std::optional<int> status;
    std::string log;
    Json report;                // of the last run
    std::vector<Json> reports;  // one for each start of the process
    bool socket_left = true;
    std::string out, err;
    std::string why_not;  // why the launcher was not run; empty when it was
};

class LauncherWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        run_ = new LauncherRun;
        run_->why_not = why_not_runnable(kLauncher);
        if (!run_->why_not.empty()) return;
        TempDir home("window_test");
        Display display;
        run_->why_not = display.why_none();
        if (display.name().empty()) return;
        fs::create_directories(kScreenshot.parent_path());
        fs::remove(kScreenshot);
        fs::path socket = home.path() / "si.sock";
        Process launcher(kLauncher.string(), {},
                         {{"DISPLAY", display.name()},
                          {"HOME", home.path().string()},
                          {"XDG_STATE_HOME", (home.path() / "state").string()},
                          {"XDG_DATA_HOME", (home.path() / "data").string()},
                          {"XDG_CACHE_HOME", (home.path() / "cache").string()},
                          {"ZORVANE_TEST_SINGLE_INSTANCE_SOCKET", socket.string()},
                          {"ZORVANE_TEST_PROBE", kScreenshot.string()},
                          {"ZORVANE_TEST_RESTART_MARKER", (home.path() / "restarted").string()}},
                         home.path() / "launcher");
        run_->status = launcher.wait(90s);
        run_->out = launcher.out();
        run_->err = launcher.err();
        run_->log =
            read_file(home.path() / "state" / "com.zorvane.launcher.ui" / "logs" / "Zorvane.log");
        run_->socket_left = fs::exists(fs::symlink_status(socket));
        static const std::regex probe(R"(\]\[zorvane\]\[INFO\] window probe: (.*)\n)");
        for (std::sregex_iterator it(run_->log.begin(), run_->log.end(), probe), end; it != end;
             ++it) {
            run_->reports.push_back(Json::parse((*it)[1].str(), nullptr, false));
        }
        if (!run_->reports.empty()) run_->report = run_->reports.back();
    }
    static void TearDownTestSuite() { delete run_; }

    void SetUp() override {
        WINDOW_TEST_NEEDS(run_->why_not);
        ASSERT_TRUE(run_->status.has_value()) << "the launcher did not end\n" << run_->err;
        ASSERT_TRUE(run_->report.is_object()) << "no probe line in the log:\n"
                                              << run_->log << run_->out << run_->err;
    }

    const Json& page() const { return run_->report["page"]; }

    static LauncherRun* run_;
};

LauncherRun* LauncherWindow::run_ = nullptr;

// The name an image was built from ("vask" of ".../assets/vask-CSV1v5DD.jpg"), or "".
std::string image_name(const std::string& src) {
    std::smatch name;
    if (!std::regex_search(src, name, std::regex(R"(/assets/([a-z-]+)-[A-Za-z0-9_-]{8}\.)"))) {
        return "";
    }
    return name[1].str();
}

struct JpegFrame {
    int marker;  // 0xC0 baseline, 0xC2 progressive, ...
    int width, height;
};

// The frame header of a JPEG file: the first start-of-frame segment before the first scan.
std::optional<JpegFrame> jpeg_frame(std::string_view data) {
    auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(data[at]); };
    if (data.size() < 2 || byte(0) != 0xFF || byte(1) != 0xD8) return std::nullopt;
    for (std::size_t at = 2; at + 4 <= data.size() && byte(at) == 0xFF;) {
        const int marker = byte(at + 1);
        if (marker == 0xDA) break;
        // C4, C8 and CC share the range but are tables and a reserved code, not frames.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
            marker != 0xCC) {
            if (at + 9 > data.size()) break;
            return JpegFrame{marker, byte(at + 7) << 8 | byte(at + 8),
                             byte(at + 5) << 8 | byte(at + 6)};
        }
        at += 2 + (byte(at + 2) << 8 | byte(at + 3));
    }
    return std::nullopt;
}

TEST_F(LauncherWindow, PageLoadsFromTheEmbeddedAssetsOnOurOrigin) {
    EXPECT_EQ(page()["href"], "zorvane://app/index.html");
    std::string index = read_file(fs::path(ZORVANE_EMBEDDED_DIR) / "index.html");
    std::smatch title;
    ASSERT_TRUE(std::regex_search(index, title, std::regex("<title>([^<]*)</title>")));
    EXPECT_EQ(page()["title"], title[1].str());
    ASSERT_FALSE(page()["scripts"].empty());
    for (const auto& src : page()["scripts"]) {
        EXPECT_TRUE(src.get<std::string>().starts_with("zorvane://app/")) << src;
    }
}

TEST_F(LauncherWindow, PageCallsLauncherVersionOverTheBridge) {
    EXPECT_EQ(page()["bridge"], "object");
    EXPECT_EQ(page()["launcher_version"], Json({{"ok", "0.6.5"}}));
    EXPECT_EQ(page()["unknown"], Json({{"err", "Command no_such_command not found"}}));
    EXPECT_EQ(page()["is_minimized"], Json({{"ok", false}}));
    EXPECT_TRUE(page()["listen"]["ok"].is_number_integer()) << page()["listen"];
    EXPECT_EQ(page()["replaced"], true) << "the page could replace the bridge object";
}

TEST_F(LauncherWindow, EventFromWorkerThreadReachesThePagesListener) {
    EXPECT_EQ(page()["test_emit"], Json({{"ok", nullptr}}));
    EXPECT_EQ(page()["events"], Json::array({{{"n", 1}, {"text", "\u2028</script>"}}}));
}

TEST_F(LauncherWindow, RestartRunsTheLauncherAgainAndItTakesTheSocketOver) {
    // The probe restarts the first run once, by exec; the second run must come up as the first
    // launcher again (not hand over to what the first left behind) and write its own probe line.
    ASSERT_EQ(run_->reports.size(), 2u) << run_->log;
    EXPECT_EQ(run_->reports[0]["page"]["launcher_version"], Json({{"ok", "0.6.5"}}));
}

TEST_F(LauncherWindow, ShellCommandOutsideTheAccessTableIsRefused) {
    EXPECT_EQ(page()["set_title"],
              Json({{"err", "command shell:window.set_title is not allowed"}}));
    EXPECT_EQ(run_->report["window"]["title"], "Zorvane");
}

TEST_F(LauncherWindow, NavigationAwayAndNewWindowsAreRefused) {
    EXPECT_EQ(page()["window_open"], true);
    EXPECT_EQ(page()["after_navigation"], "zorvane://app/index.html");
    EXPECT_NE(
        run_->log.find("][shell][WARN] refused a navigation to https://example.invalid/away\n"),
        std::string::npos)
        << run_->log;
}

TEST_F(LauncherWindow, FinishedScreenHasItsSixFacesAndThreeImagesWithoutAPolicyRefusal) {
    EXPECT_EQ(page()["faces"],
              Json::array({"Saira-Regular", "Saira-Medium", "Saira-SemiBold", "Saira-Bold",
                           "IBMPlexMono-Regular", "IBMPlexMono-Medium"}));
    // The background and the logo on the screen, the emblem as the page icon.
    std::vector<std::string> names;
    for (const auto& image : page()["images"]) {
        std::string src = image["src"].get<std::string>();
        EXPECT_TRUE(src.starts_with("zorvane://app/assets/")) << src;
        EXPECT_GT(image["width"].get<int>(), 0) << src;
        if (std::string name = image_name(src); !name.empty()) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"vask", "zorvane-emblem", "zorvane-logo"}))
        << page()["images"];
    EXPECT_EQ(page()["page_violations"], Json::array());
}

TEST_F(LauncherWindow, ImagesDecodeAtTheirDrawnSizesAndTheArtIsAProgressiveJpeg) {
    // The art is shipped at the size it is drawn, so that a window at a display scale of 2
    // (2000 x 1240 device pixels) still scales it down instead of blurring it up.
    const std::map<std::string, std::pair<int, int>> sizes{
        {"vask", {2560, 1440}}, {"zorvane-emblem", {391, 413}}, {"zorvane-logo", {1576, 354}}};
    for (const auto& image : page()["images"]) {
        const std::string src = image["src"].get<std::string>();
        auto size = sizes.find(image_name(src));
        ASSERT_NE(size, sizes.end()) << src;
        EXPECT_EQ(std::pair(image["width"].get<int>(), image["height"].get<int>()), size->second)
            << src;
    }

    std::optional<std::string> art;
    for (const auto& entry : fs::directory_iterator(fs::path(ZORVANE_EMBEDDED_DIR) / "assets")) {
        const std::string file = entry.path().filename().string();
        if (file.starts_with("vask-") && file.ends_with(".jpg")) art = read_file(entry.path());
    }
    ASSERT_TRUE(art.has_value()) << "no vask-*.jpg in " << ZORVANE_EMBEDDED_DIR;
    auto frame = jpeg_frame(*art);
    ASSERT_TRUE(frame.has_value()) << "the art has no frame header";
    EXPECT_EQ(frame->marker, 0xC2) << "the art is not a progressive JPEG";
    EXPECT_EQ(std::pair(frame->width, frame->height), std::pair(2560, 1440));
}

TEST_F(LauncherWindow, InlineScriptDoesNotRunUnderThePolicy) {
    EXPECT_EQ(page()["inline_ran"], false);
    ASSERT_FALSE(page()["violations"].empty());
    EXPECT_TRUE(page()["violations"][0].get<std::string>().starts_with("script-src"))
        << page()["violations"];
}

TEST_F(LauncherWindow, TabWithASheetOpenStaysInsideItAndEscapeGivesFocusBack) {
    // Key presses sent through GTK, as the keyboard's: the web view's own Tab handling must not
    // take focus out of the open sheet (to the screen behind or out of the view).
    const Json& keys = page()["keys"];
    ASSERT_TRUE(keys["title"].is_string()) << keys;
    const std::string title = keys["title"].get<std::string>();
    EXPECT_EQ(keys["opened"]["dialog"], title);
    EXPECT_EQ(keys["opened"]["name"], "dialog");
    ASSERT_EQ(keys["walk"].size(), 16u) << keys;
    EXPECT_EQ(keys["walk"][0]["name"], "BACK, " + title)
        << "the first Tab reaches the close control";
    std::vector<std::string> names;
    for (const auto& step : keys["walk"]) {
        EXPECT_EQ(step["dialog"], title) << keys;
        names.push_back(step["name"].get<std::string>());
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    EXPECT_GE(names.size(), 3u) << "Tab went round the sheet's controls: " << keys;
    EXPECT_EQ(keys["back"]["open"], false) << keys;
    EXPECT_EQ(keys["back"]["focus"], keys["tool"]) << keys;
}

TEST_F(LauncherWindow, TabOnTheScreenGoesRoundItsControlsWithNoStopWhereNothingIsFocused) {
    // The web view's own Tab handling would hand focus out of the page after the last control.
    const Json& walk = page()["keys"]["screen"];
    ASSERT_EQ(walk.size(), 12u) << page()["keys"];
    std::vector<std::string> names;
    for (const auto& step : walk) names.push_back(step.get<std::string>());
    EXPECT_EQ(std::count(names.begin(), names.end(), ""), 0) << walk;
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    EXPECT_GE(names.size(), 4u) << "Tab went round the screen's controls: " << walk;
    EXPECT_LT(names.size(), walk.size()) << "and came round again: " << walk;
}

TEST_F(LauncherWindow, LockupWordsAreDrawnButAreNoTextOfTheDocument) {
    EXPECT_EQ(page()["lockup_text"], Json::array()) << page()["text"];
    const Json& drawn = page()["lockup_drawn"];
    ASSERT_EQ(drawn.size(), 3u) << drawn;
    EXPECT_EQ(drawn[0], "\"A TESSMARK STUDIOS GAME\"") << drawn;
    EXPECT_EQ(drawn[2], "\"The Vask is open. The galaxy is contested.\"") << drawn;
}

TEST_F(LauncherWindow, WindowIsFixedAt1000By620WithDecorations) {
    EXPECT_EQ(run_->report["window"]["view"], Json::array({1000, 620}));
    EXPECT_EQ(page()["inner"], Json::array({1000, 620}));
    EXPECT_EQ(run_->report["window"]["resizable"], false);
    EXPECT_EQ(run_->report["window"]["decorated"], true);
}

TEST_F(LauncherWindow, ClosingTheWindowEndsWithStatusZeroAndRemovesTheSocket) {
    EXPECT_EQ(run_->status, 0) << run_->err;
    EXPECT_FALSE(run_->socket_left);
}

TEST_F(LauncherWindow, ScreenshotIsKeptUnderTheBuildFolder) {
    EXPECT_EQ(run_->report["snapshot"], kScreenshot.string());
    EXPECT_EQ(read_file(kScreenshot).substr(0, 8), "\x89PNG\r\n\x1a\n");
}

}  // namespace
