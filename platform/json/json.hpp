#pragma once

// The strict JSON reader for typed records, and the writers.
//
// A record type is described once by a table of fields (specialise json::Record<T>); the same
// table drives reading and compact writing:
//
//   template <> struct json::Record<Point> {
//       static constexpr std::string_view expected = "struct Point";
//       static constexpr auto fields = std::tuple{json::required("x", &Point::x),
//                                                 json::defaulted("label", &Point::label)};
//   };
//   auto point = json::read<Point>(text);   // value or "{} at line {} column {}"
//   std::string text = json::write(*point);
//
// Reading rules: keys match exactly; unknown keys are skipped with their value (whose syntax is
// still checked); a known key given twice in one record's object is "duplicate field `{}`", and
// so is an unknown one when the reader refuses every repeated key (RepeatedKeys::RefuseAll, asked
// for by the caller; the objects inside a skipped value are not looked at); the first absent
// required key in table order is "missing field `{}`"; a defaulted key that is absent keeps the
// member's default; null is accepted only by std::optional members; integers must fit the
// member's width and sign; the text is exactly one JSON value with only JSON whitespace around
// it; nesting is limited so that a hostile document cannot exhaust the stack.
//
// Supported member types: std::uint32_t, std::uint64_t, bool, std::string, std::optional<T>
// (null or absent reads as nothing; written only when it holds a value), std::vector<T> and
// records. Free-form values use nlohmann::json; to_compact/to_pretty are the one place they are
// written. Everything here is reentrant; a Reader is used by one thread at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace json {

inline constexpr std::size_t kMaxDepth = 128;

template <typename T>
using Expected = std::expected<T, std::string>;
using Done = std::expected<void, std::string>;

// Which keys a record refuses to see twice in its object: the keys of its own table only, so an
// unknown key may occur any number of times, or every key.
enum class RepeatedKeys { RefuseKnown, RefuseAll };

// Pull reader over one document. Every error is already rendered as
// "{message} at line {line} column {column}" (1-based; the column counts characters).
class Reader {
public:
    explicit Reader(std::string_view text, std::size_t max_depth = kMaxDepth,
                    RepeatedKeys repeated_keys = RepeatedKeys::RefuseKnown);
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Typed scalars: each consumes one whole value. A mismatch names the value found and
    // `expected`: "invalid type: {}, expected {}" or, for an integer out of range,
    // "invalid value: {}, expected {}".
    [[nodiscard]] Expected<std::uint64_t> read_unsigned(std::uint64_t max,
                                                        std::string_view expected);
    [[nodiscard]] Expected<std::string> read_string(std::string_view expected);
    [[nodiscard]] Expected<bool> read_bool(std::string_view expected);
    // True, with the null consumed, when the next value is null; nothing is consumed otherwise.
    [[nodiscard]] Expected<bool> consume_null();
    // Checks and skips one value of any type.
    Done skip_value();
    // One value of any type as a free-form value, by the same rules: a key repeated in one
    // object is "duplicate field `{}`". Integers keep their kind (unsigned, negative); fractions,
    // exponents and integers beyond 64 bits become floating point.
    [[nodiscard]] Expected<nlohmann::json> read_value();

    // What the next value is, judged by its first byte; only whitespace is consumed. A literal
    // or number is not checked until it is read or skipped.
    enum class Next { Object, Array, String, Number, True, False, Null, Invalid };
    Next peek();

    // Objects: begin_object, then next_key(first) until it gives nothing (the closing brace is
    // then consumed); after each key the caller reads or skips exactly one value.
    Done begin_object(std::string_view expected);
    [[nodiscard]] Expected<std::optional<std::string>> next_key(bool first);
    // Arrays: begin_array, then next_element(first) until it gives false; after each true the
    // caller reads or skips exactly one value.
    Done begin_array(std::string_view expected);
    [[nodiscard]] Expected<bool> next_element(bool first);

    // Only whitespace may follow the top-level value.
    Done finish();

    // Renders a message at a byte offset of the text.
    std::string error_at(std::size_t offset, std::string_view message) const;
    // Offset of the opening quote of the key that next_key gave last.
    std::size_t key_offset() const { return key_offset_; }
    // Offset of the closing brace or bracket consumed last.
    std::size_t close_offset() const { return close_offset_; }
    // "duplicate field `{}`" at the key that next_key gave last.
    std::string duplicate_key(std::string_view key) const;
    // Which repeated keys the records read from this text refuse.
    RepeatedKeys repeated_keys() const { return repeated_keys_; }

private:
    enum class NumberKind { Unsigned, Negative, Float, Big };
    struct Number {
        std::string_view text;
        NumberKind kind;
        std::uint64_t value;  // Unsigned only
    };

