// libstdc++'s std::expected is not [[nodiscard]], so a dropped Result or Status compiles without
// a word. Every function of the product that returns one says [[nodiscard]] itself; this reads
// the sources and names every declaration that does not.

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

std::vector<fs::path> product_sources() {
    std::vector<fs::path> out;
    for (const char* folder : {"src", "platform", "shell", "tools", "bench"}) {
        for (const auto& entry : fs::recursive_directory_iterator(kSource / folder)) {
            const auto ext = entry.path().extension();
            if (entry.is_regular_file() && (ext == ".cpp" || ext == ".hpp")) {
                out.push_back(entry.path());
            }
        }
    }
    return out;
}

std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Status, and every name the sources give std::expected ("using Result = std::expected<...>").
std::set<std::string> expected_aliases(const std::vector<fs::path>& files) {
    static const std::regex alias(R"(\busing\s+(\w+)\s*=\s*std::expected<)");
    std::set<std::string> out = {"Status"};
    for (const auto& file : files) {
        const std::string text = read(file);
        for (std::sregex_iterator it(text.begin(), text.end(), alias), end; it != end; ++it) {
            out.insert((*it)[1].str());
        }
    }
    return out;
}

// A line that declares or defines a function returning std::expected or one of the aliases.
std::regex declaration_of(const std::set<std::string>& aliases) {
    std::string names;
    for (const auto& name : aliases) {
        if (name == "Status") continue;
        if (!names.empty()) names += '|';
        names += name;
    }
    return std::regex(R"(^\s*(?:(?:static|inline|virtual|constexpr)\s+)*)"
                      R"((?:std::expected<|(?:\w+::)*(?:)" +
                      names + R"()<|(?:\w+::)*Status\b).*?[>\s&*]\s*(?:\w+::)*~?\w+\()");
}

// The lines of the text that return an expected value without [[nodiscard]].
std::vector<std::string> unmarked(const std::string& text, const std::regex& declaration) {
    static const std::regex not_a_declaration(R"(^\s*(using|return|typedef|friend|#))");
    std::vector<std::string> out;
    std::istringstream lines(text);
    std::string previous;
    for (std::string line; std::getline(lines, line); previous = line) {
        const std::string code = line.substr(0, line.find("//"));
        if (code.find("[[nodiscard]]") != std::string::npos ||
            previous.find("[[nodiscard]]") != std::string::npos) {
            continue;
        }
        if (std::regex_search(code, not_a_declaration)) continue;
        if (code.substr(0, code.find('(')).find('=') != std::string::npos) continue;
        if (std::regex_search(code, declaration)) out.push_back(line);
    }
    return out;
}

TEST(Conventions, EveryFunctionReturningAnExpectedValueIsNodiscard) {
    const auto files = product_sources();
    const std::regex declaration = declaration_of(expected_aliases(files));
    std::vector<std::string> found;
    for (const auto& file : files) {
        for (const auto& line : unmarked(read(file), declaration)) {
            found.push_back(fs::relative(file, kSource).string() + ": " + line);
        }
    }
    EXPECT_TRUE(found.empty()) << [&] {
        std::string all;
        for (const auto& line : found) all += line + "\n";
        return all;
    }();
}

TEST(Conventions, TheNodiscardRuleSeesWhatItShould) {
    const std::regex declaration = declaration_of({"Status", "Result", "InstallResult"});
    struct Case {
        std::string text;
        bool flagged;
    };
    const std::vector<Case> cases = {
        {"Status write_atomic(const fs::path& path);", true},
        {"    static Result<Fd> open(int flags);", true},
        {"InstallResult<void> commit(const Plan& plan) {", true},
        {"std::expected<Client, std::string> Client::create(ClientOptions options) {", true},
        {"virtual Result<std::string> read() = 0;", true},
        {"[[nodiscard]] Status write_atomic(const fs::path& path);", false},
        {"[[nodiscard]]\nResult<Fd> open(int flags);", false},
        {"    Status status = write_atomic(path);", false},
        {"    return Result<int>(1);", false},
        {"using Answer = std::expected<Json, std::string>;", false},
        {"    Status,  // from check_status()", false},
        {"void write(Status done);", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(!unmarked(c.text, declaration).empty(), c.flagged) << c.text;
    }
}

}  // namespace
