// Conventions held by reading the product's sources. libstdc++'s std::expected is not
// [[nodiscard]], so a dropped Result or Status compiles without a word: every function of the
// product that returns one says [[nodiscard]] itself. And no function grows past 60 lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kSource = ZORVANE_SOURCE_DIR;

// The C++ files below the given folders of the source tree.
std::vector<fs::path> sources_in(std::initializer_list<const char*> folders) {
    std::vector<fs::path> out;
    for (const char* folder : folders) {
        for (const auto& entry : fs::recursive_directory_iterator(kSource / folder)) {
            const auto ext = entry.path().extension();
            if (entry.is_regular_file() && (ext == ".cpp" || ext == ".hpp")) {
                out.push_back(entry.path());
            }
        }
    }
    return out;
}

// What the launcher is built from, and the programs that publish and serve its releases.
std::vector<fs::path> product_sources() {
    return sources_in({"src", "platform", "shell", "tools", "bench"});
}

std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What a rule found, for its failure message.
std::string one_a_line(const std::vector<std::string>& found) {
    std::string all;
    for (const auto& line : found) all += line + "\n";
    return all;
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
    EXPECT_TRUE(found.empty()) << one_a_line(found);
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

// --- Function length ---

// Short functions read top to bottom: none of the product's passes kMaxFunctionLines, counted
// from the first line of its signature to its closing brace, but these two, which read best
// whole (a lexer's one loop over the string's forms; a point check that follows its RFC step by
// step).
constexpr std::size_t kMaxFunctionLines = 60;
const std::set<std::string> kLongOnPurpose = {"Reader::scan_string", "ed25519_check_point"};

struct Function {
    std::string name;
    std::size_t first_line = 0;  // 1-based
    std::size_t lines = 0;
};

// The text with comments, string and character literals and preprocessor lines blanked out,
// line breaks kept, so that braces and parentheses are the code's own.
std::string code_only(const std::string& text) {
    std::string out = text;
    std::size_t i = 0;
    const auto blank = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to && k < out.size(); ++k) {
            if (out[k] != '\n') out[k] = ' ';
        }
    };
    bool line_start = true;
    while (i < text.size()) {
        const char c = text[i];
        if (line_start && c == '#') {
            std::size_t end = i;
            while (end < text.size() && (text[end] != '\n' || text[end - 1] == '\\')) ++end;
            blank(i, end);
            i = end;
        } else if (text.compare(i, 2, "//") == 0) {
            const std::size_t end = std::min(text.find('\n', i), text.size());
            blank(i, end);
            i = end;
        } else if (text.compare(i, 2, "/*") == 0) {
            const std::size_t end = std::min(text.find("*/", i + 2), text.size() - 2) + 2;
            blank(i, end);
            i = end;
        } else if (c == 'R' && i + 1 < text.size() && text[i + 1] == '"') {
            const std::size_t open = text.find('(', i);
            const std::string close = ")" + text.substr(i + 2, open - i - 2) + "\"";
            const std::size_t end = std::min(text.find(close, open), text.size()) + close.size();
            blank(i, end);
            i = end;
        } else if (c == '"' ||
                   (c == '\'' && !(i > 0 && std::isxdigit(text[i - 1]) && i + 1 < text.size() &&
                                   std::isxdigit(text[i + 1])))) {
            std::size_t end = i + 1;
            while (end < text.size() && text[end] != c) end += text[end] == '\\' ? 2 : 1;
            blank(i, end + 1);
            i = end + 1;
        } else {
            ++i;
        }
        if (i > 0 && i <= text.size()) {
            line_start = text[i - 1] == '\n' ||
                         (line_start && std::isspace(static_cast<unsigned char>(text[i - 1])));
        }
    }
    return out;
}

