// The Linux window of the shell: a GTK 3 window holding a WebKitGTK view. The page comes from our
// own URI scheme, which serves the embedded assets; its calls arrive over a script message
// handler with replies and are handed to ipc::Bridge. Everything here runs on the main thread;
// other threads reach it only through window::post().

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "platform/log/log.hpp"
#include "shell/app.hpp"
#include "shell/assets.hpp"
#include "shell/ipc.hpp"
#include "shell/launcher_minute.hpp"
#include "shell/test_hooks.hpp"
#include "shell/window.hpp"

namespace shell {

// The bridge script (bridge_script.js), compiled in by CMake.
extern const char* const kBridgeScript;

namespace {

// Only the window with this label counts as the main one for iconify, deiconify, show and present.
constexpr const char* kMainLabel = "main";

// Deleter that lets GPtr own one GObject reference and drop it with g_object_unref at scope end.
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

// A pending reply to one page call. Released on the main loop, whichever thread drops it.
class PendingReply {
public:
    // Takes its own references on the reply and the JavaScript context, so the call stays
    // answerable after the signal handler has returned.
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* js)
        : reply_(webkit_script_message_reply_ref(reply)),
          js_(static_cast<JSCContext*>(g_object_ref(js))) {}
    // The last owner may be a command thread, so both references are copied out and dropped by a
    // task posted to the main loop rather than here.
    ~PendingReply() {
        WebKitScriptMessageReply* reply = reply_;
        JSCContext* js = js_;
        window::post([reply, js] {
            webkit_script_message_reply_unref(reply);
            g_object_unref(js);
        });
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    // Main thread only.
    void send(const std::string& text) {
        // Wraps the answer as a JavaScript string in the page's context; GPtr drops this
        // function's reference once the value has been handed to the reply.
        GPtr<JSCValue> value(jsc_value_new_string(js_, text.c_str()));
        webkit_script_message_reply_return_value(reply_, value.get());
    }

private:
    WebKitScriptMessageReply* reply_;
    JSCContext* js_;
};

// GLib, GTK and WebKit messages go into our log under the windowing and web-view targets.
GLogWriterOutput glib_writer(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    // Until our log is running, messages go to GLib's default writer; afterwards each becomes one
    // line of our log.
    if (!logging::active()) return g_log_writer_default(level, fields, count, nullptr);
    std::string_view domain = "glib";
    std::string_view message;
    for (gsize i = 0; i < count; ++i) {
        // A negative field length marks a NUL-terminated value; otherwise the value is exactly
        // that many bytes.
        auto text = [&] {
            const char* value = static_cast<const char*>(fields[i].value);
            return fields[i].length < 0
                       ? std::string_view(value)
                       : std::string_view(value, static_cast<std::size_t>(fields[i].length));
        };
        if (g_strcmp0(fields[i].key, "GLIB_DOMAIN") == 0) domain = text();
        if (g_strcmp0(fields[i].key, "MESSAGE") == 0) message = text();
    }
    // Maps GLib levels onto ours, most severe bit first; DEBUG and anything unlisted stay at
    // Debug. Example: G_LOG_LEVEL_CRITICAL becomes Error.
    logging::Level ours = logging::Level::Debug;
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) {
        ours = logging::Level::Error;
    } else if (level & G_LOG_LEVEL_WARNING) {
        ours = logging::Level::Warn;
    } else if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) {
        ours = logging::Level::Info;
    }
    // The domain's prefix picks the target: a "WebKit" or "libsoup" domain goes under kWebView,
    // "Gtk" under kWindowing.
    bool web = domain.starts_with("WebKit") || domain.starts_with("libsoup") ||
               domain.starts_with("JavaScriptCore");
    logging::log(web ? logging::kWebView : logging::kWindowing, ours, "{}: {}", domain, message);
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

// The way other threads reach the window code: fn is moved to the heap, run once at default idle
// priority on the main loop, then freed by the destroy notify, which also frees it if the source
// is removed first.
void window::post(std::function<void()> fn) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

namespace {

// Null unless the window exists and carries the main label, so the window operations below do
// nothing before creation.
GtkWindow* main_window(App::Window& w) {
    return w.window != nullptr && w.label == kMainLabel ? GTK_WINDOW(w.window) : nullptr;
}

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // Requests the origin check rejects get a not-found error rather than the index fallback.
    if (uri == nullptr || !ipc::is_own_origin(uri)) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    // A request without a path is treated as "/", which lookup answers with the index page.
    auto asset = assets::lookup(path != nullptr ? path : "/");
    if (!asset) {
        logging::error(logging::kShell, "cannot serve {}: {}", uri, asset.error());
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, asset.error().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto headers_list = assets::response_headers(*asset);
    auto size = static_cast<gint64>(asset->body.size());
    // g_bytes_new copies the body and the stream takes its own reference, so ours is dropped at
    // once and the asset may go away after return.
    GBytes* bytes = g_bytes_new(asset->body.data(), asset->body.size());
    GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    GPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    std::string mime(asset->mime_type);
    webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
    // Every header from response_headers is appended, so HTML answers carry the security policy
    // alongside the type.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& header : headers_list) {
        soup_message_headers_append(headers, header.name.c_str(), header.value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
    auto& w = *static_cast<App::Window*>(data);
    std::string message;
    // A message that is not a JavaScript string reaches the bridge as an empty text.
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        message = text;
        g_free(text);
    }
    const char* uri = w.view != nullptr ? webkit_web_view_get_uri(w.view) : nullptr;
    // Shared so the responder can be copied to any thread; the text is sent on the main loop, and
    // the reply is released when the last copy goes.
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    // The view's current URI, or an empty one when it has none, goes with the window's label to
    // the bridge.
    w.bridge->handle(message, w.label, uri != nullptr ? uri : "", [pending](std::string text) {
        window::post([pending, text = std::move(text)] { pending->send(text); });
    });
    return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            // Covers the main frame and subframes alike: nothing leaves our origin.
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (uri != nullptr && ipc::is_own_origin(uri)) {
                webkit_policy_decision_use(decision);
            } else {
                logging::warn(logging::kShell, "refused a navigation to {}", uri ? uri : "");
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        // New-window requests are always refused; with on_create returning no view, the page
        // cannot open a second window.
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        // Other decisions, such as responses, are left to WebKit's default handling.
        default:
            return FALSE;
    }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto& w = *static_cast<App::Window*>(data);
    // Keeps the iconified flag current from GDK's events; returning FALSE lets other handlers see
    // the event too.
    w.minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return FALSE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
    logging::error(logging::kWebView, "the web process ended ({})",
                   reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "terminated");
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto& w = *static_cast<App::Window*>(data);
    // A new document starts without listeners; the old one's are gone with it.
    if (event == WEBKIT_LOAD_COMMITTED) w.bridge->listeners().clear();
}

// Alpha is scaled from 0-255 to 0-1, so a = 255 gives 1 and 128 about 0.502.
void set_background(GtkWidget* widget, const Rgba& c) {
    GPtr<GtkCssProvider> css(gtk_css_provider_new());
    std::string rule = fmt::format("window {{ background-color: rgba({},{},{},{}); }}", c.r, c.g,
                                   c.b, static_cast<double>(c.a) / 255.0);
    gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget),
                                   GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void set_icon(GtkWindow* window, std::span<const std::uint8_t> rgba) {
    // Anything but 32 x 32 RGBA (4,096 bytes) is skipped and no icon is set.
    if (rgba.size() != 32 * 32 * 4) return;
    // No copy is made, so the span must outlive the pixbuf; each row is 32 * 4 = 128 bytes with
    // alpha.
    GBytes* bytes = g_bytes_new_static(rgba.data(), rgba.size());
    GPtr<GdkPixbuf> pixbuf(
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4));
    g_bytes_unref(bytes);
    gtk_window_set_icon(window, pixbuf.get());
}

// The web view of the window: the page's message handler, the bridge script before any script
// of the page, the settings and the signals.
[[nodiscard]] Result<WebKitWebView*> create_view(App::Window& w, const WindowConfig& config) {
    WebKitWebContext* web_context = webkit_web_context_get_default();

    GPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    // Failure returns an error before any view exists.
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            content.get(), ipc::kHandlerName, nullptr)) {
        return std::unexpected(std::string("cannot register the page's message handler"));
    }
    std::string signal = fmt::format("script-message-with-reply-received::{}", ipc::kHandlerName);
    g_signal_connect(content.get(), signal.c_str(), G_CALLBACK(on_script_message), &w);
    std::string own_pages = fmt::format("{}/*", ipc::kOrigin);
    const char* allow[] = {own_pages.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);

    // The view uses the default web context, where run_event_loop registered the asset scheme; it
    // keeps its own reference to the content manager, so GPtr's is dropped on return.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                              "user-content-manager", content.get(), nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_javascript(settings, config.javascript);
    webkit_settings_set_enable_developer_extras(settings, config.devtools);
    // Scripts cannot open windows, and file URLs get no extra access.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    // The screen is one still picture with a few small motions. Painted on the CPU, the web
    // process holds no composited layers, their GL buffers or GPU painting caches (more than half
    // of its memory at rest under a software GL), and a motion repaints only the boxes that move.
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // The same colour as the window background, with channels scaled from 0-255 to GdkRGBA's 0-1.
    GdkRGBA background{config.background.r / 255.0, config.background.g / 255.0,
                       config.background.b / 255.0, config.background.a / 255.0};
    webkit_web_view_set_background_color(view, &background);
    // Every handler gets the App::Window as data, so w must outlive the view.
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
    g_signal_connect(view, "create", G_CALLBACK(on_create), &w);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &w);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &w);
    return view;
}

