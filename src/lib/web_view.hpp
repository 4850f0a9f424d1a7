#pragma once
// The page's web context and web view: persistent storage, the page scheme,
// the bridge object, navigation and permission policy.

#include "app_context.hpp"
#include "handle.hpp"
#include "receipt_printer_settings.hpp"
#include "scale_settings.hpp"
#include "storage_dir.hpp"

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace tarvik {

// The script that defines the bridge object before any page script runs;
// with a receipt printer or a scale set it carries their members.
std::string bridge_script(const Identity &identity, const ReceiptPrinterSettings &printer = {},
                          const ScaleSettings &scale = {});

// A web context that keeps its data in dirs and serves the page scheme,
// whose page may connect to connect_origins.
ObjectRef<WebKitWebContext> create_web_context(const StorageDirs &dirs, const AssetSet &assets,
                                               const std::vector<std::string> &connect_origins);

// A web view on context with the bridge script and the page's policies, and
// the receipt printer and the scale when they are set. The view is
// floating, to be owned by the window it is added to.
WebKitWebView *create_page_view(WebKitWebContext *context, const AppContext &app, bool controlled_by_automation,
                                const ReceiptPrinterSettings &printer = {}, const ScaleSettings &scale = {});

}  // namespace tarvik
