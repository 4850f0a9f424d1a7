/*
 * Gathers the compiled-in settings of the application into one AppContext. The constants have
 * static storage and the context holds views of them rather than copies, so it can be returned by
 * value or copied without those views going stale. main_window() takes the first entry of windows,
 * so that array must not be empty.
 */
#include "app_context.hpp"

#include "asset_server.hpp"
#include "embedded.hpp"

namespace tarvik {
namespace {

constexpr Identity identity{
    .product_name = "Tarvik-POS",
    .version = TARVIK_VERSION,  // project() in CMakeLists.txt
    .identifier = TARVIK_APP_ID,
};

constexpr std::array windows{WindowConfig{
    .label = "main",
    .page = "index.html",
    .title = "POS-Tarvik | Point of Sale",
    .inner_size = {1280, 800},
    .min_inner_size = {900, 650},
    .resizable = true,
    .maximized = false,
    .fullscreen = false,
    .decorations = true,
    .always_on_top = false,
    .skip_taskbar = false,
    .drag_and_drop = true,
    .private_browsing = false,
    .zoom_hotkeys = false,
    .javascript = true,
}};

constexpr std::array<std::string_view, 5> icons{
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico",
};

// The stated size has to match the list: fewer than 9 names would leave empty views at the end,
// more would not compile.
constexpr std::array<std::string_view, 9> default_facility_groups{
    "app", "event", "image", "menu", "path", "resources", "tray", "webview", "window",
};

}  // namespace

AppContext build_app_context() {
    return AppContext{
        .identity = identity,
        .windows = windows,
        .frontend_dist = "../dist",
        .icons = icons,
        .assets = &embedded::asset_set(),
        .default_icon_rgba = embedded::default_icon_rgba(),
        .package = {identity.product_name, identity.version},
        .grant = {windows.front().label, default_facility_groups},
    };
}

}  // namespace tarvik
