// The release notes against a real release server: the URL, the size cap, the failures that give
// no notes, the order of the document checks, the Unicode rules, the quoting in the messages and
// the answer as the page receives it. Every outcome is read from the log as well.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/log/log.hpp"
#include "src/lib/app.hpp"
#include "src/lib/dispatch.hpp"
#include "src/notes/notes.hpp"
#include "support/closed_port.hpp"
#include "support/files.hpp"
#include "support/log_sink.hpp"
#include "support/release_server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/windowless_host.hpp"

namespace {

using test_support::Fault;
using test_support::release_path;

// The reader's size limit; the cap test builds bodies of exactly this many bytes and of one byte
// more.
constexpr std::size_t kCap = notes::kMaxBytes;
// The HTTP client's receive buffer: the most one chunk can hold.
constexpr std::size_t kLargestChunk = 128 * 1024;

// The path always starts with a slash: url() appends it to the server's address, and serve() drops
// the first character so the file lands inside the temporary folder.
const std::string kNotesPath = release_path("alpha", "notes.json");

// A document with these releases (each already JSON).
std::string document(const std::string& releases, const std::string& schema = "1") {
    // schema_version comes before releases, and schema is pasted in raw, so callers can pass "2",
    // "-1", "1.0" or "\"1\"" to reach a type error. For example, document(release("1.0.0")) gives
    // {"schema_version":1,"releases":[{...}]}.
    return R"({"schema_version":)" + schema + R"(,"releases":[)" + releases + "]}";
}

// The keys come in the order version, date, changes. version and date go between quotes without
// escaping, so callers write JSON escapes such as \n themselves. changes is raw JSON, so "[5]" or
// "[]" pass through unquoted.
std::string release(const std::string& version, const std::string& date = "2024-05-01",
                    const std::string& changes = R"(["Fixed a crash."])") {
    // Concatenation keeps the order fixed, which the column numbers in the refusal messages depend
    // on.
    return R"({"version":")" + version + R"(","date":")" + date + R"(","changes":)" + changes + "}";
}

// Wraps one unescaped text in a one-element JSON array: "a" becomes ["a"].
std::string changes_of(const std::string& change) {
    return R"([")" + change + R"("])";
}

// Zero times gives an empty string. The nesting cases build bracket runs with this.
std::string repeat(const std::string& text, std::size_t times) {
    std::string out;
    // Builds by appending, so the result length is text.size() times times.
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

// `count` copies of `item`, comma-separated.
std::string list_of(const std::string& item, std::size_t count) {
    std::string out;
    // The comma goes before every item but the first: list_of("x", 3) gives x,x,x, and a count of
    // 0 gives an empty string, which makes an empty releases array.
    for (std::size_t i = 0; i < count; ++i) out += (i == 0 ? "" : ",") + item;
    return out;
}

// A temporary folder served by a local release server, plus a sink that records every log line.
// Each test starts with only this sink attached.
class Notes : public testing::Test {
protected:
    void SetUp() override {
        // The channel is unset so the default alpha channel applies, which matches kNotesPath. The
        // base points at the local server.
        env_.unset("VASK_RELEASE_CHANNEL").set("VASK_RELEASE_BASE", server_.base_url());
        // Clearing first leaves only the recording sink, so the lines compared are exactly those
        // the notes code wrote. TearDown clears again before the sink is destroyed.
        logging::clear_sinks();
        logging::add_sink(log_);
    }
    // Detaches the sink before the fixture's members go away.
    void TearDown() override { logging::clear_sinks(); }

    void serve(const std::string& body) {
        // filesystem's operator/ would replace the folder with an absolute right-hand path, so the
        // leading slash is stripped first.
        test_support::write_file(dir_ / kNotesPath.substr(1), body);
    }

    // The full address the fetch requests, as it appears in the expected log lines.
    std::string url() const { return server_.url(kNotesPath); }

    // The Warn line of a document that is refused with this message.
    std::string refused_line(const std::string& message) const {
        // Tests compare whole lines, so this wording must match the reader's Warn text exactly.
        // The message is appended after the colon and blank.
        return "[zorvane::notes][WARN] patch notes at " + url() +
               " are not usable, so the panel stays hidden: " + message;
    }

    // Fetches afresh and gives the answer with the log lines it wrote.
    struct Outcome {
        // An empty optional means no notes were given, whether the fetch failed or the document
        // was refused.
        std::optional<std::vector<notes::ReleaseNote>> notes;
        // What the sink recorded during this fetch only.
        std::vector<std::string> lines;
    };
    // Each call fetches again. Nothing from an earlier call is reused, so a test can re-serve a
    // body and fetch again.
    Outcome fetch() {
        // Clearing first limits lines to what this one fetch writes.
        log_->clear();
        // Braced initialisation evaluates left to right, so notes::fetch() finishes before its log
        // lines are read.
        Outcome outcome{notes::fetch(), log_->lines()};
        return outcome;
    }

    // The answer of the command as the page receives it, compact.
    std::string command_answer() { return test_support::compact_answer("patch_notes"); }

    // Declared before server_, because members initialise in declaration order and the server is
    // built from this folder's path.
    test_support::TempDir dir_{"zorvane-notes"};
    // Serves the files under dir_ and can inject faults per path.
    test_support::ReleaseServer server_{dir_.path()};
    // Held through a shared_ptr so the same object can be given to logging::add_sink and still be
    // read here.
    std::shared_ptr<test_support::RecordingSink> log_ =
        std::make_shared<test_support::RecordingSink>();

private:
    // Keeps the environment changes made in SetUp for the whole test.
    test_support::ScopedEnv env_;
};

// Unknown keys, nested extra values and reordered keys are all accepted. The answer keeps release
// order and change order, emits the keys as version, date, changes, and leaves change texts
// untrimmed.
TEST_F(Notes, AnswersTheReleasesInDocumentOrderWithTheirTextsUntouched) {
    serve(R"({ "extra": {"nested": [1, 2, {"x": null}]},
  "releases": [
    {"version": "0.10.0", "date": "2024-08-11", "unknown": true,
     "changes": ["  Faster start.  ", "Caf\u00e9 \"quotes\" and \\ back", "\tTab first"]},
    {"changes": ["Z last", "A first"], "date": "2024-07-26", "version": "0.9.1"}
  ],
  "schema_version": 1 })");
    const auto expected = server_.expect({{kNotesPath}});
    // The page gets compact JSON: é comes back as the character itself, while the quote, backslash
    // and tab are escaped again.
    EXPECT_EQ(command_answer(),
              R"([{"version":"0.10.0","date":"2024-08-11","changes":["  Faster start.  ",)"
              R"("Café \"quotes\" and \\ back","\tTab first"]},)"
              R"({"version":"0.9.1","date":"2024-07-26","changes":["Z last","A first"]}])");
    // Success is silent, so any line here would point to a warning or error raised on the good
    // path.
    EXPECT_TRUE(log_->lines().empty()) << "a successful fetch writes no log line";
}

