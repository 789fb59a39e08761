// The layers point one way: the window host above the command layer above the core above the
// platform wrappers. This reads the #include lines of the product's sources and names every one
// that points up.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kSource = ZORVANE_SOURCE_DIR;

struct Include {
    std::string file;  // relative to the source tree
    int line = 0;
    std::string target;  // what is included, without the quotes or brackets
    bool angled = false;
};

std::vector<Include> includes_below(const std::string& folder) {
    static const std::regex include_line(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    std::vector<Include> out;
    for (const auto& entry : fs::recursive_directory_iterator(kSource / folder)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp" && ext != ".h")) continue;
        std::ifstream in(entry.path());
        std::string text;
        for (int number = 1; std::getline(in, text); ++number) {
            std::smatch m;
            if (!std::regex_search(text, m, include_line)) continue;
            out.push_back({fs::relative(entry.path(), kSource).string(), number, m[2].str(),
                           m[1].str() == "<"});
        }
    }
    return out;
}

bool starts_with(const std::string& text, std::string_view prefix) {
    return text.starts_with(prefix);
}

bool windowing(const Include& include) {
    for (std::string_view prefix :
         {"gtk/", "gdk/", "webkit2/", "webkit/", "jsc/", "JavaScriptCore/"}) {
        if (starts_with(include.target, prefix)) return true;
    }
    return false;
}

// Why the include points up, or nothing when it is allowed.
using Rule = std::optional<std::string> (*)(const Include&);

std::optional<std::string> platform_rule(const Include& include) {
    if (!include.angled && !starts_with(include.target, "platform/")) {
        return "platform/ includes only platform/";
    }
    return std::nullopt;
}

std::optional<std::string> core_rule(const Include& include) {
    const bool shell = !include.angled && starts_with(include.target, "shell/");
    const bool entry_point =
        include.file == "src/lib/run.cpp" || include.file == "src/cmd_main.cpp";
    if ((shell || windowing(include)) && !entry_point) {
        return "only the entry points src/lib/run.cpp and src/cmd_main.cpp include the shell";
    }
    return std::nullopt;
}

std::optional<std::string> shell_rule(const Include& include) {
    if (include.angled) return std::nullopt;
    if (starts_with(include.target, "shell/") || starts_with(include.target, "platform/") ||
        include.target == "src/lib/app.hpp") {
        return std::nullopt;
    }
    return "shell/ includes of the launcher only the command layer's seam src/lib/app.hpp";
}

TEST(Layers, no_include_points_up) {
    const std::vector<std::pair<std::string, Rule>> folders = {
        {"platform", platform_rule}, {"src", core_rule}, {"shell", shell_rule}};
    for (const auto& [folder, rule] : folders) {
        const auto found = includes_below(folder);
        EXPECT_FALSE(found.empty()) << folder;
        for (const auto& include : found) {
            if (auto why = rule(include)) {
                ADD_FAILURE() << include.file << ":" << include.line << " includes "
                              << include.target << ": " << *why;
            }
        }
    }
}

TEST(Layers, the_rules_catch_what_points_up) {
    const struct {
        Rule rule;
        Include include;
        bool refused;
    } cases[] = {
        {platform_rule, {"platform/http/http.cpp", 1, "build_settings.hpp", false}, true},
        {platform_rule, {"platform/os/os.hpp", 1, "src/lib/app.hpp", false}, true},
        {platform_rule, {"platform/os/os.hpp", 1, "platform/util/result.hpp", false}, false},
        {platform_rule, {"platform/os/os.hpp", 1, "unistd.h", true}, false},
        {core_rule, {"src/update/run.cpp", 1, "shell/app.hpp", false}, true},
        {core_rule, {"src/lib/commands.cpp", 1, "gtk/gtk.h", true}, true},
        {core_rule, {"src/lib/run.cpp", 1, "shell/app.hpp", false}, false},
        {core_rule, {"src/cmd_main.cpp", 1, "shell/updater.hpp", false}, false},
        {shell_rule, {"shell/app.hpp", 1, "src/lib/dispatch.hpp", false}, true},
        {shell_rule, {"shell/app.hpp", 1, "config.hpp", false}, true},
        {shell_rule, {"shell/app.hpp", 1, "src/lib/app.hpp", false}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.rule(c.include).has_value(), c.refused)
            << c.include.file << " -> " << c.include.target;
    }
}

}  // namespace
