#pragma once

// The command layer's host for tests that have no window: every window operation does nothing
// and the window never counts as minimised. Tests that watch events or the window override what
// they watch. Only for test targets that link the command layer.

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "src/lib/app.hpp"
#include "src/lib/dispatch.hpp"

namespace test_support {

class WindowlessHost : public lib::AppHost {
public:
    void emit(std::string_view, const lib::Json&) override {}
    void minimize_main() override {}
    void unminimize_main() override {}
    void show_main() override {}
    void focus_main() override {}
    bool is_main_minimized() override { return false; }
    void restart(std::string_view) override {}
};

// The compact answer of one argument-less command run on a fresh windowless host, as the page
// receives it, or "error: " and the error text; waits at most 30 s.
inline std::string compact_answer(std::string_view name) {
    WindowlessHost host;
    lib::AppState state(host);
    auto promise = std::make_shared<std::promise<lib::Answer>>();
    auto future = promise->get_future();
    lib::handle_command(state, name, lib::Json::object(),
                        [promise](lib::Answer a) { promise->set_value(std::move(a)); });
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        return "no answer within 30 s";
    }
    const lib::Answer answer = future.get();
    if (!answer) return "error: " + answer.error();
    return answer->dump();
}

}  // namespace test_support
