// The test build's hooks (shell/test_hooks.hpp), each switched on by a variable:
//   ZORVANE_TEST_LAUNCHER_VERSION        the version this launcher claims to be;
//   ZORVANE_TEST_LAUNCHER_VERSIONS       the version each file claims, before the above;
//   ZORVANE_TEST_UPDATER_ENDPOINT, _PUBKEY   a local self-update endpoint and its key;
//   ZORVANE_TEST_SINGLE_INSTANCE_SOCKET  the socket, so that tests run beside a real launcher;
//   ZORVANE_TEST_PROBE                   a PNG path: once the page has loaded, the probe
//       (probe.js) exercises the bridge from inside the page, the result and the window's state
//       go to the log as one line "window probe: {...}", a screenshot goes to the path, and the
//       window closes;
//   ZORVANE_TEST_PROBE_SETTLE, _SHEET    the probe waits until the screen has left checking, and
//       leaves that tool's sheet open for the picture (tools/docs/screenshot.sh);
//   ZORVANE_TEST_RESTART_MARKER          a file: while it is missing, the probe creates it and
//       restarts the launcher instead of closing the window;
//   ZORVANE_TEST_SWAP_AT_RESTART         a file that a restart renames over the launcher right
//       before executing it (once), so that what the self-update proved is not what starts;
//   ZORVANE_TEST_TRIAL_MS                how long a new launcher has to come up after a restart;
//   ZORVANE_TEST_DIE_AT_START            a file's "<device>:<inode>": the launcher executing that
//       file dies by SIGSEGV before any service is set up, as a release broken at start-up does.
//   ZORVANE_TEST_MINUTE_MS               how long it keeps the previous launcher after that.
// "--version" prints the version claimed, as a restart into ZORVANE_RESTARTED_INTO would.

#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <charconv>
#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/log/log.hpp"
#include "platform/os/os.hpp"
#include "shell/app.hpp"
#include "shell/context.hpp"
#include "shell/ipc.hpp"
#include "shell/test_hooks.hpp"
#include "shell/updater.hpp"

namespace shell {

// probe.js and page_watch.js, compiled in by CMake.
extern const char* const kProbeScript;
extern const char* const kPageWatchScript;

namespace {

constexpr const char* kVersionVariable = "ZORVANE_TEST_LAUNCHER_VERSION";
constexpr const char* kVersionFileVariable = "ZORVANE_TEST_LAUNCHER_FILE";
constexpr const char* kTestHandler = "zorvane_test";

// The device and inode of the running executable.
std::string own_file() {
    struct stat st{};
    if (::stat("/proc/self/exe", &st) != 0) return {};
    return fmt::format("{}:{}", st.st_dev, st.st_ino);
}

// The claimed version follows a self-update: a launcher that a restart executed from another
// file than the one the claim was made for (the install wrote the new one) is the version it was
// restarted into; the previous launcher, started again from its own file, keeps the claim. The
// claim and its file go on in the environment, which the restart passes to the new image.
std::string claimed_version(std::string claim) {
    const std::string file = own_file();
    const auto claimed_for = os::env_text(kVersionFileVariable);
    const auto restarted_into = os::env_text(kRestartedIntoVariable);
    if (claimed_for && restarted_into && *claimed_for != file) claim = *restarted_into;
    ::setenv(kVersionVariable, claim.c_str(), 1);
    ::setenv(kVersionFileVariable, file.c_str(), 1);
    return claim;
}

// The version that ZORVANE_TEST_LAUNCHER_VERSIONS ("<file>=<version>,...", a file as own_file
// names it) gives the running executable: a start that the test names by its file.
std::optional<std::string> listed_version() {
    const std::string list = os::env_text("ZORVANE_TEST_LAUNCHER_VERSIONS").value_or("");
    const std::string own = own_file() + "=";
    for (std::size_t at = 0; at < list.size();) {
        std::size_t end = list.find(',', at);
        if (end == std::string::npos) end = list.size();
        const std::string entry = list.substr(at, end - at);
        if (entry.starts_with(own)) return entry.substr(own.size());
        at = end + 1;
    }
    return std::nullopt;
}

// A key press and its release, sent through GTK to the web view as the keyboard's would be.
void send_key(WebKitWebView* view, guint keyval, GdkModifierType state) {
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(view));
    if (window == nullptr) return;
    gtk_widget_grab_focus(GTK_WIDGET(view));
    GdkDisplay* display = gdk_window_get_display(window);
    GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count);
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->key.window = GDK_WINDOW(g_object_ref(window));
        event->key.send_event = TRUE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.state = state;
        event->key.keyval = keyval;
        event->key.hardware_keycode = count > 0 ? static_cast<guint16>(keys[0].keycode) : 0;
        event->key.group = count > 0 ? static_cast<guint8>(keys[0].group) : 0;
        gdk_event_set_device(event, keyboard);
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    g_free(keys);
}