// The functions defined in a (clang-formatted) source file and their lengths. A brace opens a
// function when it stands in a namespace or a class and what comes before it since the last
// ";", "{" or "}" is a signature: a parameter list followed by nothing but qualifiers, a
// trailing return type or a constructor's initializers. Lambdas and blocks count towards the
// function they stand in.
std::vector<Function> functions_of(const std::string& text) {
    static const std::regex scope(
        R"(^(template\s*<.*>\s*)?(inline\s+)?(namespace|class|struct|union|extern)\b)");
    static const std::regex signature(
        R"(\)\s*((const|noexcept|override|final|mutable|&&?|->\s*[\w:<>,\s*&]+)\s*)*$)");
    static const std::regex initializers(R"(\)\s*:\s*\w)");
    static const std::regex control(R"(^(if|for|while|switch|catch|else|do|try|enum)\b)");
    static const std::regex name(R"(((?:[\w~]+::)*(?:operator\s*\S+?|[\w~]+))\s*\($)");
    enum class Frame { Scope, Function, Other };
    const std::string code = code_only(text);
    std::vector<Function> found;
    std::vector<Frame> frames;
    std::vector<std::size_t> starts;  // the first line of each open function
    std::string head;
    std::size_t head_line = 0;
    std::size_t line = 1;
    const auto in_scope = [&] { return frames.empty() || frames.back() == Frame::Scope; };
    const auto reset = [&] {
        head.clear();
        head_line = 0;
    };
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '\n') {
            ++line;
            head += ' ';
            continue;
        }
        if (!in_scope()) {
            if (c == '{') frames.push_back(Frame::Other);
            if (c == '}') {
                if (frames.back() == Frame::Function) {
                    found.back().lines = line - found.back().first_line + 1;
                }
                frames.pop_back();
                reset();
            }
            continue;
        }
        if (c == ';' || c == '}') {
            if (c == '}' && !frames.empty()) frames.pop_back();
            reset();
            continue;
        }
        if (c == ':' && std::regex_match(head, std::regex(R"(\s*(public|private|protected)\s*)"))) {
            reset();
            continue;
        }
        if (c != '{') {
            if (head_line == 0 && !std::isspace(static_cast<unsigned char>(c))) head_line = line;
            head += c;
            continue;
        }
        std::string trimmed = std::regex_replace(head, std::regex(R"(^\s+|\s+$)"), "");
        trimmed = std::regex_replace(trimmed, std::regex(R"(\s+)"), " ");
        const bool initializer_list = std::regex_search(trimmed, initializers);
        if (initializer_list && !trimmed.empty() && trimmed.back() != ')' &&
            trimmed.back() != '}' && trimmed.back() != ' ') {
            // A member's brace initializer inside a constructor's initializers: part of the head.
            std::size_t depth = 0;
            for (; i < code.size(); ++i) {
                head += code[i] == '\n' ? ' ' : code[i];
                if (code[i] == '\n') ++line;
                if (code[i] == '{') ++depth;
                if (code[i] == '}' && --depth == 0) break;
            }
            continue;
        }
        const std::string before_params = trimmed.substr(0, trimmed.find('('));
        const bool assigned =
            std::regex_search(before_params, std::regex(R"((^|[^=!<>])=($|[^=]))")) &&
            before_params.find("operator") == std::string::npos;
        const std::string callee = before_params + "(";
        std::smatch named;
        if (std::regex_search(trimmed, scope)) {
            frames.push_back(Frame::Scope);
        } else if (!assigned && !std::regex_search(trimmed, control) &&
                   (std::regex_search(trimmed, signature) || initializer_list) &&
                   std::regex_search(callee, named, name)) {
            frames.push_back(Frame::Function);
            found.push_back({named[1].str(), head_line, 0});
        } else {
            frames.push_back(Frame::Other);
        }
        reset();
    }
    return found;
}

TEST(Conventions, NoFunctionOfTheProductIsLongerThanSixtyLines) {
    std::vector<std::string> long_ones;
    for (const auto& file : product_sources()) {
        for (const Function& f : functions_of(read(file))) {
            if (f.lines > kMaxFunctionLines && !kLongOnPurpose.contains(f.name)) {
                long_ones.push_back(fs::relative(file, kSource).string() + ":" +
                                    std::to_string(f.first_line) + ": " + f.name + " (" +
                                    std::to_string(f.lines) + " lines)");
            }
        }
    }
    EXPECT_TRUE(long_ones.empty()) << one_a_line(long_ones);
}

