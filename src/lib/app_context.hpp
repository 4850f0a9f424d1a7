#pragma once
// The compiled-in application context: identity, the one window description,
// icon list, page directory, asset set, default icon, package information and
// permission grant. Built once at start-up and never changed.

#include "assets.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace tarvik {

struct Identity {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;
};

struct Size {
    int width;
    int height;
};

struct WindowConfig {
    std::string_view label;
    std::string_view page;  // served from the asset set
    std::string_view title;
    Size inner_size;
    Size min_inner_size;
    bool resizable;
    bool maximized;
    bool fullscreen;
    bool decorations;
    bool always_on_top;
    bool skip_taskbar;
    bool drag_and_drop;  // the shell handles files dropped on the window
    bool private_browsing;
    bool zoom_hotkeys;
    bool javascript;
};

struct PackageInfo {
    std::string_view name;
    std::string_view version;
};

// Facility groups of the shell granted to one window. The page calls none.
struct PermissionGrant {
    std::string_view window_label;
    std::span<const std::string_view> facility_groups;
};

struct AppContext {
    Identity identity;
    std::span<const WindowConfig> windows;  // exactly one: "main"
    std::string_view frontend_dist;
    std::span<const std::string_view> icons;
    const AssetSet *assets;
    std::span<const std::uint8_t> default_icon_rgba;  // 32 × 32 × 4 bytes
    PackageInfo package;
    PermissionGrant grant;

    [[nodiscard]] const WindowConfig &main_window() const noexcept { return windows.front(); }
};

AppContext build_app_context();

}  // namespace tarvik