    void skip_whitespace();
    Done enter(std::size_t offset);
    [[nodiscard]] Expected<std::string> scan_string();
    [[nodiscard]] Expected<Number> scan_number();
    Done scan_literal(std::string_view word);
    [[nodiscard]] Expected<std::string> describe_next();
    std::string fail(std::size_t offset, std::string_view what, std::string_view found,
                     std::string_view expected) const;
    static std::string describe_number(const Number& number);

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;
    std::size_t max_depth_;
    RepeatedKeys repeated_keys_;
    std::size_t key_offset_ = 0;
    std::size_t close_offset_ = 0;
};

// ---- record tables ----

enum class Presence { Required, Defaulted };

template <typename C, typename M>
struct Field {
    std::string_view key;
    M C::* member;
    Presence presence;
};

template <typename C, typename M>
constexpr Field<C, M> required(std::string_view key, M C::* member) {
    return {key, member, Presence::Required};
}

// Absent: the member keeps the value the record was constructed with.
template <typename C, typename M>
constexpr Field<C, M> defaulted(std::string_view key, M C::* member) {
    return {key, member, Presence::Defaulted};
}

// Specialise with `expected` (the text a type error names, e.g. "struct FileEntry") and `fields`
// (a std::tuple of required/defaulted fields in declaration order).
template <typename T>
struct Record {};

template <typename T>
concept IsRecord = requires {
    Record<T>::fields;
    Record<T>::expected;
};

namespace detail {

void append_quoted(std::string& out, std::string_view text);
void append_unsigned(std::string& out, std::uint64_t value);

template <typename T>
struct Codec;

template <typename T, std::uint64_t kMax, const char* kExpected>
struct UnsignedCodec {
    static Done read(Reader& reader, T& out) {
        auto value = reader.read_unsigned(kMax, kExpected);
        if (!value) return std::unexpected(std::move(value).error());
        out = static_cast<T>(*value);
        return {};
    }
    static void write(std::string& out, T value) { append_unsigned(out, value); }
};

inline constexpr char kU32[] = "u32";
inline constexpr char kU64[] = "u64";

template <>
struct Codec<std::uint32_t>
    : UnsignedCodec<std::uint32_t, std::numeric_limits<std::uint32_t>::max(), kU32> {};
template <>
struct Codec<std::uint64_t>
    : UnsignedCodec<std::uint64_t, std::numeric_limits<std::uint64_t>::max(), kU64> {};

template <>
struct Codec<bool> {
    static Done read(Reader& reader, bool& out) {
        auto value = reader.read_bool("a boolean");
        if (!value) return std::unexpected(std::move(value).error());
        out = *value;
        return {};
    }
    static void write(std::string& out, bool value) { out += value ? "true" : "false"; }
};

template <>
struct Codec<std::string> {
    static Done read(Reader& reader, std::string& out) {
        auto value = reader.read_string("a string");
        if (!value) return std::unexpected(std::move(value).error());
        out = std::move(*value);
        return {};
    }
    static void write(std::string& out, const std::string& value) { append_quoted(out, value); }
};

template <typename T>
struct Codec<std::optional<T>> {
    static Done read(Reader& reader, std::optional<T>& out) {
        auto null = reader.consume_null();
        if (!null) return std::unexpected(std::move(null).error());
        if (*null) {
            out.reset();
            return {};
        }
        return Codec<T>::read(reader, out.emplace());
    }
    static void write(std::string& out, const std::optional<T>& value) {
        if (value)
            Codec<T>::write(out, *value);
        else
            out += "null";
    }
};

template <typename T>
struct Codec<std::vector<T>> {
    static Done read(Reader& reader, std::vector<T>& out) {
        if (auto begun = reader.begin_array("an array"); !begun) return begun;
        out.clear();
        for (bool first = true;; first = false) {
            auto more = reader.next_element(first);
            if (!more) return std::unexpected(std::move(more).error());
            if (!*more) return {};
            if (auto item = Codec<T>::read(reader, out.emplace_back()); !item) return item;
        }
    }
    static void write(std::string& out, const std::vector<T>& values) {
        out += '[';
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i != 0) out += ',';
            Codec<T>::write(out, values[i]);
        }
        out += ']';
    }
};

template <typename M>
struct IsOptional : std::false_type {};
template <typename M>
struct IsOptional<std::optional<M>> : std::true_type {};

template <typename T>
    requires IsRecord<T>
struct Codec<T> {
    static constexpr auto& fields = Record<T>::fields;
    static constexpr std::size_t kCount = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;