TEST(Conventions, TheFunctionLengthRuleCountsWhatItShould) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::pair<std::string, std::size_t>> functions;  // name and lines
    };
    const std::vector<Case> cases = {
        {"a function, from its signature to its closing brace",
         "int f(int a) {\n    return a;\n}\n",
         {{"f", 3}}},
        {"a signature over several lines, with its template and attribute",
         "template <typename T>\n[[nodiscard]] Result<T> read(std::string_view text,\n"
         "                            std::size_t depth) {\n    return {};\n}\n",
         {{"read", 5}}},
        {"blocks, lambdas and braces in texts and comments count to their function",
         "void g() {\n    auto h = [] { return 1; };  // }\n    if (h()) {\n"
         "        puts(\"}{\");\n    }\n}\n",
         {{"g", 6}}},
        {"member functions in a class in a namespace, qualified ones outside it",
         "namespace n {\nclass C {\npublic:\n    int get() const { return v_; }\n"
         "    void set(int v) noexcept {\n        v_ = v;\n    }\n};\n"
         "auto C::make() -> C {\n    return {};\n}\n}  // namespace n\n",
         {{"get", 1}, {"set", 3}, {"C::make", 3}}},
        {"a constructor with brace initializers",
         "Sink::Sink(Options o)\n    : options_{std::move(o)}, size_(0) {\n    open();\n}\n",
         {{"Sink::Sink", 4}}},
        {"no function: an initialized variable, an enum, a struct's body",
         "const auto k = [](int a) {\n    return a;\n};\nenum class E { A, B };\n"
         "struct S {\n    int a = 0;\n};\n",
         {}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, std::size_t>> counted;
        for (const Function& f : functions_of(c.text)) counted.emplace_back(f.name, f.lines);
        EXPECT_EQ(counted, c.functions) << c.what;
    }
}

// The suite and test names of the text's TEST, TEST_F and TEST_P macros that are not UpperCamel,
// the style of GoogleTest's own names (an underscore in a test name is reserved to it).
std::vector<std::string> misnamed_tests(const std::string& text) {
    static const std::regex macro(R"(\b(?:TEST|TEST_F|TEST_P)\(\s*(\w+)\s*,\s*(\w+)\s*\))");
    static const std::regex upper_camel("[A-Z][A-Za-z0-9]*");
    std::vector<std::string> out;
    for (std::sregex_iterator it(text.begin(), text.end(), macro), end; it != end; ++it) {
        for (int part : {1, 2}) {
            if (!std::regex_match((*it)[part].str(), upper_camel)) out.push_back((*it)[part].str());
        }
    }
    return out;
}

TEST(Conventions, EveryTestIsNamedInUpperCamel) {
    std::vector<std::string> misnamed;
    for (const auto& file : sources_in({"tests"})) {
        for (const auto& name : misnamed_tests(read(file))) {
            misnamed.push_back(fs::relative(file, kSource).string() + ": " + name);
        }
    }
    EXPECT_TRUE(misnamed.empty()) << one_a_line(misnamed);
}

TEST(Conventions, TheTestNameRuleSeesWhatItShould) {
    struct Case {
        std::string text;
        std::vector<std::string> misnamed;
    };
    // The misnamed texts are split in two literals, so that the rule's own scan of this file
    // does not find them.
    const std::vector<Case> cases = {
        {"TEST(Check, ManifestAndSignatureArriveTogether) {", {}},
        {"TEST_F(InstalledState,\n       RollbackOfACorruptCopyChangesNothing) {", {}},
        {"TEST_P(ParallelHashing, Names2Files) {", {}},
        {"TEST(Check, "
         "resumes_with_range) {",
         {"resumes_with_range"}},
        {"TEST_F("
         "install_run, StalledDownloadFails) {",
         {"install_run"}},
        {"TEST(Check, "
         "Resumes_WithRange) {",
         {"Resumes_WithRange"}},
        {"TEST(Check, "
         "resumesWithRange) {",
         {"resumesWithRange"}},
        {"// a CONTEST(of, names) is no test", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(misnamed_tests(c.text), c.misnamed) << c.text;
}

}  // namespace
