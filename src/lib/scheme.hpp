#pragma once
// The page's URI scheme on a web context: a thin layer over answer_request.

#include "assets.hpp"

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace tarvik {

// Registers the scheme as secure and CORS-enabled and answers its requests
// from assets, which must outlive the context. The markup goes out with the
// page's Content-Security-Policy (page_csp.hpp), connecting to its own origin
// and to connect_origins.
void register_page_scheme(WebKitWebContext *context, const AssetSet &assets,
                          const std::vector<std::string> &connect_origins);

}  // namespace tarvik
