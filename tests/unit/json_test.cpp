/*
 * Tests the JSON layer from both ends: json::read maps text onto plain structs through
 * json::Record tables, and json::write turns those structs back into text. A Record table gives a
 * type's name for error messages and its keys in table order, each either required or defaulted.
 * Most tests pin the exact error text, including its line and column, so any change to wording or
 * position counting shows up here. The free-form helpers parse_value, to_compact, to_pretty,
 * describe and invalid_type work on nlohmann::json values and are checked for their own rules on
 * keys, numbers and UTF-8.
 */
#include "platform/json/json.hpp"

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A sample record whose members cover a string, both integer widths, a non-zero default and an
// optional.
struct Item {
    std::string name;
    std::uint64_t size = 0;
    // The default of 7 lets a test tell an absent "mode" key from one given as 0.
    std::uint32_t mode = 7;
    std::optional<std::uint64_t> extra;
    // Defaulted equality lets one EXPECT_EQ compare a whole read result, nested records included.
    bool operator==(const Item&) const = default;
};

// Holds an Item both on its own and inside a list, so nested records are read at several depths.
struct Doc {
    std::uint32_t version = 0;
    std::string title;
    Item main;
    std::vector<Item> items;
    std::vector<std::string> tags;
    bool flag = false;
    bool operator==(const Doc&) const = default;
};

}  // namespace

template <>
struct json::Record<Item> {
    // Appears after "expected" in type errors, as in "expected struct Item".
    static constexpr std::string_view expected = "struct Item";
    // Tuple order is table order. The writer emits keys in this order, and when several required
    // keys are absent the first one here is reported: {"main":{"name":"a"}} reports `size`. A
    // defaulted key that is absent leaves the member's initializer in place.
    static constexpr auto fields =
        std::tuple{json::required("name", &Item::name), json::required("size", &Item::size),
                   json::defaulted("mode", &Item::mode), json::defaulted("extra", &Item::extra)};
};

template <>
struct json::Record<Doc> {
    static constexpr std::string_view expected = "struct Doc";
    // Because "version" comes first, a document that has only "main" reports `version` as its
    // missing field.
    static constexpr auto fields =
        std::tuple{json::required("version", &Doc::version), json::required("title", &Doc::title),
                   json::required("main", &Doc::main),       json::defaulted("items", &Doc::items),
                   json::defaulted("tags", &Doc::tags),      json::defaulted("flag", &Doc::flag)};
};

namespace {

// Turns a read into its error text, or into "(accepted)" so that a case which wrongly parses fails
// with a readable mismatch.
std::string error_of(std::string_view text) {
    auto doc = json::read<Doc>(text);
    if (doc) return "(accepted)";
    return doc.error();
}

// Unknown keys are skipped whatever their value holds, even when they repeat, and known keys may
// come in any order.
TEST(JsonReader, ReadsNestedRecordsAndSkipsUnknownKeysAtEveryLevel) {
    const auto doc = json::read<Doc>(R"({
        "x-top": {"deep": [1, 2.5e3, "s", null, true, {"k": []}]},
        "version": 3,
        "title": "caf\u00e9 \ud83d\ude00",
        "x-top": "unknown keys may repeat",
        "main": {"name": "m", "size": 18446744073709551615, "unknown": [[]], "extra": null},
        "items": [{"name": "a", "size": 1, "mode": 0, "extra": 9, "x": false},
                  {"size": 2, "name": "b"}],
        "tags": ["t1", ""],
        "flag": true
    })");
    ASSERT_TRUE(doc) << doc.error();
    const Doc want{.version = 3,
                   .title = "caf\xC3\xA9 \xF0\x9F\x98\x80",
                   .main = {"m", UINT64_MAX, 7, std::nullopt},
                   .items = {{"a", 1, 0, 9}, {"b", 2, 7, std::nullopt}},
                   .tags = {"t1", ""},
                   .flag = true};
    EXPECT_EQ(*doc, want);
}