// A body that is not JSON and a file that is absent both reach the page as null, not as an error
// answer.
TEST_F(Notes, FailuresAnswerNullThroughTheCommand) {
    serve("not json");
    EXPECT_EQ(command_answer(), "null");
    // With the file gone, the server answers 404 to the second call.
    std::filesystem::remove(dir_ / kNotesPath.substr(1));
    EXPECT_EQ(command_answer(), "null");
}

// Also checks how the channel variable picks the path segment.
TEST_F(Notes, BaseLosesEveryTrailingSlash) {
    test_support::ScopedEnv env;
    // Two trailing slashes, to show that all of them go and not just one; otherwise a double slash
    // would come before rel.
    env.set("VASK_RELEASE_BASE", server_.base_url() + "//");
    EXPECT_EQ(notes::notes_url(), server_.base_url() + "/rel/alpha/macos/notes.json");
    // The channel replaces alpha in the path; the rest of the path stays the same.
    env.set("VASK_RELEASE_CHANNEL", "beta");
    EXPECT_EQ(notes::notes_url(), server_.base_url() + "/rel/beta/macos/notes.json");
    // Unset again so the fetch below requests kNotesPath, which is built for alpha.
    env.unset("VASK_RELEASE_CHANNEL");

    serve(document(release("1.0.0")));
    const auto expected = server_.expect({{kNotesPath}});
    // The trimmed base really reaches the server and yields notes.
    ASSERT_TRUE(fetch().notes);
}

