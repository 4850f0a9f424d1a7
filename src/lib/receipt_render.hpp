#pragma once
// The receipt drawn by the shell: the page sends the receipt as a list of
// blocks (centred or aligned text, label and value rows, rules, a QR code);
// Pango lays out every script the installed fonts cover, and the result is a
// 1-bit image as wide as the paper's printable dots.

#include "escpos.hpp"

#include <glib.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik {

enum class TextSize { Small, Normal, Large };
enum class TextAlign { Left, Center, Right };

struct ReceiptBlock {
    enum class Kind { Text, Row, Rule, Qr, Gap };
    Kind kind = Kind::Text;
    std::string text;   // Text; the left side of a Row; the data of a Qr
    std::string right;  // Row
    TextAlign align = TextAlign::Left;
    TextSize size = TextSize::Normal;
    bool bold = false;
    bool dashed = true;  // Rule
};

struct ReceiptDocument {
    std::vector<ReceiptBlock> blocks;
    bool drawer = false;  // a cash sale: the drawer opens as the receipt starts
};

// Upper bounds on what the page may ask: a runaway receipt would empty the roll.
inline constexpr size_t max_receipt_blocks = 2000;
inline constexpr size_t max_block_text = 1000;
inline constexpr int max_receipt_rows = 40000;  // about 5 m of paper

// {"drawer": bool, "blocks": [{"type": "text"|"row"|"rule"|"qr"|"gap", ...}]}
std::optional<ReceiptDocument> parse_receipt_document(std::string_view json, GError **error);

// Draws the document width_dots wide (a multiple of 8). The QR block is left
// out when qr is false.
escpos::Bitmap render_receipt(const ReceiptDocument &document, int width_dots, bool qr = true);

// How many characters of text no installed font can draw (they would print
// as boxes).
int missing_glyphs(const std::string &text);

}  // namespace tarvik