// The stricter reading a caller can ask for: a record's object holds no key twice, known or not.
TEST(JsonReader, RefusesEveryRepeatedKeyOfARecordOnlyWhenAsked) {
    // One document read twice, first in the usual way and then with RefuseAll.
    struct Case {
        const char* what;
        std::string text;
        const char* strict_error;  // nullptr: accepted in both readings
    };
    // 32 bytes long, so whatever follows it starts at column 33.
    const std::string head = R"({"version":1,"title":"t","main":)";
    // Each expected column is the opening quote of the repeated key. In
    // `{"x":1,"version":1,"x":...` the second "x" opens at column 20.
    const std::vector<Case> cases = {
        {"unknown key twice at the top",
         R"({"x":1,"version":1,"x":[2],"title":"t","main":{"name":"m","size":1}})",
         "duplicate field `x` at line 1 column 20"},
        {"unknown key twice in a nested record", head + R"({"name":"m","size":1,"y":0,"y":{}}})",
         "duplicate field `y` at line 1 column 60"},
        {"unknown key twice in a record of a list",
         head + R"({"name":"m","size":1},"items":[{"name":"a","size":1},)" +
             R"({"z":1,"name":"b","size":2,"z":1}]})",
         "duplicate field `z` at line 1 column 113"},
        {"the same unknown key in two records",
         head + R"({"name":"m","size":1,"z":1},"items":[{"name":"a","size":1,"z":1}],"z":1})",
         nullptr},
        {"a repeat inside a skipped value",
         head + R"({"name":"m","size":1},"x":{"k":1,"k":2},"y":[{"k":1,"k":2}]})", nullptr},
    };
    // The usual reading must accept every case; only the strict reading is meant to differ.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto usual = json::read<Doc>(c.text);
        EXPECT_TRUE(usual) << usual.error();
        const auto strict = json::read<Doc>(c.text, json::RepeatedKeys::RefuseAll);
        // A null strict_error means RefuseAll also accepts the case: repeats are counted per
        // record object and never inside skipped values.
        if (!c.strict_error) {
            EXPECT_TRUE(strict) << strict.error();
        } else {
            ASSERT_FALSE(strict);
            EXPECT_EQ(strict.error(), c.strict_error);
        }
    }
    // A repeated known key is refused in the strict reading too. The KeyRules suite shows that the
    // usual reading refuses it as well.
    const auto known =
        json::read<Doc>(R"({"version":1,"version":1})", json::RepeatedKeys::RefuseAll);
    ASSERT_FALSE(known);
    EXPECT_EQ(known.error(), "duplicate field `version` at line 1 column 14");
}

// Required keys count as present even when they hold "" or 0, and every defaulted member keeps its
// initializer.
TEST(JsonReader, AbsentDefaultedKeysKeepTheirDefaults) {
    const auto doc = json::read<Doc>(R"({"version":0,"title":"","main":{"name":"","size":0}})");
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(doc->main.mode, 7u);
    EXPECT_EQ(doc->main.extra, std::nullopt);
    EXPECT_TRUE(doc->items.empty());
    EXPECT_FALSE(doc->flag);
}

struct ErrorCase {
    const char* what;
    const char* text;
    const char* message;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const ErrorCase& c, std::ostream* out) {
    *out << c.what;
}

// Each suite below supplies ErrorCase values; the test compares the full message, position
// included.
class JsonReaderRefuses : public testing::TestWithParam<ErrorCase> {};

TEST_P(JsonReaderRefuses, WithTheExactMessageAndPosition) {
    EXPECT_EQ(error_of(GetParam().text), GetParam().message);
}