// The limit is inclusive: a body of exactly kCap bytes is parsed, and kCap + 1 is refused by size
// before any parse.
TEST_F(Notes, BodyOfExactlyTheCapIsReadAndOneByteMoreIsRefused) {
    const std::string base = document(release("1.0.0"));
    // Trailing spaces are legal JSON white space, so the padded body is still one valid document.
    serve(base + std::string(kCap - base.size(), ' '));
    const Outcome at_cap = fetch();
    ASSERT_TRUE(at_cap.notes);
    EXPECT_EQ(at_cap.notes->size(), 1u);
    EXPECT_TRUE(at_cap.lines.empty());

    // Same document, one more space of padding.
    serve(base + std::string(kCap + 1 - base.size(), ' '));
    // fetch_capped returns the whole over-cap body instead of failing, so the size is judged
    // afterwards by the reader.
    auto body = notes::fetch_capped(url());
    ASSERT_TRUE(body) << body.error();
    // The read stops only after passing the cap, so all kCap + 1 bytes arrive.
    EXPECT_EQ(body->size(), kCap + 1);
    const Outcome over = fetch();
    EXPECT_FALSE(over.notes);
    // The message does not change with the body's size.
    EXPECT_EQ(over.lines, std::vector{refused_line("larger than 262144 bytes")});
}

TEST_F(Notes, EndlessBodyStopsAtTheChunkThatPassesTheCap) {
    // The server sends 1000-byte pieces of spaces without end, as the test name says.
    server_.add_fault(kNotesPath, Fault::endless(std::string(1000, ' ')));
    // A time-out would be an error: the read ends at the cap, not at the client's 10 s.
    auto body = notes::fetch_capped(url());
    ASSERT_TRUE(body) << body.error();
    // The read ends inside the first chunk that passes the cap: it holds more than kCap bytes but
    // no more than kCap plus one whole chunk.
    EXPECT_GT(body->size(), kCap);
    EXPECT_LE(body->size(), kCap + kLargestChunk);

    // The whole fetch treats the endless body as too large, not as a read error.
    const Outcome outcome = fetch();
    EXPECT_FALSE(outcome.notes);
    EXPECT_EQ(outcome.lines, std::vector{refused_line("larger than 262144 bytes")});
}

TEST_F(Notes, FailedFetchGivesNoNotesAndOneInfoLine) {
    // A port with nothing listening, so connecting to it is refused.
    const test_support::ClosedPort closed_port;
    // Failed fetches log at Info, while documents that arrive but are refused log at Warn.
    const std::string prefix = "[zorvane::notes][INFO] patch notes: none to show (";
    struct Case {
        const char* name;
        std::string base;
        std::string description;  // the client's whole text, when it is fixed
        std::string carries;      // else what of it is fixed (a text with a time in it, say)
    };
    // Fixed texts are compared whole. Texts with variable parts are checked for the prefix, the
    // closing parenthesis and one fixed piece.
    const std::vector<Case> cases = {
        {"404", server_.base_url(), "HTTP status 404 Not Found for " + url(), ""},
        {"refused connection", closed_port.base_url(), "",
         "127.0.0.1 port " + std::to_string(closed_port.port())},
        {"base that is not a URL", "not a url",
         "invalid URL not a url" + kNotesPath + ": Bad scheme", ""},
        {"base without a host", "http://", "", "host: rel"},
    };
    // Each case overrides the base only while its own ScopedEnv lives.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::ScopedEnv env;
        env.set("VASK_RELEASE_BASE", c.base);
        const Outcome outcome = fetch();
        EXPECT_FALSE(outcome.notes);
        // Exactly one line per failure; ASSERT stops this case before front() could be read on an
        // empty list.
        ASSERT_EQ(outcome.lines.size(), 1u);
        const std::string& line = outcome.lines.front();
        // An empty description selects the looser check on carries.
        if (!c.description.empty()) {
            EXPECT_EQ(line, prefix + c.description + ")");
        } else {
            EXPECT_TRUE(line.starts_with(prefix) && line.ends_with(")")) << line;
            // The search starts after the prefix, so a match inside the prefix itself does not
            // count.
            EXPECT_NE(line.find(c.carries, prefix.size()), std::string::npos) << line;
        }
    }
}

