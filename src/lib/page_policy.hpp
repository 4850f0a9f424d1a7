#pragma once
// What the page may do: where the web view may navigate and which permission
// requests it grants. Pure decisions; the web view wiring is in web_view.cpp.

#include <string_view>

namespace tarvik {

// Whether uri belongs to the page's own origin (not a look-alike host).
bool is_page_origin(std::string_view uri) noexcept;

// Navigations that keep the page: its own origin, or a blank frame.
bool navigation_allowed(std::string_view uri) noexcept;

enum class PermissionKind {
    Camera,      // video capture only
    Microphone,  // audio capture, alone or with video
    DeviceInfo,  // camera labels for listing devices
    Other,       // geolocation, notifications, pointer lock, clipboard, …
};

// The page's camera requests are granted when they come from its own origin;
// every other request is denied.
bool permission_allowed(PermissionKind kind, std::string_view requesting_uri) noexcept;

}  // namespace tarvik
