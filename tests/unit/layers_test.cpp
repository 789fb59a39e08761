// The layers point one way: the window host above the command layer above the core above the
// platform wrappers. This reads the #include lines of the product's sources and names every one
// that points up.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Every path is resolved from this root, and reported files are made relative to it, as in
// "src/lib/run.cpp".
const fs::path kSource = ZORVANE_SOURCE_DIR;

struct Include {
    // The form each rule compares against, such as "src/cmd_main.cpp".
    std::string file;  // relative to the source tree
    // Counted from 1.
    int line = 0;
    std::string target;  // what is included, without the quotes or brackets
    // True for <...>; the rules treat angled includes as system or library headers.
    bool angled = false;
};

// Walks the folder recursively and reads only .cpp, .hpp and .h files. The pattern accepts spaces
// before and after '#', and capture 1 holds the opening bracket or quote.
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

// Matches GTK, GDK, WebKit and JavaScriptCore headers by prefix, whether they are written with
// quotes or brackets.
bool windowing(const Include& include) {
    for (std::string_view prefix :
         {"gtk/", "gdk/", "webkit2/", "webkit/", "jsc/", "JavaScriptCore/"}) {
        if (starts_with(include.target, prefix)) return true;
    }
    return false;
}

// Why the include points up, or nothing when it is allowed.
using Rule = std::optional<std::string> (*)(const Include&);

// Angled includes are allowed. A quoted one must start with "platform/", so "build_settings.hpp"
// is refused.
std::optional<std::string> platform_rule(const Include& include) {
    if (!include.angled && !starts_with(include.target, "platform/")) {
        return "platform/ includes only platform/";
    }
    return std::nullopt;
}

// Any quoted shell/ include or windowing include is refused except in the two entry points. Other
// quoted includes are left to module_order_rule.
std::optional<std::string> core_rule(const Include& include) {
    const bool shell = !include.angled && starts_with(include.target, "shell/");
    const bool entry_point =
        include.file == "src/lib/run.cpp" || include.file == "src/cmd_main.cpp";
    if ((shell || windowing(include)) && !entry_point) {
        return "only the entry points src/lib/run.cpp and src/cmd_main.cpp include the shell";
    }
    return std::nullopt;
}

// Besides the one seam header, the shell may include its own files and the platform.
std::optional<std::string> shell_rule(const Include& include) {
    if (include.angled) return std::nullopt;
    if (starts_with(include.target, "shell/") || starts_with(include.target, "platform/") ||
        include.target == "src/lib/app.hpp") {
        return std::nullopt;
    }
    return "shell/ includes of the launcher only the command layer's seam src/lib/app.hpp";
}

// The core's modules from the bottom up; a module includes those of its own layer and below. An
// entry is a path below src/ without its extension, or a folder (ending in "/").
const std::vector<std::vector<std::string_view>> kCoreOrder = {
    {"manifest"},
    {"config"},
    {"game/locations"},
    {"install/"},
    {"game/launch", "game/rollback", "game/watch"},
    {"net"},
    {"update/"},
    {"notes/", "report/", "links/"},
    {"lib/"},
    {"main", "cmd_main"},
};

// The layer of a path below src/, or nothing when the order does not name it.
std::optional<std::size_t> core_layer(std::string_view path) {
    // "game/locations.cpp" becomes "game/locations"; a path with no '.' is kept whole. A folder
    // entry matches by prefix, so "install/hash" lands in layer 3. The first match counting from
    // layer 0 wins.
    const std::string_view stem = path.substr(0, path.rfind('.'));
    for (std::size_t layer = 0; layer < kCoreOrder.size(); ++layer) {
        for (std::string_view name : kCoreOrder[layer]) {
            if (name.ends_with('/') ? stem.starts_with(name) : stem == name) return layer;
        }
    }
    return std::nullopt;
}

// Layers run from 0 (manifest) to 9 (main, cmd_main). A file's includes may point to its own layer
// or lower, so game/watch (4) may include install/tree (3), and net (5) may not include
// update/check (6).
std::optional<std::string> module_order_rule(const Include& include) {
    std::string_view file = include.file;
    // Called only for files gathered below src/, so this prefix is always there.
    file.remove_prefix(std::string_view("src/").size());
    const std::optional<std::size_t> from = core_layer(file);
    // Checked before angled includes are let through, so an unlisted file is refused on its very
    // first include, whatever that include is.
    if (!from) return "every file of the core belongs to a layer of the module order";
    if (include.angled || starts_with(include.target, "platform/") ||
        starts_with(include.target, "shell/")) {
        return std::nullopt;
    }
    std::string_view target = include.target;
    // Targets may be written with or without "src/"; both forms land in the same layer.
    if (target.starts_with("src/")) target.remove_prefix(std::string_view("src/").size());
    // What the order does not name is no module of the core (the generated build settings).
    const std::optional<std::size_t> to = core_layer(target);
    // Including a module of the same layer is allowed; only a higher layer is refused.
    if (to && *to > *from) {
        return std::string(target) + " sits above " + std::string(file) +
               " in the core's module order";
    }
    return std::nullopt;
}

