#pragma once

// The page's calls, in plain C++: parse a bridge message, check where it comes from and whether
// the command may run, route it to the shell's own commands or to the command handler, and encode
// the answer. Also the script that pushes an event into the page. The web-view code only hands
// messages in and replies out (the wire format is described in bridge_script.js).

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/util/result.hpp"
#include "src/lib/app.hpp"

namespace shell::ipc {

using Json = lib::Json;

// The page's origin: our own URI scheme, registered secure and CORS-enabled.
inline constexpr std::string_view kScheme = "zorvane";
inline constexpr std::string_view kOrigin = "zorvane://app";
// The script message handler that carries the calls.
inline constexpr const char* kHandlerName = "zorvane";

// The shell's own commands that the page-side library uses.
inline constexpr std::string_view kListen = "shell:event.listen";
inline constexpr std::string_view kUnlisten = "shell:event.unlisten";
inline constexpr std::string_view kIsMinimized = "shell:window.is_minimized";

// Messages larger than this are refused unread.
inline constexpr std::size_t kMaxMessageBytes = 16u << 20;

// Whether a URI is on our origin ("zorvane://app" followed by a path, query or nothing).
bool is_own_origin(std::string_view uri);

// Shell commands carry this prefix; every other name is one of the program's own commands.
bool is_shell_command(std::string_view name);

struct Request {
    std::string command;
    Json args;  // always an object
};

// {"cmd": name, "args": {...}}; "args" may be absent. The error is a plain text for the page.
[[nodiscard]] Result<Request> parse_request(std::string_view message);

// Which shell commands a window may call. The program's own commands are not listed: they are
// always allowed.
class AccessTable {
public:
    struct Grant {
        std::string command;
        std::string window;  // the window label pattern: a label, or "*" for every window
    };

    AccessTable() = default;
    explicit AccessTable(std::vector<Grant> grants) : grants_(std::move(grants)) {}

    // The launcher's table: listen, unlisten and is-minimised, for the window "main".
    static AccessTable launcher();

    bool allows(std::string_view command, std::string_view window) const;

private:
    std::vector<Grant> grants_;
};

// The reply texts: {"ok": value} or {"err": "text"}. Invalid UTF-8 in strings becomes U+FFFD.
std::string encode_answer(const lib::Answer& answer);

// A script that delivers an event to the page's listeners. The event name and the payload are
// written as JSON with every non-ASCII character escaped, so no text can break out of the call.
std::string emit_script(std::string_view event, const Json& payload);

// The page's event listeners, as the shell records them. Thread-safe.
class Listeners {
public:
    std::int64_t add(std::string event);
    void remove(std::string_view event, std::int64_t id);
    bool any(std::string_view event) const;
    // A new document has no listeners.
    void clear();

private:
    mutable std::mutex mutex_;
    std::int64_t next_id_ = 1;
    std::vector<std::pair<std::int64_t, std::string>> entries_;
};

// Runs a program command: answers through the responder exactly once (or never, when the
// process restarts), from any thread, and answers "Command {} not found" for unknown names.
using CommandHandler =
    std::function<void(std::string_view name, const Json& args, lib::Responder respond)>;
// Called with the reply text; the bridge calls it at most once per message, from any thread.
using Reply = std::function<void(std::string reply)>;

class Bridge {
public:
    Bridge(AccessTable access, CommandHandler handler, std::function<bool()> is_minimized)
        : access_(std::move(access)),
          handler_(std::move(handler)),
          is_minimized_(std::move(is_minimized)) {}

    // Handles one message that the page in window `window` showing `page_uri` posted. Messages
    // from any other origin are refused without being parsed.
    void handle(std::string_view message, std::string_view window, std::string_view page_uri,
                Reply reply);

    Listeners& listeners() { return listeners_; }

private:
    lib::Answer shell_command(const Request& request);

    AccessTable access_;
    CommandHandler handler_;
    std::function<bool()> is_minimized_;
    Listeners listeners_;
};

}  // namespace shell::ipc
