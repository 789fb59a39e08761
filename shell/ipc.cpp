/*
 * Turns one page message into exactly one reply text. handle checks the page's origin first, then
 * parses the message. Names starting "shell:" must pass the access table and run in shell_command;
 * every other name goes to the command handler. A shared OnceReply carries the reply through every
 * path, so a second answer from a handler, or an exception after an answer, is dropped. Listeners
 * records listen and unlisten calls under a mutex. encode_answer and emit_script build the texts
 * sent to the page.
 */
#include "shell/ipc.hpp"

#include <atomic>
#include <exception>
#include <memory>

#include <fmt/format.h>

#include "platform/json/json.hpp"

namespace shell::ipc {

namespace {

std::string dump(const Json& value, bool ascii) {
    // An indent of -1 gives compact output with no newlines. The replace handler turns invalid
    // UTF-8 into U+FFFD instead of throwing, and ascii escapes every non-ASCII character.
    return value.dump(-1, ' ', ascii, Json::error_handler_t::replace);
}

std::string type_name(const Json& value) {
    // The library reports integers as "number", so an error for 5 would read the same as one for
    // 5.5. This reports "integer" for 5 and "number" for 5.5.
    return value.is_number_integer() ? "integer" : std::string(value.type_name());
}

// The reply for one message, sent at most once even when a handler answers twice.
class OnceReply {
public:
    explicit OnceReply(Reply reply) : reply_(std::move(reply)) {}
    void send(const lib::Answer& answer) {
        // exchange returns the old flag, so only the first caller, on any thread, sees false and
        // sends.
        if (!sent_.exchange(true)) reply_(encode_answer(answer));
    }

private:
    Reply reply_;
    std::atomic<bool> sent_{false};
};

}  // namespace

bool is_own_origin(std::string_view uri) {
    if (!uri.starts_with(kOrigin)) return false;
    std::string_view rest = uri.substr(kOrigin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool is_shell_command(std::string_view name) {
    return name.starts_with("shell:");
}

[[nodiscard]] Result<Request> parse_request(std::string_view message) {
    if (message.size() > kMaxMessageBytes) {
        return std::unexpected(std::string("invalid bridge message: too large"));
    }
    // The core's strict reader: nesting past its depth limit and a key given twice are refused,
    // so a hostile page can neither hold the main thread in a deep parse nor smuggle a second
    // "cmd" past whatever looked at the first.
    auto parsed = json::parse_value(message);
    if (!parsed) return std::unexpected(std::string("invalid bridge message: not JSON"));
    Json json = std::move(*parsed);
    if (!json.is_object()) {
        return std::unexpected(std::string("invalid bridge message: not an object"));
    }
    auto cmd = json.find("cmd");
    if (cmd == json.end() || !cmd->is_string()) {
        return std::unexpected(std::string("invalid bridge message: no command name"));
    }
    Request request{cmd->get<std::string>(), Json::object()};
    // A null "args" is treated like an absent one, so {"cmd":"x","args":null} yields an empty
    // object.
    if (auto args = json.find("args"); args != json.end() && !args->is_null()) {
        if (!args->is_object()) {
            return std::unexpected(
                fmt::format("invalid args for command `{}`: expected an object, found {}",
                            request.command, type_name(*args)));
        }
        request.args = std::move(*args);
    }
    return request;
}

AccessTable AccessTable::launcher() {
    return AccessTable({{std::string(kListen), "main"},
                        {std::string(kUnlisten), "main"},
                        {std::string(kIsMinimized), "main"}});
}

bool AccessTable::allows(std::string_view command, std::string_view window) const {
    for (const Grant& grant : grants_) {
        // The first matching grant allows the call, and "*" matches any window. An empty table
        // allows nothing.
        if (grant.command == command && (grant.window == "*" || grant.window == window)) {
            return true;
        }
    }
    return false;
}

std::string encode_answer(const lib::Answer& answer) {
    Json reply = Json::object();
    if (answer) {
        reply["ok"] = *answer;
    } else {
        reply["err"] = answer.error();
    }
    return dump(reply, false);
}

std::string emit_script(std::string_view event, const Json& payload) {
    return fmt::format("window.__ZORVANE__&&window.__ZORVANE__.__emit({},{});",
                       dump(Json(std::string(event)), true), dump(payload, true));
}

std::int64_t Listeners::add(std::string event) {
    std::lock_guard lock(mutex_);
    // Ids start at 1 and only grow, so a removed id is never handed out again.
    std::int64_t id = next_id_++;
    entries_.emplace_back(id, std::move(event));
    return id;
}

void Listeners::remove(std::string_view event, std::int64_t id) {
    std::lock_guard lock(mutex_);
    // Both the id and the event must match, so an unlisten naming the wrong event leaves the entry
    // in place.
    std::erase_if(entries_, [&](const auto& e) { return e.first == id && e.second == event; });
}

bool Listeners::any(std::string_view event) const {
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries_) {
        if (entry.second == event) return true;
    }
    return false;
}

void Listeners::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

lib::Answer Bridge::shell_command(const Request& request) {
    auto text_arg = [&](const char* key) -> Result<std::string> {
        auto it = request.args.find(key);
        if (it == request.args.end()) {
            return std::unexpected(
                fmt::format("invalid args `{}` for command `{}`: command {} "
                            "missing required key {}",
                            key, request.command, request.command, key));
        }
        if (!it->is_string()) {
            return std::unexpected(
                fmt::format("invalid args `{}` for command `{}`: invalid type: "
                            "{}, expected a string",
                            key, request.command, type_name(*it)));
        }
        return it->get<std::string>();
    };

    if (request.command == kListen) {
        std::string event = TRY(text_arg("event"));
        // The answer to a listen is the new listener id.
        return Json(listeners_.add(std::move(event)));
    }
    if (request.command == kUnlisten) {
        std::string event = TRY(text_arg("event"));
        auto id = request.args.find("id");
        // A missing or non-integer id is ignored, and the unlisten still answers null.
        if (id != request.args.end() && id->is_number_integer()) {
            listeners_.remove(event, id->get<std::int64_t>());
        }
        return Json(nullptr);
    }
    // With no is_minimized callback, the answer is false.
    if (request.command == kIsMinimized) return Json(is_minimized_ ? is_minimized_() : false);
    return std::unexpected(lib::command_not_found(request.command));
}

void Bridge::handle(std::string_view message, std::string_view window, std::string_view page_uri,
                    Reply reply) {
    // Shared ownership lets the responder copied into the handler keep the reply alive after
    // handle returns, for an answer given later from another thread.
    auto once = std::make_shared<OnceReply>(std::move(reply));
    if (!is_own_origin(page_uri)) {
        once->send(
            std::unexpected(std::string("calls are accepted only from the launcher's own page")));
        return;
    }
    auto request = parse_request(message);
    if (!request) {
        once->send(std::unexpected(request.error()));
        return;
    }
    if (is_shell_command(request->command)) {
        if (!access_.allows(request->command, window)) {
            once->send(std::unexpected(fmt::format("command {} is not allowed", request->command)));
            return;
        }
        once->send(shell_command(*request));
        return;
    }
    // If the handler throws after it has already answered, the failure text is dropped by
    // OnceReply.
    try {
        handler_(request->command, request->args,
                 [once](lib::Answer answer) { once->send(answer); });
    } catch (const std::exception& e) {
        once->send(
            std::unexpected(fmt::format("command {} failed: {}", request->command, e.what())));
    }
}

}  // namespace shell::ipc