// A 503 with a valid document still gives no notes and only an Info line, so the status is checked
// before the body is parsed.
TEST_F(Notes, ServerErrorIsNotParsedEvenWhenItsBodyIsADocument) {
    server_.add_fault(kNotesPath, Fault::status_code(503, document(release("1.0.0"))));
    const Outcome outcome = fetch();
    EXPECT_FALSE(outcome.notes);
    EXPECT_EQ(outcome.lines,
              std::vector<std::string>{
                  "[zorvane::notes][INFO] patch notes: none to show (HTTP status 503 Service "
                  "Unavailable for " +
                  url() + ")"});
}

// The base's password reaches the server but neither of the two log lines.
TEST_F(Notes, UserInfoOfTheReleaseBaseIsSentButNeverLogged) {
    // The server's host and port without the scheme, so user info can be put in front of them.
    const std::string authority = server_.base_url().substr(std::string("http://").size());
    test_support::ScopedEnv env;
    env.set("VASK_RELEASE_BASE", "http://player:pw@" + authority);
    // In both log lines, the user and the password are masked together as ***.
    const std::string shown = "http://***@" + authority + kNotesPath;

    // The first request fails with a status, which gives the Info line.
    server_.add_fault(kNotesPath, Fault::status_code(503));
    EXPECT_EQ(fetch().lines, std::vector<std::string>{
                                 "[zorvane::notes][INFO] patch notes: none to show (HTTP status "
                                 "503 Service Unavailable for " +
                                 shown + ")"});
    // With the fault cleared, the next request reaches the served file.
    server_.clear_faults();
    // Schema 2 gives the Warn line, the other message that names the URL.
    serve(document(release("1.0.0"), "2"));
    EXPECT_EQ(fetch().lines, std::vector<std::string>{
                                 "[zorvane::notes][WARN] patch notes at " + shown +
                                 " are not usable, so the panel stays hidden: schema_version 2 "
                                 "is not 1"});
    // The server's record of requests shows what was actually sent.
    const auto requests = server_.requests_for(kNotesPath);
    ASSERT_FALSE(requests.empty());
    // The user info leaves the URL and travels as a Basic Authorization header.
    EXPECT_EQ(requests.back().header("Authorization"), "Basic cGxheWVyOnB3");  // player:pw
}

// One document case. The name labels failures through SCOPED_TRACE.
struct DocumentCase {
    const char* name;
    std::string body;
    std::optional<std::string> refusal;  // nothing: accepted
};

// Runs each body through the server and the whole fetch: an accepted one writes no line, a
// refused one exactly its Warn line.
class NotesDocuments : public Notes {
public:
    // Every case is served under the same path, so each replaces the previous file before its
    // fetch.
    void check(const std::vector<DocumentCase>& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            serve(c.body);
            const Outcome outcome = fetch();
            if (!c.refusal) {
                // On failure, the printed lines show why the document was refused.
                EXPECT_TRUE(outcome.notes) << testing::PrintToString(outcome.lines);
                EXPECT_TRUE(outcome.lines.empty());
                // Accepted cases only need notes and silence, not the entries themselves.
                continue;
            }
            EXPECT_FALSE(outcome.notes);
            // A refusal writes exactly one Warn line, holding this case's message.
            EXPECT_EQ(outcome.lines, std::vector{refused_line(*c.refusal)});
        }
    }
};

