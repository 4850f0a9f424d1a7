/*
 * Decides by address prefix and request kind alone what the page may open or use; both decisions
 * rest on the same origin test.
 */
#include "page_policy.hpp"

#include "asset_server.hpp"

namespace tarvik {

bool is_page_origin(std::string_view uri) noexcept {
    if (!uri.starts_with(page_origin)) return false;
    const std::string_view rest = uri.substr(page_origin.size());
    // The prefix must be followed by something that ends a host, so a longer name that merely
    // begins alike fails.
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool navigation_allowed(std::string_view uri) noexcept { return is_page_origin(uri) || uri == "about:blank"; }

bool permission_allowed(PermissionKind kind, std::string_view requesting_uri) noexcept {
    switch (kind) {
    case PermissionKind::Camera:
    case PermissionKind::DeviceInfo:
        return is_page_origin(requesting_uri);
    case PermissionKind::Microphone:
    case PermissionKind::Other:
        return false;
    }
    return false;
}

}  // namespace tarvik