    static Done read(Reader& reader, T& out) {
        if (auto begun = reader.begin_object(Record<T>::expected); !begun) return begun;
        std::array<bool, kCount> seen{};
        std::unordered_set<std::string> unknown;  // kept only when every repeat is refused
        const bool refuse_unknown = reader.repeated_keys() == RepeatedKeys::RefuseAll;
        for (bool first = true;; first = false) {
            auto key = reader.next_key(first);
            if (!key) return std::unexpected(std::move(key).error());
            if (!*key) break;
            Done result;
            bool matched = false;
            [&]<std::size_t... I>(std::index_sequence<I...>) {
                (void)((read_if_key<I>(reader, out, **key, seen.data(), matched, result) || ...));
            }(std::make_index_sequence<kCount>{});
            if (!result) return result;
            if (!matched) {
                if (refuse_unknown && !unknown.insert(**key).second) {
                    return std::unexpected(reader.duplicate_key(**key));
                }
                if (auto skipped = reader.skip_value(); !skipped) return skipped;
            }
        }
        Done missing;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (void)((check_present<I>(reader, seen.data(), missing) || ...));
        }(std::make_index_sequence<kCount>{});
        return missing;
    }

    static void write(std::string& out, const T& value) {
        out += '{';
        bool first = true;
        std::apply([&](const auto&... field) { (write_field(out, value, field, first), ...); },
                   fields);
        out += '}';
    }

private:
    // True when the key belongs to field I (the search stops there).
    template <std::size_t I>
    static bool read_if_key(Reader& reader, T& out, const std::string& key, bool* seen,
                            bool& matched, Done& result) {
        const auto& field = std::get<I>(fields);
        if (key != field.key) return false;
        matched = true;
        if (seen[I]) {
            result = std::unexpected(reader.duplicate_key(key));
            return true;
        }
        seen[I] = true;
        using Member = std::remove_cvref_t<decltype(out.*field.member)>;
        result = Codec<Member>::read(reader, out.*field.member);
        return true;
    }

    template <std::size_t I>
    static bool check_present(Reader& reader, const bool* seen, Done& missing) {
        const auto& field = std::get<I>(fields);
        if (seen[I] || field.presence != Presence::Required) return false;
        missing = std::unexpected(reader.error_at(
            reader.close_offset(), "missing field `" + std::string(field.key) + "`"));
        return true;
    }

    template <typename F>
    static void write_field(std::string& out, const T& value, const F& field, bool& first) {
        const auto& member = value.*field.member;
        using Member = std::remove_cvref_t<decltype(member)>;
        if constexpr (IsOptional<Member>::value) {
            if (!member) return;
        }
        if (!first) out += ',';
        first = false;
        append_quoted(out, field.key);
        out += ':';
        Codec<Member>::write(out, member);
    }
};

}  // namespace detail

// Reads exactly one value of type T (a record, a vector, a scalar) from the whole text.
template <typename T>
[[nodiscard]] Expected<T> read(std::string_view text,
                               RepeatedKeys repeated_keys = RepeatedKeys::RefuseKnown,
                               std::size_t max_depth = kMaxDepth) {
    Reader reader(text, max_depth, repeated_keys);
    T value{};
    if (auto done = detail::Codec<T>::read(reader, value); !done) {
        return std::unexpected(std::move(done).error());
    }
    if (auto done = reader.finish(); !done) return std::unexpected(std::move(done).error());
    return value;
}

// Reads exactly one free-form value from the whole text (Reader::read_value).
[[nodiscard]] Expected<nlohmann::json> parse_value(std::string_view text,
                                                   std::size_t max_depth = kMaxDepth);

// Compact JSON: no whitespace, record keys in table order, empty optionals left out.
template <typename T>
[[nodiscard]] std::string write(const T& value) {
    std::string out;
    detail::Codec<T>::write(out, value);
    return out;
}

// A JSON string literal of the text, escaped as JSON requires (UTF-8 kept as it is).
std::string quote(std::string_view text);

// Free-form values: objects are written with their keys in ascending byte order. Invalid UTF-8 in
// a string is replaced by U+FFFD rather than failing.
std::string to_compact(const nlohmann::json& value);
// 2-space indent, ": " after keys, no line break after the last closing bracket.
std::string to_pretty(const nlohmann::json& value);

// How the reader's messages name a value, for checks done on nlohmann values: "null",
// "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"", "array", "object".
std::string describe(const nlohmann::json& value);
// "invalid type: {}, expected {}" for a value of the wrong type.
std::string invalid_type(const nlohmann::json& value, std::string_view expected);

}  // namespace json