// Test names may hold only letters, digits and underscores, so "known key twice" becomes
// "known_key_twice". Two cases whose `what` map to the same name would clash in the suite. The
// cast avoids passing a negative char to isalnum.
std::string case_name(const testing::TestParamInfo<ErrorCase>& info) {
    std::string name = info.param.what;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

// Prefix shared by the cases below, 32 bytes long.
#define DOC_HEAD R"({"version":1,"title":"t","main":)"

// A missing field is reported at the closing brace of its record. In
// {"main":{"name":"a","size":1}} that is column 30. In the case-sensitive case, "Version" is
// skipped as unknown, and the inner record's missing `name` is reported first at its brace, column
// 34. Type errors point at the first byte of the value.
INSTANTIATE_TEST_SUITE_P(
    KeyRules, JsonReaderRefuses,
    testing::Values(
        ErrorCase{"known key twice", R"({"version":1,"version":1})",
                  "duplicate field `version` at line 1 column 14"},
        ErrorCase{"known key twice in a nested record",
                  DOC_HEAD R"({"name":"a","size":1,"name":"b"}})",
                  "duplicate field `name` at line 1 column 54"},
        ErrorCase{"first missing key in table order", R"({"main":{"name":"a"}})",
                  "missing field `size` at line 1 column 20"},
        ErrorCase{"missing key reported for the outer record", R"({"main":{"name":"a","size":1}})",
                  "missing field `version` at line 1 column 30"},
        ErrorCase{"keys match case exactly", R"({"Version":1,"title":"t","main":{}})",
                  "missing field `name` at line 1 column 34"},
        ErrorCase{"null for a non-optional number", R"({"version":null})",
                  "invalid type: null, expected u32 at line 1 column 12"},
        ErrorCase{"null for a defaulted string list",
                  DOC_HEAD R"({"name":"a","size":1},"tags":null})",
                  "invalid type: null, expected an array at line 1 column 62"},
        ErrorCase{"null for a record", DOC_HEAD "null}",
                  "invalid type: null, expected struct Item at line 1 column 33"},
        ErrorCase{"array for a record", DOC_HEAD "[]}",
                  "invalid type: array, expected struct Item at line 1 column 33"},
        ErrorCase{"number for a string", R"({"version":1,"title":5})",
                  "invalid type: integer `5`, expected a string at line 1 column 22"},
        ErrorCase{"string for a boolean", DOC_HEAD R"({"name":"a","size":1},"flag":"yes"})",
                  "invalid type: string \"yes\", expected a boolean at line 1 column 62"},
        ErrorCase{"object for a list", DOC_HEAD R"({"name":"a","size":1},"items":{}})",
                  "invalid type: object, expected an array at line 1 column 63"}),
    case_name);

// A value of the right kind that is out of range is an "invalid value". Floats and numbers beyond
// 64 bits are an "invalid type". -9223372036854775808 still fits a signed 64-bit integer, so it is
// only out of range. Syntax errors point at the offending byte instead: in "01" that is the "1" at
// column 13.
INSTANTIATE_TEST_SUITE_P(
    Integers, JsonReaderRefuses,
    testing::Values(
        ErrorCase{"negative", R"({"version":-1})",
                  "invalid value: integer `-1`, expected u32 at line 1 column 12"},
        ErrorCase{"above 32 bits", R"({"version":4294967296})",
                  "invalid value: integer `4294967296`, expected u32 at line 1 column 12"},
        ErrorCase{"fraction", R"({"version":1.0})",
                  "invalid type: floating point `1.0`, expected u32 at line 1 column 12"},
        ErrorCase{"exponent", R"({"version":1e2})",
                  "invalid type: floating point `1e2`, expected u32 at line 1 column 12"},
        ErrorCase{"beyond 64 bits", DOC_HEAD R"({"name":"a","size":18446744073709551616}})",
                  "invalid type: integer beyond 64 bits `18446744073709551616`, expected u64 at "
                  "line 1 column 52"},
        ErrorCase{"negative beyond 64 bits",
                  DOC_HEAD R"({"name":"a","size":-9223372036854775809}})",
                  "invalid type: integer beyond 64 bits `-9223372036854775809`, expected u64 at "
                  "line 1 column 52"},
        ErrorCase{"most negative 64-bit", DOC_HEAD R"({"name":"a","size":-9223372036854775808}})",
                  "invalid value: integer `-9223372036854775808`, expected u64 at line 1 column "
                  "52"},
        ErrorCase{"string of digits", DOC_HEAD R"({"name":"a","size":"7"}})",
                  "invalid type: string \"7\", expected u64 at line 1 column 52"},
        ErrorCase{"boolean", R"({"version":true})",
                  "invalid type: boolean `true`, expected u32 at line 1 column 12"},
        ErrorCase{"optional number of the wrong type",
                  DOC_HEAD R"({"name":"a","size":1,"extra":-3}})",
                  "invalid value: integer `-3`, expected u64 at line 1 column 62"},
        ErrorCase{"leading zero", R"({"version":01})", "invalid number at line 1 column 13"},
        ErrorCase{"fraction without digits", R"({"version":1.})",
                  "invalid number at line 1 column 14"},
        ErrorCase{"minus alone", R"({"version":-})", "invalid number at line 1 column 13"}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    Syntax, JsonReaderRefuses,
    testing::Values(
        ErrorCase{"empty input", "", "EOF while parsing a value at line 1 column 1"},
        ErrorCase{"only whitespace", " \n ", "EOF while parsing a value at line 2 column 2"},
        ErrorCase{"byte-order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        ErrorCase{"top-level array", "[]",
                  "invalid type: array, expected struct Doc at line 1 column 1"},
        ErrorCase{"trailing garbage", DOC_HEAD R"({"name":"a","size":1}} x)",
                  "trailing characters at line 1 column 56"},
        ErrorCase{"two top-level values", DOC_HEAD R"({"name":"a","size":1}}{})",
                  "trailing characters at line 1 column 55"},
        ErrorCase{"unterminated object", R"({"version":1)",
                  "EOF while parsing an object at line 1 column 13"},
        ErrorCase{"trailing comma in an object", R"({"version":1,})",
                  "trailing comma at line 1 column 14"},
        ErrorCase{"trailing comma in a list", DOC_HEAD R"({"name":"a","size":1},"tags":["a",]})",
                  "trailing comma at line 1 column 67"},
        ErrorCase{"missing colon", R"({"version" 1})", "expected `:` at line 1 column 12"},
        ErrorCase{"missing comma", R"({"version":1 "title":"t"})",
                  "expected `,` or `}` at line 1 column 14"},
        ErrorCase{"key not a string", R"({version:1})", "key must be a string at line 1 column 2"},
        ErrorCase{"bad syntax inside a skipped value", R"({"x":[1,{"a":tru]})",
                  "expected `true` at line 1 column 17"},
        ErrorCase{"single quotes", R"({'version':1})", "key must be a string at line 1 column 2"},
        ErrorCase{"comment", "{/* c */}", "key must be a string at line 1 column 2"},
        ErrorCase{"position counts lines and characters",
                  "{\n  \"title\": \"\xC3\xA9\xC3\xA9\",\n  \"version\": \"1\"\n}",
                  "invalid type: string \"1\", expected u32 at line 3 column 14"}),
    case_name);

// Escape errors point at the backslash (column 11), and UTF-8 errors at the first bad byte. A raw
// tab is refused at its own column, 12. Keys are checked for UTF-8 even when they are unknown and
// would be skipped.
INSTANTIATE_TEST_SUITE_P(
    Strings, JsonReaderRefuses,
    testing::Values(
        ErrorCase{"lone leading surrogate", R"({"title":"\ud83d"})",
                  "lone leading surrogate in hex escape at line 1 column 11"},
        ErrorCase{"leading surrogate before a non-surrogate", R"({"title":"\ud83d\u0041"})",
                  "lone leading surrogate in hex escape at line 1 column 11"},
        ErrorCase{"lone trailing surrogate", R"({"title":"\ude00"})",
                  "lone trailing surrogate in hex escape at line 1 column 11"},
        ErrorCase{"unknown escape", R"({"title":"\x41"})", "invalid escape at line 1 column 11"},
        ErrorCase{"short hex escape", R"({"title":"\u12"})", "invalid escape at line 1 column 11"},
        ErrorCase{"raw control character", "{\"title\":\"a\tb\"}",
                  "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
                  "column 12"},
        ErrorCase{"unterminated", R"({"title":"abc)",
                  "EOF while parsing a string at line 1 column 14"},
        ErrorCase{"invalid byte", "{\"title\":\"\xFF\"}",
                  "invalid UTF-8 in string at line 1 column 11"},
        ErrorCase{"overlong form", "{\"title\":\"\xC0\xAF\"}",
                  "invalid UTF-8 in string at line 1 column 11"},
        ErrorCase{"encoded surrogate", "{\"title\":\"\xED\xA0\x80\"}",
                  "invalid UTF-8 in string at line 1 column 11"},
        ErrorCase{"above U+10FFFF", "{\"title\":\"\xF4\x90\x80\x80\"}",
                  "invalid UTF-8 in string at line 1 column 11"},
        ErrorCase{"truncated sequence", "{\"title\":\"\xE2\x82\"}",
                  "invalid UTF-8 in string at line 1 column 11"},
        ErrorCase{"invalid UTF-8 in an unknown key", "{\"x\xFF\":1}",
                  "invalid UTF-8 in string at line 1 column 4"}),
    case_name);

#undef DOC_HEAD

TEST(JsonReader, DecodesEveryEscape) {
    const auto text =
        json::read<std::string>(R"("\"\\\/\b\f\n\r\t\u0000\u00e9\u20ac\uD834\uDD1E")");
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, std::string("\"\\/\b\f\n\r\t", 8) + std::string(1, '\0') +
                         "\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E");
}

