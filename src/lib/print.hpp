#pragma once
// Receipt printing: the page's print request becomes one page of 80 mm roll
// paper as long as the receipt, with no margins. The print dialog opens on
// that paper and on the printer used last time, so printing is one key press.

#include "app_context.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

namespace tarvik {

inline constexpr double receipt_paper_width_mm = 80.0;

// The paper length for a receipt rendered `height_px` CSS pixels high on the
// 80 mm page, with a little slack so rounding never spills onto a second page.
double receipt_paper_length_mm(double height_px);

// A page setup of 80 mm roll paper `length_mm` long, portrait, zero margins.
GtkPageSetup *new_receipt_page_setup(double length_mm);

// Where the printer used last time is kept: <data dir>/print-settings.ini.
std::string printer_memory_path(const std::string &data_dir);
std::optional<std::string> load_last_printer(const std::string &path);
bool save_last_printer(const std::string &path, const std::string &printer, GError **error);

// Answers the view's print requests with the print dialog, remembering the
// chosen printer under data_dir.
void connect_receipt_printing(WebKitWebView *view, const std::string &data_dir);

// Test builds: answers print requests without a dialog, writing each page as
// a PDF file to pdf_path (written whole, then renamed into place).
void print_receipts_to_pdf(WebKitWebView *view, const std::string &pdf_path);

// Prints the page as its print command does, through the handler connected
// above. For views under automation, where the engine ignores the page's
// print command.
void print_page(WebKitWebView *view);

}  // namespace tarvik