// The milliseconds in `variable`, or `built_in` when it holds no whole number.
std::chrono::milliseconds milliseconds_from(const char* variable,
                                            std::chrono::milliseconds built_in) {
    const auto text = os::env_text(variable).value_or("");
    long long ms = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return built_in;
    return std::chrono::milliseconds(ms);
}

class WindowProbe final : public TestHooks {
public:
    std::string announced_version(std::string built_in) override {
        if (auto listed = listed_version()) return *listed;
        if (auto claim = os::env_text(kVersionVariable)) return claimed_version(*claim);
        return built_in;
    }

    void restarting(const std::string& executable) override {
        constexpr const char* kSwap = "ZORVANE_TEST_SWAP_AT_RESTART";
        if (auto swap = os::env_text(kSwap)) {
            ::rename(swap->c_str(), executable.c_str());
            ::unsetenv(kSwap);
        }
    }

    std::chrono::milliseconds trial_deadline(std::chrono::milliseconds built_in) override {
        return milliseconds_from("ZORVANE_TEST_TRIAL_MS", built_in);
    }

    std::chrono::milliseconds first_minute(std::chrono::milliseconds built_in) override {
        return milliseconds_from("ZORVANE_TEST_MINUTE_MS", built_in);
    }

    void configure(Context& context) override {
        if (auto die = os::env_text("ZORVANE_TEST_DIE_AT_START"); die && *die == own_file()) {
            std::raise(SIGSEGV);
        }
        context.identity.version = announced_version(context.identity.version);
        if (auto endpoint = os::env_text("ZORVANE_TEST_UPDATER_ENDPOINT")) {
            context.updater.endpoints = {*endpoint};
        }
        if (auto pubkey = os::env_text("ZORVANE_TEST_UPDATER_PUBKEY")) {
            context.updater.pubkey = *pubkey;
        }
        if (auto socket = os::env_text("ZORVANE_TEST_SINGLE_INSTANCE_SOCKET")) {
            context.single_instance_socket = *socket;
        }
    }