TEST(JsonReader, RefusesDeepNestingWithoutExhaustingTheStack) {
    // The first '[' sits at column 6, so column 133 is the 128th '['. The outer object plus 127
    // arrays are accepted, and the next level is refused long before the input ends.
    const std::string deep = "{\"x\":" + std::string(1'000'000, '[');
    EXPECT_EQ(error_of(deep), "recursion limit exceeded at line 1 column 133");

    // Reasonable nesting inside an unknown value is fine.
    const std::string nested = std::string(50, '[') + std::string(50, ']');
    // 50 levels inside a skipped value stay below that limit.
    const auto doc = json::read<Doc>(
        R"({"version":1,"title":"t","main":{"name":"a","size":1},"x":)" + nested + "}");
    EXPECT_TRUE(doc) << doc.error();
}

// Peek looks only at the first byte after whitespace. "tru" still reports True, while "+1", a
// byte-order mark and input that is empty or only whitespace report Invalid.
TEST(JsonReader, PeekNamesTheNextValueByItsFirstByteAndConsumesNothingElse) {
    using Next = json::Reader::Next;
    const std::vector<std::pair<std::string, Next>> cases = {
        {" {}", Next::Object},
        {"\t[]", Next::Array},
        {"\"x\"", Next::String},
        {"-1", Next::Number},
        {"0", Next::Number},
        {"true", Next::True},
        {"tru", Next::True},
        {"false", Next::False},
        {"null", Next::Null},
        {"", Next::Invalid},
        {"  ", Next::Invalid},
        {"+1", Next::Invalid},
        {"\xEF\xBB\xBF"
         "1",
         Next::Invalid},
    };
    for (const auto& [text, next] : cases) {
        json::Reader reader(text);
        EXPECT_EQ(reader.peek(), next) << text;
        // A second peek gives the same answer, which shows that the first one consumed nothing but
        // whitespace.
        EXPECT_EQ(reader.peek(), next) << text;
    }
    // What follows the peek is read as if it had not happened; a cut-short literal still fails.
    json::Reader reader(" true");
    ASSERT_EQ(reader.peek(), Next::True);
    EXPECT_EQ(reader.read_bool("a boolean"), true);
    json::Reader cut("tru");
    ASSERT_EQ(cut.peek(), Next::True);
    // Peek does not check the literal, so read_bool still refuses "tru".
    EXPECT_FALSE(cut.read_bool("a boolean"));
}

