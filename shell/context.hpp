#pragma once

// The application context: everything the launcher knows about itself before it runs, compiled
// in and built once at start-up. The shell creates the window from it and gives the self-update
// service its settings; the page's files and their security policy are in assets.hpp.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/ipc.hpp"

namespace shell {

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct Identity {
    std::string product_name;
    std::string version;     // a semantic version (util::parse_semver), held at start-up
    std::string identifier;  // reverse-domain; names the log folder and the single-instance socket
    std::vector<std::string> authors;
    std::string description;
};

struct BuildSettings {
    std::string dev_url;   // development builds only; released builds never contact it
    std::string dist_dir;  // the page's build output that the asset table is made from
};

struct WindowConfig {
    std::string label;
    std::string url;  // relative to our origin
    std::string title;
    int width = 800;
    int height = 600;
    bool resizable = true;
    bool minimizable = true;
    bool maximizable = true;
    bool closable = true;
    bool center = false;
    bool decorations = true;
    bool visible = true;
    bool focus = true;
    bool shadow = true;
    Rgba background;
    bool fullscreen = false;
    bool maximized = false;
    bool transparent = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    bool drag_drop = true;
    bool javascript = true;
    bool zoom_hotkeys = false;
    bool devtools = false;  // the web inspector; only ever on in development builds
};

struct UpdaterSettings {
    std::vector<std::string> endpoints;  // URL templates with {{target}} and {{arch}}
    std::string pubkey;                  // base64 of a minisign public-key file
    std::string windows_install_mode;
};

struct Context {
    Identity identity;
    BuildSettings build;
    std::vector<WindowConfig> windows;
    UpdaterSettings updater;
    std::vector<std::string> bundle_icons;
    std::span<const std::uint8_t> window_icon;  // 32 x 32 RGBA, rows top to bottom
    ipc::AccessTable access;
    // The single-instance socket; empty for single_instance::socket_path of the identifier.
    std::string single_instance_socket;
};

// The default window icon compiled from icons/32x32.rgba: 4,096 bytes.
std::span<const std::uint8_t> default_window_icon();

}  // namespace shell
