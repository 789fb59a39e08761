#pragma once

// The one seam the launcher's test build plugs into. The product links shell/no_test_hooks.cpp,
// whose hooks change nothing; the test build links the window probe (tests/window/probe/).
// Both hooks are called on the main thread.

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
};

// This build's hooks.
TestHooks& test_hooks();

}  // namespace shell
