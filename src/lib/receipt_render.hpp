#pragma once
// The receipt drawn by the shell: Pango lays out the page's blocks in every
// script the installed fonts cover, and the result is a 1-bit image as wide
// as the paper's printable dots.

#include "escpos.hpp"
#include "receipt_document.hpp"

#include <string>

namespace tarvik {

// Draws the document width_dots wide (a multiple of 8). The QR block is left
// out when qr is false.
escpos::Bitmap render_receipt(const ReceiptDocument &document, int width_dots, bool qr = true);

// How many characters of text no installed font can draw (they would print
// as boxes).
int missing_glyphs(const std::string &text);

}  // namespace tarvik