TEST(JsonReader, LeavesATooLongStringShortenedInItsMessage) {
    const std::string long_text(200, 'a');
    // A string value of 200 characters is quoted in the message as its first 64 characters
    // followed by "...".
    const auto error = error_of(R"({"version":")" + long_text + "\"}");
    EXPECT_EQ(error, "invalid type: string \"" + std::string(64, 'a') +
                         "...\", expected u32 at line 1 column 12");
}

TEST(JsonWriter, WritesRecordsCompactlyInTableOrderWithoutEmptyOptionals) {
    const Doc doc{.version = 1,
                  .title = "a\"b\\c\n\x01",
                  .main = {"m", 2, 0, std::nullopt},
                  .items = {{"i", 3, 4, 5}},
                  .tags = {"x"}};
    EXPECT_EQ(json::write(doc),
              R"({"version":1,"title":"a\"b\\c\n\u0001","main":{"name":"m","size":2,"mode":0},)"
              R"("items":[{"name":"i","size":3,"mode":4,"extra":5}],"tags":["x"],"flag":false})");
}

TEST(JsonWriter, OutputReadsBackEqual) {
    // Uses extreme values: the largest u32 and u64, a leading NUL (hence the explicit length 14),
    // 0x1F, 0x7F and multi-byte UTF-8. extra = 0 checks that a present zero is not confused with
    // an empty optional.
    const Doc doc{.version = 4294967295u,
                  .title = std::string("\0\x1f\x7f caf\xC3\xA9 \xF0\x9F\x98\x80", 14),
                  .main = {"", UINT64_MAX, 0, 0},
                  .items = {},
                  .tags = {},
                  .flag = true};
    const auto back = json::read<Doc>(json::write(doc));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, doc);
}