// The toplevel window holding `view`, as the configuration describes it.
GtkWidget* create_toplevel(App& app, App::Window& w, WebKitWebView* view,
                           const WindowConfig& config) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gw = GTK_WINDOW(window);
    gtk_window_set_title(gw, config.title.c_str());
    gtk_window_set_default_size(gw, config.width, config.height);
    // The view's size request makes width x height the content's minimum size.
    gtk_widget_set_size_request(GTK_WIDGET(view), config.width, config.height);
    gtk_window_set_resizable(gw, config.resizable);
    if (config.center) gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(gw, config.decorations);
    gtk_window_set_deletable(gw, config.closable);
    gtk_window_set_keep_above(gw, config.always_on_top);
    gtk_window_set_keep_below(gw, config.always_on_bottom);
    if (config.visible_on_all_workspaces) gtk_window_stick(gw);
    gtk_window_set_skip_taskbar_hint(gw, config.skip_taskbar);
    gtk_window_set_accept_focus(gw, config.focus);
    gtk_window_set_focus_on_map(gw, config.focus);
    set_icon(gw, app.context().window_icon);
    set_background(window, config.background);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    if (config.fullscreen) gtk_window_fullscreen(gw);
    if (config.maximized) gtk_window_maximize(gw);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), &w);
    // Destroying this window ends gtk_main, which lets run_event_loop go on to its normal exit.
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }),
                     nullptr);
    return window;
}

