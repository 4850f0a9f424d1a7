#pragma once
// The receipt printer on the page's side: a `receiptPrinter` member of the
// bridge object (present only when a receipt printer is set) whose
// print(receipt) and openDrawer(cause) post to the shell and resolve to
// {ok, error, warning, bytes, drawerOpened}.

#include "receipt_printer.hpp"

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

namespace tarvik {

inline constexpr const char *receipt_printer_message_handler = "tarvikReceiptPrinter";

// The bridge object's member, as a script expression; "" without a printer.
std::string receipt_printer_bridge_member(const ReceiptPrinterSettings &settings);

// Answers the page's receipt printer messages on the view's content manager
// with printer, which lives as long as the content manager.
void connect_receipt_printer(WebKitUserContentManager *content, std::shared_ptr<ReceiptPrinter> printer);

}  // namespace tarvik
