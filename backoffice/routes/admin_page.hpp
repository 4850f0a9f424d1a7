#pragma once
// The owner's page, built into the binary, at /admin/ and /admin/assets/.
// Everything under /admin/api/ is the owner's API, not this.

#include <string_view>

#include "http.hpp"

namespace tarvik::backoffice {

// The page's policy: its own files only, no inline script or style, no
// eval, talking to this server alone, never framed.
inline constexpr std::string_view kAdminPagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'; object-src 'none'";

// Whether path is one of the page's (not the owner's API).
bool admin_page_path(std::string_view path);

// The answer to a GET or HEAD of an admin_page_path: the markup (never
// cached: it names the current assets), a fingerprinted asset (cached for a
// year), a redirect from "/admin" to "/admin/", or 404.
Reply admin_page_file(std::string_view path);

}  // namespace tarvik::backoffice
