#pragma once
// Answers the web view's requests under the page's own origin from the asset
// set. Pure: no GLib main loop, no shared state, safe to call from any thread.

#include "assets.hpp"
#include "mime_types.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik {

inline constexpr std::string_view page_scheme = "tarvik";
inline constexpr std::string_view page_origin = "tarvik://localhost";

struct AssetResponse {
    int status = 200;
    std::string content_type;
    std::string allow_origin;             // value of Access-Control-Allow-Origin
    std::string content_security_policy;  // the markup's; empty for other answers
    std::vector<std::uint8_t> body;
};

// The asset path a request URI names, before lookup: query and fragment cut,
// origin removed, one trailing "/" removed, percent-decoded (invalid UTF-8
// becomes U+FFFD), "index.html" when empty, no leading "/".
std::string request_path(std::string_view uri);

// Whether the body reads as an HTML document (after leading white space, a
// document-type declaration or a common HTML start tag, any case).
bool looks_like_html(std::span<const std::uint8_t> body) noexcept;

// The answer to uri; an HTML answer carries policy as its
// Content-Security-Policy.
AssetResponse answer_request(const AssetSet &assets, std::string_view uri, std::string_view policy = {});

}  // namespace tarvik