[[nodiscard]] Status create_window(App& app, App::Window& w, const WindowConfig& config) {
    // When the view cannot be made, w is left untouched and the error goes back to run_event_loop.
    WebKitWebView* view = TRY(create_view(w, config));
    GtkWidget* window = create_toplevel(app, w, view, config);
    w.window = window;
    w.view = view;
    w.label = config.label;
    test_hooks().window_created(app, window, view);
    // config.url is relative: "index.html" becomes the origin followed by "/index.html", later
    // served by serve_asset.
    std::string url = fmt::format("{}/{}", ipc::kOrigin, config.url);
    webkit_web_view_load_uri(view, url.c_str());
    // An invisible window still loads its page; show() can map it later.
    if (config.visible) {
        gtk_widget_show_all(window);
        if (config.focus) gtk_window_present(GTK_WINDOW(window));
    }
    return {};
}

}  // namespace

std::string run_event_loop(App& app) {
    // Set before GTK starts, so messages from opening the display already reach glib_writer.
    g_log_set_writer_func(glib_writer, nullptr, nullptr);
    if (!gtk_init_check(nullptr, nullptr)) {
        return "cannot open the display (is DISPLAY set?)";
    }
    const Context& context = app.context();
    // window_ holds a single App::Window, so exactly one configuration is accepted.
    if (context.windows.size() != 1) {
        return fmt::format("the shell shows exactly one window; {} configured",
                           context.windows.size());
    }

    // Registered on the default context before any view exists; marked secure and CORS-enabled so
    // its pages count as a secure context.
    WebKitWebContext* web_context = webkit_web_context_get_default();
    std::string scheme(ipc::kScheme);
    webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), serve_asset, nullptr,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    App::Window& w = *app.window_;
    // Each responder is wrapped so that every answer also reports command_answered, which drives
    // the trial and first minute; with no handler, each command is answered as not found.
    w.bridge = std::make_unique<ipc::Bridge>(
        context.access,
        [&app, &w](std::string_view name, const lib::Json& args, lib::Responder respond) {
            if (app.handler_) {
                app.handler_(app, name, args, [&app, respond](lib::Answer answer) {
                    respond(std::move(answer));
                    app.command_answered();
                });
            } else {
                respond(std::unexpected(lib::command_not_found(name)));
            }
        },
        [&app] { return app.is_main_minimized(); });
    if (auto created = create_window(app, w, context.windows.front()); !created) {
        return created.error();
    }

    // Blocks until gtk_main_quit, which the window's destroy handler calls.
    gtk_main();
    // The window closed: a normal end, which also ends a first minute.
    minute::close();
    // app.exit never returns, so only the error paths above leave this function.
    app.exit(0);
}

void window::run_script(App::Window& w, const std::string& event, const std::string& script) {
    // Runs only when the current document listens for the event; a committed load clears the
    // listeners, so events are dropped until new ones are added.
    if (w.view == nullptr || !w.bridge || !w.bridge->listeners().any(event)) return;
    // No callback is passed, so the script's result and any error are ignored.
    webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Like the three below, acts only on the main window and does nothing before it exists.
void window::iconify(App::Window& w) {
    if (GtkWindow* main = main_window(w)) gtk_window_iconify(main);
}

void window::deiconify(App::Window& w) {
    if (GtkWindow* main = main_window(w)) gtk_window_deiconify(main);
}

void window::show(App::Window& w) {
    if (GtkWindow* main = main_window(w)) gtk_widget_show(GTK_WIDGET(main));
}

void window::present(App::Window& w) {
    if (GtkWindow* main = main_window(w)) gtk_window_present(main);
}

}  // namespace shell
