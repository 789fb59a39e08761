#pragma once

// The seam between the command layer and whatever hosts it: the desktop shell (window, web view)
// or the headless command runner. Commands reach the host only through AppHost.

#include <atomic>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lib {

// Ordered, so that answers keep the key order their types declare.
using Json = nlohmann::ordered_json;

// A command's answer: its JSON value, or the plain error text shown to the user.
using Answer = std::expected<Json, std::string>;
// Called exactly once per command, from any thread.
using Responder = std::function<void(Answer)>;

// The shared pause switch: cleared when an install or repair starts, set by `pause_install`.
struct CancelFlag {
    std::atomic<bool> value{false};
};

// Services of the host. Every member may be called from any thread; window operations are
// posted to the host's main loop and return without waiting, except is_minimized.
class AppHost {
public:
    virtual ~AppHost() = default;
    virtual void emit(std::string_view event, const Json& payload) = 0;
    virtual void minimize_main() = 0;
    virtual void unminimize_main() = 0;
    virtual void show_main() = 0;
    virtual void focus_main() = 0;
    virtual bool is_main_minimized() = 0;
    // Ends the process and starts the launcher again (after a self-update).
    virtual void restart() = 0;
};

}  // namespace lib