// The whole body must parse into the expected shape, types included, before schema_version is
// compared, and the schema before the release count. Unknown keys are allowed but may not repeat,
// and nesting deeper than 128 levels is refused.
TEST_F(NotesDocuments, WholeDocumentIsReadBeforeSchemaThenCount) {
    // One valid release, reused so that each case changes one thing only.
    const std::string ok = release("1.0.0");
    check({
        {"empty body", "", "not the notes format: EOF while parsing a value at line 1 column 1"},
        {"byte-order mark", "\xEF\xBB\xBF" + document(ok),
         "not the notes format: expected value at line 1 column 1"},
        {"white space around", " \t\r\n" + document(ok) + "\n ", std::nullopt},
        {"two values", document(ok) + " {}",
         "not the notes format: trailing characters at line 1 column 104"},
        {"not an object", "[]",
         "not the notes format: invalid type: array, expected struct Document at line 1 column 1"},
        {"first absent key in table order", "{}",
         "not the notes format: missing field `schema_version` at line 1 column 2"},
        {"releases absent", R"({"schema_version":1})",
         "not the notes format: missing field `releases` at line 1 column 20"},
        {"a release without its date beats a wrong schema",
         document(R"({"version":"1.0.0","changes":["x"]})", "2"),
         "not the notes format: missing field `date` at line 1 column 67"},
        {"a change that is no text beats a wrong schema",
         document(release("1.0.0", "2024-05-01", "[5]"), "2"),
         "not the notes format: invalid type: integer `5`, expected a string at line 1 column 83"},
        {"repeated key", R"({"schema_version":1,"schema_version":1,"releases":[]})",
         "not the notes format: duplicate field `schema_version` at line 1 column 21"},
        {"repeated key in a release",
         document(R"({"version":"1.0.0","version":"1.0.0","date":"2024-05-01","changes":["x"]})"),
         "not the notes format: duplicate field `version` at line 1 column 52"},
        {"unknown key twice", R"({"x":1,"x":2,"schema_version":1,"releases":[)" + ok + "]}",
         "not the notes format: duplicate field `x` at line 1 column 8"},
        {"unknown key twice in a release",
         document(R"({"version":"1.0.0","n":1,"date":"2024-05-01","n":1,"changes":["x"]})"),
         "not the notes format: duplicate field `n` at line 1 column 78"},
        {"negative schema", document(ok, "-1"),
         "not the notes format: invalid value: integer `-1`, expected u64 at line 1 column 19"},
        {"schema with a fraction", document(ok, "1.0"),
         "not the notes format: invalid type: floating point `1.0`, expected u64 at line 1 "
         "column 19"},
        {"schema with an exponent", document(ok, "1e0"),
         "not the notes format: invalid type: floating point `1e0`, expected u64 at line 1 "
         "column 19"},
        {"schema beyond 64 bits", document(ok, "18446744073709551616"),
         "not the notes format: invalid type: integer beyond 64 bits `18446744073709551616`, "
         "expected u64 at line 1 column 19"},
        {"schema as text", document(ok, R"("1")"),
         "not the notes format: invalid type: string \"1\", expected u64 at line 1 column 19"},
        {"schema null", document(ok, "null"),
         "not the notes format: invalid type: null, expected u64 at line 1 column 19"},
        {"largest schema", document(ok, "18446744073709551615"),
         "schema_version 18446744073709551615 is not 1"},
        {"schema 2 before the count", document("", "2"), "schema_version 2 is not 1"},
        {"no releases", document(""), "0 releases, expected 1 to 300"},
        {"300 releases", document(list_of(ok, 300)), std::nullopt},
        {"301 releases", document(list_of(ok, 301)), "301 releases, expected 1 to 300"},
        {"unknown keys at both levels",
         R"({"a":[{"b":"c"}],"schema_version":1,"releases":[{"x":1,"version":"1.0.0",)"
         R"("date":"2024-05-01","changes":["y"],"z":{}}],"q":null})",
         std::nullopt},
        {"nesting of 128 levels in an unknown key",
         R"({"deep":)" + repeat("[", 127) + repeat("]", 127) + R"(,"schema_version":1,)" +
             R"("releases":[)" + ok + "]}",
         std::nullopt},
        {"nesting deeper than 128 levels",
         R"({"deep":)" + repeat("[", 128) + repeat("]", 128) + "}",
         "not the notes format: recursion limit exceeded at line 1 column 136"},
    });
}