TEST(Layers, NoIncludePointsUp) {
    // src/ is checked by two rules, once for the shell and once for the module order.
    const std::vector<std::pair<std::string, Rule>> folders = {{"platform", platform_rule},
                                                               {"src", core_rule},
                                                               {"src", module_order_rule},
                                                               {"shell", shell_rule}};
    for (const auto& [folder, rule] : folders) {
        const auto found = includes_below(folder);
        // An empty result means the walk found nothing, for example because the root is wrong, and
        // that would otherwise let the test pass with nothing checked.
        EXPECT_FALSE(found.empty()) << folder;
        for (const auto& include : found) {
            if (auto why = rule(include)) {
                // Reports each violation and continues, so a single run lists all of them.
                ADD_FAILURE() << include.file << ":" << include.line << " includes "
                              << include.target << ": " << *why;
            }
        }
    }
}

// An include on line 1 of `file`, written with quotes or with angle brackets.
Include quoted(std::string file, std::string target) {
    return {.file = std::move(file), .line = 1, .target = std::move(target)};
}
Include angled(std::string file, std::string target) {
    return {.file = std::move(file), .line = 1, .target = std::move(target), .angled = true};
}

enum class Verdict { Allowed, Refused };

// Each case pins one rule's verdict on one include, covering both its allowed and its refused
// side.
TEST(Layers, TheRulesCatchWhatPointsUp) {
    const struct {
        Rule rule;
        Include include;
        Verdict verdict;
    } cases[] = {
        {platform_rule, quoted("platform/http/http.cpp", "build_settings.hpp"), Verdict::Refused},
        {platform_rule, quoted("platform/os/os.hpp", "src/lib/app.hpp"), Verdict::Refused},
        {platform_rule, quoted("platform/os/os.hpp", "platform/util/result.hpp"), Verdict::Allowed},
        {platform_rule, angled("platform/os/os.hpp", "unistd.h"), Verdict::Allowed},
        {core_rule, quoted("src/update/run.cpp", "shell/app.hpp"), Verdict::Refused},
        {core_rule, angled("src/lib/commands.cpp", "gtk/gtk.h"), Verdict::Refused},
        {core_rule, quoted("src/lib/run.cpp", "shell/app.hpp"), Verdict::Allowed},
        {core_rule, quoted("src/cmd_main.cpp", "shell/updater.hpp"), Verdict::Allowed},
        {shell_rule, quoted("shell/app.hpp", "src/lib/dispatch.hpp"), Verdict::Refused},
        {shell_rule, quoted("shell/app.hpp", "config.hpp"), Verdict::Refused},
        {shell_rule, quoted("shell/app.hpp", "src/lib/app.hpp"), Verdict::Allowed},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.rule(c.include).has_value(), c.verdict == Verdict::Refused)
            << c.include.file << " -> " << c.include.target;
    }
}

// The cases walk up the layer order pair by pair. They also cover a "src/"-prefixed target, an
// unlisted target (build_settings.hpp), a platform include and a file missing from the order.
TEST(Layers, TheModuleOrderRefusesAnIncludeThatRunsUp) {
    const struct {
        Include include;
        Verdict verdict;
    } cases[] = {
        {quoted("src/config.hpp", "manifest.hpp"), Verdict::Allowed},
        {quoted("src/manifest.cpp", "config.hpp"), Verdict::Refused},
        {quoted("src/install/running.cpp", "game/locations.hpp"), Verdict::Allowed},
        {quoted("src/game/locations.cpp", "install/hash.hpp"), Verdict::Refused},
        {quoted("src/game/locations.hpp", "src/update/check.hpp"), Verdict::Refused},
        {quoted("src/game/watch.cpp", "install/tree.hpp"), Verdict::Allowed},
        {quoted("src/install/tree.cpp", "game/watch.hpp"), Verdict::Refused},
        {quoted("src/update/status.cpp", "net.hpp"), Verdict::Allowed},
        {quoted("src/net.cpp", "update/check.hpp"), Verdict::Refused},
        {quoted("src/notes/notes.cpp", "update/check.hpp"), Verdict::Allowed},
        {quoted("src/update/run.cpp", "notes/notes.hpp"), Verdict::Refused},
        {quoted("src/report/report.cpp", "links/links.hpp"), Verdict::Allowed},
        {quoted("src/report/report.cpp", "src/lib/app.hpp"), Verdict::Refused},
        {quoted("src/lib/commands.cpp", "update/run.hpp"), Verdict::Allowed},
        {quoted("src/lib/dispatch.hpp", "cmd_main.cpp"), Verdict::Refused},
        {quoted("src/cmd_main.cpp", "lib/dispatch.hpp"), Verdict::Allowed},
        {quoted("src/update/run.cpp", "build_settings.hpp"), Verdict::Allowed},
        {quoted("src/update/run.cpp", "platform/os/os.hpp"), Verdict::Allowed},
        {quoted("src/game/stray.cpp", "config.hpp"), Verdict::Refused},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(module_order_rule(c.include).has_value(), c.verdict == Verdict::Refused)
            << c.include.file << " -> " << c.include.target;
    }
}

}  // namespace
