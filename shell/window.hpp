#pragma once

// The window host's side of App (gtk_webview.cpp): the main loop and the window "main" with its
// page. App's members reach the window only through these.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "shell/app.hpp"
#include "shell/ipc.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace shell {

struct App::Window {
    GtkWidget* window = nullptr;  // owned by GTK as a toplevel
    WebKitWebView* view = nullptr;
    std::string label;
    std::unique_ptr<ipc::Bridge> bridge;
    std::atomic<bool> minimized{false};
};

namespace window {

// Runs `fn` on the main loop. Callable from any thread, also before the loop runs.
void post(std::function<void()> fn);

// On the main thread; each does nothing while there is no window "main". run_script runs the
// event's script in the page when the page listens to `event`.
void run_script(App::Window& w, const std::string& event, const std::string& script);
void iconify(App::Window& w);
void deiconify(App::Window& w);
void show(App::Window& w);
void present(App::Window& w);

}  // namespace window

}  // namespace shell
