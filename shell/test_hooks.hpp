#pragma once

// The one seam the launcher's test build plugs into. The product links shell/no_test_hooks.cpp,
// whose hooks change nothing; the test build links the window probe (tests/window/probe/).
// Every hook is called on the main thread.

#include <chrono>
#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace shell {

class App;
struct Context;

class TestHooks {
public:
    virtual ~TestHooks() = default;
    // Before any service is set up: the context the launcher runs with.
    virtual void configure(Context&) {}
    // Once the window and its view exist, before the page loads.
    virtual void window_created(App&, GtkWidget* /*window*/, WebKitWebView* /*view*/) {}
    // Right before a restart executes `executable`, after the self-update has proven it.
    virtual void restarting(const std::string& /*executable*/) {}
    // How long after a restart the new launcher has to come up, from the built-in time.
    virtual std::chrono::milliseconds trial_deadline(std::chrono::milliseconds built_in) {
        return built_in;
    }
    // How long a new launcher keeps the previous one after its trial, from the built-in time.
    virtual std::chrono::milliseconds first_minute(std::chrono::milliseconds built_in) {
        return built_in;
    }
    // The version that "--version" prints, from the one built in.
    virtual std::string announced_version(std::string built_in) { return built_in; }
};

// This build's hooks.
TestHooks& test_hooks();

}  // namespace shell
