/*
 * Turns a command name and JSON arguments from the page into a run of a registered body and
 * delivers the answer. dispatch_command finds the spec by name, and read_call decodes each
 * declared argument into a Call. A Sync body then runs on the calling thread, while an Async one
 * runs as a task on state.runtime that owns the moved Call. In both cases the responder gets the
 * answer unless the body withheld it. Argument errors keep the fixed "invalid type: ..., expected
 * ..." wording.
 */
#include "src/lib/dispatch.hpp"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include <fmt/format.h>

namespace lib {

namespace {

std::string dump(const Json& value) {
    // Compact output, and invalid UTF-8 is replaced instead of throwing, so describing a bad value
    // can never itself fail.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The found half of a type error, in the words the page has always seen:
// "invalid type: integer `5`, expected a string".
std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return fmt::format("boolean `{}`", dump(value));
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return fmt::format("integer `{}`", dump(value));
        case Json::value_t::number_float:
            return fmt::format("floating point `{}`", dump(value));
        case Json::value_t::string:
            // dump keeps the quotes, so the string x reads as: invalid type: string "x", expected
            // a sequence.
            return fmt::format("string {}", dump(value));
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        case Json::value_t::binary:
            return "byte array";
        case Json::value_t::discarded:
            // A discarded value falls through to "unknown value".
            break;
    }
    return "unknown value";
}

std::string invalid_type(const Json& found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

// Decodes one page argument; the error is the reason part of the invalid-args message.
[[nodiscard]] Result<Call::Value> decode(const Json& value, ArgType type) {
    switch (type) {
        case ArgType::Text:
        case ArgType::OptionalText:
            // A present OptionalText must still be a string: null gives "invalid type: null,
            // expected a string".
            if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
            return Call::Value(value.get<std::string>());
        case ArgType::TextList: {
            if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
            std::vector<std::string> texts;
            texts.reserve(value.size());
            // The first non-string item ends decoding: ["a", 5] gives "invalid type: integer `5`,
            // expected a string".
            for (const auto& item : value) {
                if (!item.is_string()) return std::unexpected(invalid_type(item, "a string"));
                texts.push_back(item.get<std::string>());
            }
            return Call::Value(std::move(texts));
        }
    }
    // Reached only for an ArgType value outside the listed enumerators.
    return std::unexpected(std::string("unsupported argument type"));
}

// The value of an argument the page left out, or the reason it may not be left out.
[[nodiscard]] Result<Call::Value> absent(const CommandSpec& spec, const ArgSpec& arg) {
    // An omitted OptionalText becomes an empty string, so text() still finds the key.
    if (arg.type == ArgType::OptionalText) return Call::Value(std::string());
    return std::unexpected(fmt::format("command {} missing required key {}", spec.name, arg.key));
}

// Reads the page arguments in the order the command declares them; the first one that fails
// ends it.
[[nodiscard]] Result<Call> read_call(const CommandSpec& spec, AppState& state, const Json& args) {
    Call call(state.host, state.cancel, state.runtime);
    for (const auto& arg : spec.args) {
        const Json* value = nullptr;
        // A non-object args value, such as null or an array, counts as every key absent, so a
        // command without arguments accepts it.
        if (args.is_object()) {
            auto it = args.find(arg.key);
            if (it != args.end()) value = &*it;
        }
        auto decoded = value ? decode(*value, arg.type) : absent(spec, arg);
        if (!decoded) {
            return std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", arg.key,
                                               spec.name, decoded.error()));
        }
        call.set(arg.key, std::move(*decoded));
    }
    return call;
}

// Bodies must not throw; one that does still answers, so the page's call does not hang.
Answer run_body(const Body& body, Call& call) {
    try {
        return body(call);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    } catch (...) {
        return std::unexpected(std::string("the command failed unexpectedly"));
    }
}

}  // namespace

const Call::Value& Call::find(std::string_view key) const {
    for (const auto& [name, value] : args_) {
        if (name == key) return value;
    }
    // Inside a body, run_body turns this logic_error into the error answer that carries its text.
    throw std::logic_error(fmt::format("argument `{}` is not declared for this command", key));
}

const std::string& Call::text(std::string_view key) const {
    // Asking for the wrong kind of value throws std::bad_variant_access, which run_body also turns
    // into an answer.
    return std::get<std::string>(find(key));
}

const std::vector<std::string>& Call::texts(std::string_view key) const {
    return std::get<std::vector<std::string>>(find(key));
}

bool dispatch_command(std::span<const CommandSpec> table, AppState& state, std::string_view name,
                      const Json& args, const Responder& respond) {
    auto spec = std::ranges::find_if(table, [&](const CommandSpec& s) { return s.name == name; });
    // No answer is sent here: false lets the caller or host handle a name it takes for itself.
    if (spec == table.end()) return false;

    auto call = read_call(*spec, state, args);
    if (!call) {
        respond(std::unexpected(std::move(call).error()));
        return true;
    }
    if (spec->kind == Kind::Sync) {
        Answer answer = run_body(spec->body, *call);
        // A body that withheld its answer gets none sent from here.
        if (!call->answer_withheld()) respond(std::move(answer));
        return true;
    }
    // The body and responder are copied and the Call is moved, so the task owns everything it uses
    // after this returns.
    state.runtime.spawn([body = spec->body, call = std::move(*call), respond]() mutable {
        Answer answer = run_body(body, call);
        if (!call.answer_withheld()) respond(std::move(answer));
    });
    return true;
}

bool dispatch_command(AppState& state, std::string_view name, const Json& args,
                      const Responder& respond) {
    return dispatch_command(command_table(), state, name, args, respond);
}

void handle_command(AppState& state, std::string_view name, const Json& args,
                    const Responder& respond) {
    if (!dispatch_command(state, name, args, respond)) {
        // The host's form of the unknown-name error, filled with the name as it was sent.
        respond(std::unexpected(command_not_found(name)));
    }
}

}  // namespace lib