    void window_created(App& app, GtkWidget* window, WebKitWebView* view) override {
        app_ = &app;
        window_ = window;
        view_ = view;
        WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
        if (webkit_user_content_manager_register_script_message_handler_with_reply(
                content, kTestHandler, nullptr)) {
            std::string signal =
                fmt::format("script-message-with-reply-received::{}", kTestHandler);
            g_signal_connect(content, signal.c_str(), G_CALLBACK(on_test_command), this);
        }
        if (!os::env_text("ZORVANE_TEST_PROBE")) return;
        std::string own_pages = fmt::format("{}/*", ipc::kOrigin);
        const char* allow[] = {own_pages.c_str(), nullptr};
        WebKitUserScript* watch =
            webkit_user_script_new(kPageWatchScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(content, watch);
        webkit_user_script_unref(watch);
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    }

private:
    // One run of the probe: where the screenshot goes, and what the log line says.
    struct Run {
        WindowProbe* probe;
        std::string png;
        nlohmann::json report;
    };

    // {"cmd": name, "args": {...}} from the probe: test_emit sends an event from a worker thread,
    // as install progress is; test_key presses Tab (Shift+Tab with "shift": "yes") or Escape.
    static gboolean on_test_command(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) {
        auto& self = *static_cast<WindowProbe*>(data);
        char* text = jsc_value_to_string(value);
        lib::Json message = lib::Json::parse(text, nullptr, false);
        g_free(text);
        if (!message.is_object()) message = lib::Json::object();
        const std::string cmd = message.value("cmd", "");
        lib::Json args = message.value("args", lib::Json::object());
        if (!args.is_object()) args = lib::Json::object();
        if (cmd == "test_emit") {
            std::thread([app = self.app_, args] {
                app->emit(args.value("event", ""), args.value("payload", lib::Json()));
            }).detach();
        } else if (cmd == "test_key" && args.value("key", "") == "Tab") {
            const bool shift = args.value("shift", "") == "yes";
            send_key(self.view_, shift ? GDK_KEY_ISO_Left_Tab : GDK_KEY_Tab,
                     shift ? GDK_SHIFT_MASK : static_cast<GdkModifierType>(0));
        } else if (cmd == "test_key" && args.value("key", "") == "Escape") {
            send_key(self.view_, GDK_KEY_Escape, static_cast<GdkModifierType>(0));
        } else {
            const std::string error = fmt::format("no test command {}", message.dump());
            webkit_script_message_reply_return_error_message(reply, error.c_str());
            return TRUE;
        }
        JSCValue* null = jsc_value_new_null(jsc_value_get_context(value));
        webkit_script_message_reply_return_value(reply, null);
        g_object_unref(null);
        return TRUE;
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto& self = *static_cast<WindowProbe*>(data);
        if (event != WEBKIT_LOAD_FINISHED || self.probed_) return;
        self.probed_ = true;
        auto* run = new Run{&self, os::env_text("ZORVANE_TEST_PROBE").value_or(""),
                            nlohmann::json::object()};
        // Text arguments: the call takes no booleans.
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(
            &args, "{sv}", "settle",
            g_variant_new_string(os::env_text("ZORVANE_TEST_PROBE_SETTLE") ? "yes" : "no"));
        g_variant_builder_add(
            &args, "{sv}", "sheet",
            g_variant_new_string(os::env_text("ZORVANE_TEST_PROBE_SHEET").value_or("").c_str()));
        webkit_web_view_call_async_javascript_function(self.view_, kProbeScript, -1,
                                                       g_variant_builder_end(&args), nullptr,
                                                       nullptr, nullptr, script_done, run);
    }

    static void script_done(GObject* source, GAsyncResult* result, gpointer data) {
        auto* run = static_cast<Run*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr && jsc_value_is_string(value)) {
            char* text = jsc_value_to_string(value);
            run->report["page"] = nlohmann::json::parse(text, nullptr, false);
            g_free(text);
        } else {
            run->report["page"] = {{"error", error != nullptr ? error->message : "no result"}};
        }
        g_clear_error(&error);
        if (value != nullptr) g_object_unref(value);

        GtkWindow* window = GTK_WINDOW(run->probe->window_);
        GtkAllocation allocation;
        gtk_widget_get_allocation(GTK_WIDGET(run->probe->view_), &allocation);
        run->report["window"] = {{"title", gtk_window_get_title(window)},
                                 {"resizable", gtk_window_get_resizable(window) != FALSE},
                                 {"decorated", gtk_window_get_decorated(window) != FALSE},
                                 {"view", {allocation.width, allocation.height}}};
        webkit_web_view_get_snapshot(WEBKIT_WEB_VIEW(source), WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                     WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, snapshot_done, run);
    }

    static void snapshot_done(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Run> run(static_cast<Run*>(data));
        GError* error = nullptr;
        cairo_surface_t* surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (surface != nullptr) {
            cairo_status_t status = cairo_surface_write_to_png(surface, run->png.c_str());
            run->report["snapshot"] = status == CAIRO_STATUS_SUCCESS
                                          ? run->png
                                          : std::string(cairo_status_to_string(status));
            cairo_surface_destroy(surface);
        } else {
            run->report["snapshot"] = error != nullptr ? error->message : "no snapshot";
            g_clear_error(&error);
        }
        logging::info(logging::kCore, "window probe: {}",
                      run->report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        // Restarting once proves that the process comes back and takes over the socket.
        App& app = *run->probe->app_;
        if (auto marker = os::env_text("ZORVANE_TEST_RESTART_MARKER");
            marker && !os::exists(*marker)) {
            (void)os::write_file(*marker, "");
            app.restart(app.running_version());
            return;
        }
        gtk_widget_destroy(run->probe->window_);
    }

    App* app_ = nullptr;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    bool probed_ = false;
};

}  // namespace

TestHooks& test_hooks() {
    static WindowProbe probe;
    return probe;
}

}  // namespace shell
