// docs/architecture.md maps each behaviour to the file and the function that decide it. A map
// that names a file that was moved, or a function that was renamed, sends a newcomer nowhere:
// this reads the map's table and names every row that points at nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kSource = ZORVANE_SOURCE_DIR;

std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text as a pattern that matches it literally.
std::string escaped(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// A row's cells without their outer bars: what a person sees, the files, the functions.
std::vector<std::string> cells_of(const std::string& row) {
    std::vector<std::string> cells;
    std::istringstream in(row.substr(1));
    for (std::string cell; std::getline(in, cell, '|');) cells.push_back(cell);
    return cells;
}

// What is wrong with one row of the table: files named in it (backticked or not) that do not
// exist, no file in its file cell, and backticked names of its function cell that none of its
// files holds as a word. A qualified name is looked up by its last part ("Run::plan_tree",
// "LauncherController.idleCheck").
std::vector<std::string> faults_of(const std::string& row, const fs::path& root) {
    static const std::regex path(R"((?:ui|src|shell|platform|tools|tests|bench|docs)/[\w./@-]*\w)");
    static const std::regex quoted("`([^`]+)`");
    const std::vector<std::string> cells = cells_of(row);
    if (cells.size() != 3) return {"not three cells"};
    std::vector<std::string> faults;
    std::set<std::string> files;
    for (const std::string* cell : {&cells[1], &cells[2]}) {
        for (std::sregex_iterator it(cell->begin(), cell->end(), path), end; it != end; ++it) {
            files.insert(it->str());
        }
    }
    if (!std::regex_search(cells[1], path)) faults.push_back("no file");
    std::string texts;
    for (const auto& file : files) {
        if (!fs::is_regular_file(root / file)) faults.push_back("no file " + file);
        texts += read(root / file);
    }
    for (std::sregex_iterator it(cells[2].begin(), cells[2].end(), quoted), end; it != end; ++it) {
        const std::string name = (*it)[1].str();
        if (std::regex_match(name, path)) continue;
        const std::string last = name.substr(name.find_last_of(":.") + 1);
        const std::regex word("(^|[^\\w-])" + escaped(last) + "($|[^\\w-])");
        if (!std::regex_search(texts, word)) faults.push_back("no " + name);
    }
    return faults;
}

// The rows of the map's table, but its head, its rule and the section rows ("| **Playing** |").
std::vector<std::string> rows_of(const std::string& map) {
    std::vector<std::string> rows;
    std::istringstream lines(map);
    bool in_table = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("## ")) in_table = line == "## Where each behaviour is decided";
        if (in_table && line.starts_with("| ") && !line.starts_with("| **") &&
            !line.starts_with("| What a person sees")) {
            rows.push_back(line);
        }
    }
    return rows;
}

TEST(ArchitectureMap, EveryRowNamesAFileAndAFunctionThatExist) {
    const std::vector<std::string> rows = rows_of(read(kSource / "docs/architecture.md"));
    ASSERT_FALSE(rows.empty()) << "the map's table was not found";
    std::string found;
    for (const auto& row : rows) {
        for (const auto& fault : faults_of(row, kSource)) found += fault + ": " + row + "\n";
    }
    EXPECT_EQ(found, "");
}

TEST(ArchitectureMap, TheRowCheckSeesWhatItShould) {
    struct Case {
        const char* row;
        std::vector<std::string> faults;
    };
    // Rows over other test files: this file holds each case's names in its own text.
    const std::vector<Case> cases = {
        {"| Found | `tests/unit/layers_test.cpp` | `includes_below`, `Layers.NoSuchRule` |",
         {"no Layers.NoSuchRule"}},
        {"| Qualified | `tests/unit/layers_test.cpp` | `layers::core_rule` (and `shell_rule`) |",
         {}},
        {"| In a file the text names | `tests/unit/text_test.cpp` | `module_order_rule`, in "
         "tests/unit/layers_test.cpp |",
         {}},
        {"| Moved | `src/nowhere.cpp` | `main` |", {"no file src/nowhere.cpp", "no main"}},
        {"| No file | `update::check` | `update::check` |", {"no file", "no update::check"}},
        {"| Part of a word | `tests/unit/layers_test.cpp` | `includ` |", {"no includ"}},
        {"| Two cells | `tests/unit/layers_test.cpp` |", {"not three cells"}},
    };
    for (const auto& c : cases) EXPECT_EQ(faults_of(c.row, kSource), c.faults) << c.row;
}

}  // namespace