TEST(JsonFreeForm, ReadsAnyValueKeepingIntegerKinds) {
    // Whitespace around the value is allowed. The largest u64 stays unsigned and the smallest i64
    // stays a signed integer. 7.0, 7e0 and 2^64 all become floats, whereas the record reader
    // refuses a number beyond 64 bits.
    const auto value = json::parse_value(
        " {\"u\":18446744073709551615,\"n\":-9223372036854775808,\"f\":7.0,\"e\":7e0,"
        "\"big\":18446744073709551616,\"s\":\"\\u00e9\",\"a\":[null,true,false,{}]} ");
    ASSERT_TRUE(value) << value.error();
    EXPECT_TRUE(value->at("u").is_number_unsigned());
    EXPECT_EQ(value->at("u").get<std::uint64_t>(), 18446744073709551615u);
    EXPECT_TRUE(value->at("n").is_number_integer());
    EXPECT_FALSE(value->at("n").is_number_unsigned());
    for (const char* key : {"f", "e", "big"}) EXPECT_TRUE(value->at(key).is_number_float()) << key;
    EXPECT_EQ(value->at("s"), "\xC3\xA9");
    EXPECT_EQ(value->at("a"), nlohmann::json::parse("[null,true,false,{}]"));
}

// Unlike the usual record reading, a repeated key is refused at any depth, even inside an array.
// 1e999 is reported at the first byte of the value, column 6.
TEST(JsonFreeForm, RefusesARepeatedKeyAtAnyDepthAndWhatTheReaderRefuses) {
    struct Case {
        const char* text;
        const char* error;
    };
    const std::vector<Case> cases = {
        {R"({"a":1,"a":1})", "duplicate field `a` at line 1 column 8"},
        {R"({"x":[{"k":1,"k":2}]})", "duplicate field `k` at line 1 column 14"},
        {R"({"a":1} x)", "trailing characters at line 1 column 9"},
        {R"({"a":01})", "invalid number at line 1 column 7"},
        {R"({"a":1e999})", "number out of range at line 1 column 6"},
    };
    for (const auto& c : cases) {
        const auto value = json::parse_value(c.text);
        ASSERT_FALSE(value) << c.text;
        EXPECT_EQ(value.error(), c.error) << c.text;
    }
}

// Keys are sorted by bytes, so "Z" comes before "z" and the bytes C3 A9 come after every ASCII
// key. Pretty output indents by two spaces and writes an empty object as "{}".
TEST(JsonWriter, FreeFormValuesHaveSortedKeysCompactAndPretty) {
    const auto value = nlohmann::json::parse(R"({"b":1,"a":{"z":null,"Z":[1,"x"]},"\u00e9":true})");
    EXPECT_EQ(json::to_compact(value),
              "{\"a\":{\"Z\":[1,\"x\"],\"z\":null},\"b\":1,\"\xC3\xA9\":true}");
    EXPECT_EQ(json::to_pretty(value),
              "{\n  \"a\": {\n    \"Z\": [\n      1,\n      \"x\"\n    ],\n    \"z\": null\n  },\n"
              "  \"b\": 1,\n  \"\xC3\xA9\": true\n}");
    EXPECT_EQ(json::to_pretty(nlohmann::json::object()), "{}");
}

// The invalid byte 0xFF comes out as U+FFFD (EF BF BD) instead of failing.
TEST(JsonWriter, FreeFormInvalidUtf8IsReplacedNotThrown) {
    const nlohmann::json value = {{"k", std::string("a\xFF")}};
    EXPECT_EQ(json::to_compact(value), "{\"k\":\"a\xEF\xBF\xBD\"}");
}

// describe uses the same wording as the reader's type errors, so free-form errors read the same
// way, and invalid_type wraps it as "invalid type: ..., expected ...".
TEST(JsonDescribe, NamesFreeFormValuesLikeTheReaderDoes) {
    struct Case {
        nlohmann::json value;
        const char* description;
    };
    const std::vector<Case> cases = {
        {nullptr, "null"},
        {true, "boolean `true`"},
        {5, "integer `5`"},
        {-5, "integer `-5`"},
        {1.5, "floating point `1.5`"},
        {"x\"y", "string \"x\\\"y\""},
        {nlohmann::json::array(), "array"},
        {nlohmann::json::object(), "object"},
    };
    for (const auto& c : cases) EXPECT_EQ(json::describe(c.value), c.description);
    EXPECT_EQ(json::invalid_type(5, "a string"), "invalid type: integer `5`, expected a string");
}

}  // namespace