TEST_F(NotesDocuments, VersionsAreThreeGroupsOfOneToSixDigits) {
    // The version is quoted in the message, so each refusal names its own input.
    const auto refused = [](const std::string& version) {
        return "release \"" + version + "\": version is not MAJOR.MINOR.PATCH";
    };
    // Each of the three groups takes one to six ASCII digits, and leading zeros are allowed.
    // Missing or extra groups, suffixes, blanks and non-ASCII digits are refused.
    check({
        {"0.0.0", document(release("0.0.0")), std::nullopt},
        {"leading zeros", document(release("000001.2.3")), std::nullopt},
        {"six digits each", document(release("999999.999999.999999")), std::nullopt},
        {"two parts", document(release("1.2")), refused("1.2")},
        {"four parts", document(release("1.2.3.4")), refused("1.2.3.4")},
        {"empty part", document(release("1..3")), refused("1..3")},
        {"trailing dot", document(release("1.2.")), refused("1.2.")},
        {"suffix", document(release("1.2.3-rc1")), refused("1.2.3-rc1")},
        {"leading blank", document(release(" 1.2.3")), refused(" 1.2.3")},
        {"seven digits", document(release("1234567.0.0")), refused("1234567.0.0")},
        {"non-ASCII digits", document(release("\u0661.2.3")), refused("\u0661.2.3")},
        {"empty", document(release("")), refused("")},
    });
}

// Only the shape and the ranges of month 01 to 12 and day 01 to 31 are checked, not the calendar,
// so 2024-02-31 and year 0000 pass.
TEST_F(NotesDocuments, DatesAreYearMonthDayWithoutCalendarCheck) {
    const auto refused = [](const std::string& date) {
        return "release \"1.0.0\": date \"" + date + "\" is not YYYY-MM-DD";
    };
    // Only the date varies; version 1.0.0 is fixed, which the refusal message names.
    const auto with_date = [](const std::string& date) { return document(release("1.0.0", date)); };
    check({
        {"day past the month's end", with_date("2024-02-31"), std::nullopt},
        {"year zero", with_date("0000-01-01"), std::nullopt},
        {"month 13", with_date("2024-13-01"), refused("2024-13-01")},
        {"month 0", with_date("2024-00-10"), refused("2024-00-10")},
        {"day 32", with_date("2024-01-32"), refused("2024-01-32")},
        {"day 0", with_date("2024-01-00"), refused("2024-01-00")},
        {"one-digit month", with_date("2024-1-01"), refused("2024-1-01")},
        {"slashes", with_date("2024/01/01"), refused("2024/01/01")},
        {"leading blank", with_date(" 2024-01-01"), refused(" 2024-01-01")},
        {"time appended", with_date("2024-01-01T00:00"), refused("2024-01-01T00:00")},
        {"fullwidth digit", with_date("2024-01-0\uff11"), refused("2024-01-0\uff11")},
    });
}

// A release holds 1 to 50 changes. Each must have something left after trimming Unicode white
// space, and its length is counted in code points, not bytes.
TEST_F(NotesDocuments, ChangesCountCodePointsAndTrimUnicodeWhiteSpace) {
    const std::string refused =
        "release \"1.0.0\": a change is empty or longer than 1000 characters";
    const auto with_changes = [](const std::string& changes) {
        return document(release("1.0.0", "2024-05-01", changes));
    };
    // Lets a case give one change text without writing the JSON array.
    const auto with_change = [&](const std::string& change) {
        return with_changes(changes_of(change));
    };
    // \\t in the C++ literal becomes the JSON escape \t. A zero-width space is not white space, so
    // alone it is a valid change. Length counts the untrimmed text, so 999 letters between two
    // blanks makes 1001 and is refused.
    check({
        {"no changes", with_changes("[]"), "release \"1.0.0\": 0 changes, expected 1 to 50"},
        {"50 changes", with_changes("[" + list_of(R"("x")", 50) + "]"), std::nullopt},
        {"51 changes", with_changes("[" + list_of(R"("x")", 51) + "]"),
         "release \"1.0.0\": 51 changes, expected 1 to 50"},
        {"empty change", with_change(""), refused},
        {"blanks and tabs", with_change("  \\t \\t"), refused},
        {"line breaks", with_change("\\n\\r\\n"), refused},
        {"no-break spaces only", with_change("\u00a0\u00a0"), refused},
        {"ideographic space only", with_change("\u3000"), refused},
        {"lone zero-width space", with_change("\u200b"), std::nullopt},
        {"1000 two-byte letters", with_change(repeat("\u00e9", 1000)), std::nullopt},
        {"1000 four-byte characters", with_change(repeat("\U0001F600", 1000)), std::nullopt},
        {"1001 letters", with_change(repeat("e", 1001)), refused},
        {"999 letters between two blanks", with_change(" " + repeat("\u00e9", 999) + " "), refused},
        {"the last change is checked too", with_changes(R"(["a","b"," "])"), refused},
    });
}

