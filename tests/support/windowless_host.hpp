#pragma once

// The command layer's host for tests that have no window: every window operation does nothing
// and the window never counts as minimised. Tests that watch events or the window override what
// they watch. Only for test targets that link the command layer.

#include <string_view>

#include "lib/app.hpp"

namespace test_support {

class WindowlessHost : public lib::AppHost {
public:
    void emit(std::string_view, const lib::Json&) override {}
    void minimize_main() override {}
    void unminimize_main() override {}
    void show_main() override {}
    void focus_main() override {}
    bool is_main_minimized() override { return false; }
    void restart() override {}
};

}  // namespace test_support
