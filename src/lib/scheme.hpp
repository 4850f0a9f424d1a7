#pragma once
// The page's URI scheme on a web context: a thin layer over answer_request.

#include "assets.hpp"

#include <webkit2/webkit2.h>

namespace tarvik {

// Registers the scheme as secure and CORS-enabled and answers its requests
// from assets, which must outlive the context.
void register_page_scheme(WebKitWebContext *context, const AssetSet &assets);

}  // namespace tarvik