// Releases are checked in order, and within each release the version, then the date, then the
// changes. Checking stops at the first failure.
TEST_F(NotesDocuments, OnlyTheFirstFailingReleaseAndItsFirstFailingCheckAreReported) {
    // Each case holds more than one fault; only the first in that order is reported.
    check({
        {"first of two bad releases",
         document(release("1.0.0") + "," + release("x", "bad") + "," + release("y")),
         "release \"x\": version is not MAJOR.MINOR.PATCH"},
        {"version before date before changes",
         document(release("2.0.0", "bad", "[]") + "," + release("1.0.0")),
         "release \"2.0.0\": date \"bad\" is not YYYY-MM-DD"},
        {"date before changes", document(release("2.0.0", "2024-01-01", "[]")),
         "release \"2.0.0\": 0 changes, expected 1 to 50"},
    });
}

TEST_F(NotesDocuments, QuotedTextsEscapeWhatIsNotPrintable) {
    // The version is the text being quoted here, since its check fails for each of these values.
    const auto refused = [](const std::string& quoted) {
        return "release " + quoted + ": version is not MAJOR.MINOR.PATCH";
    };
    // The raw literals hold JSON escapes, so the served strings carry the real control and
    // separator characters.
    check({
        {"quote, backslash and line feed", document(release(R"(1\"\\\n)")),
         refused(R"("1\"\\\n")")},
        {"carriage return, tab and NUL", document(release(R"(\r\t\u0000)")),
         refused(R"("\r\t\0")")},
        {"other controls and separators", document(release(R"(\u001b\u0085\u2028\u00a0 x)")),
         refused(R"("\u{1b}\u{85}\u{2028}\u{a0} x")")},
        {"format and private-use characters", document(release(R"(\u200b\ue000)")),
         refused(R"("\u{200b}\u{e000}")")},
        {"letters as they are", document(release("\u00e9\u4e2d\U0001F600")),
         refused("\"\u00e9\u4e2d\U0001F600\"")},
        {"date quoted the same way", document(release("1.0.0", R"(2024\n01-01)")),
         R"(release "1.0.0": date "2024\n01-01" is not YYYY-MM-DD)"},
    });
}

TEST_F(Notes, HostileTextsCannotStartALogLineOfTheirOwn) {
    // The reader shows a mistyped text in its message; JSON escapes left NEL and the line
    // separator as they were.
    serve(R"({"schema_version":"1\u0085[2026-01-01][00:00:00][zorvane][INFO] forged\u2028",)"
          R"("releases":[]})");
    // One line only, so the forged text did not split it into two entries.
    const Outcome outcome = fetch();
    ASSERT_EQ(outcome.lines.size(), 1u);
    // Neither NEL nor the line separator survives raw, either of which could end a line for some
    // readers.
    EXPECT_EQ(outcome.lines[0].find("\u0085"), std::string::npos);
    EXPECT_EQ(outcome.lines[0].find("\u2028"), std::string::npos);
    EXPECT_EQ(outcome.lines[0],
              refused_line("not the notes format: invalid type: string "
                           "\"1\\u{85}[2026-01-01][00:00:00][zorvane][INFO] forged\\u{2028}\", "
                           "expected u64 at line 1 column 19"));
}

}  // namespace
