#pragma once
// The receipt as the page sends it to the shell's printer: a list of blocks
// (centred or aligned text, label and value rows, rules, a QR code), whether
// the cash drawer opens with it, and for which sale.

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
    std::string cause;    // why it prints ("sale", "reprint", ...); see drawer_log.hpp
    std::string sale;     // the sale's transaction id: its drawer opens once
};

// Upper bounds on what the page may ask: a runaway receipt would empty the roll.
inline constexpr size_t max_receipt_blocks = 2000;
inline constexpr size_t max_block_text = 1000;
inline constexpr int max_receipt_rows = 40000;  // about 5 m of paper

// {"drawer": bool, "cause": "sale", "sale": "<transaction id>",
//  "blocks": [{"type": "text"|"row"|"rule"|"qr"|"gap", ...}]}
// cause and sale are optional (a page from before them sends neither).
std::optional<ReceiptDocument> parse_receipt_document(std::string_view json, GError **error);

}  // namespace tarvik
