/*
 * Turns the page's JSON text into a ReceiptDocument in one pass. Structural faults (not a JSON
 * object, no blocks array, too many blocks) end the parse with error set and no document, while an
 * unknown or malformed block is merely skipped. Strings read from the page go through text_field,
 * so what reaches the document is bounded in length and valid UTF-8.
 */
#include "receipt_document.hpp"

#include <gio/gio.h>
#include <nlohmann/json.hpp>

namespace tarvik {
namespace {

// Returns false only for convenience; the parser ignores it and returns nullopt itself.
bool fail(GError **error, const std::string &message) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA, message.c_str());
    return false;
}

// A missing or null key gives an empty string. Other non-string values come back as their JSON
// text, so a number 12 reads as "12".
std::string text_field(const nlohmann::json &block, const char *key) {
    const auto found = block.find(key);
    if (found == block.end() || found->is_null()) return {};
    std::string text = found->is_string() ? found->get<std::string>() : found->dump();
    if (text.size() > max_block_text) {
        text.resize(max_block_text);
        // Never end inside a UTF-8 sequence.
        while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
        // The loop strips continuation bytes, this the lead byte they belonged to. A cut that
        // leaves E2 82 at the end drops both and gives 998 bytes; a complete multibyte character
        // at the end goes too, an ASCII one stays.
        if (!text.empty() && (static_cast<unsigned char>(text.back()) & 0x80) != 0) text.pop_back();
    }
    // Validation with an explicit length also rejects an embedded NUL, which JSON can carry as an
    // escape; the whole text then becomes "?".
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) ? text : std::string("?");
}

}  // namespace

std::optional<ReceiptDocument> parse_receipt_document(std::string_view json, GError **error) {
    const auto parsed = nlohmann::json::parse(json, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        fail(error, "the receipt is not a JSON object");
        return std::nullopt;
    }
    ReceiptDocument document;
    document.drawer = parsed.value("drawer", false) == true;
    document.cause = text_field(parsed, "cause");
    document.sale = text_field(parsed, "sale");
    const auto blocks = parsed.find("blocks");
    if (blocks == parsed.end() || !blocks->is_array()) {
        fail(error, "the receipt has no blocks");
        return std::nullopt;
    }
    // Checked before any block is read; exactly max_receipt_blocks still passes.
    if (blocks->size() > max_receipt_blocks) {
        fail(error, "the receipt has too many lines to print");
        return std::nullopt;
    }
    for (const auto &item : *blocks) {
        if (!item.is_object()) continue;
        ReceiptBlock block;
        const std::string type = text_field(item, "type");
        if (type == "text") {
            block.kind = ReceiptBlock::Kind::Text;
        } else if (type == "row") {
            block.kind = ReceiptBlock::Kind::Row;
        } else if (type == "rule") {
            block.kind = ReceiptBlock::Kind::Rule;
        } else if (type == "qr") {
            block.kind = ReceiptBlock::Kind::Qr;
        } else if (type == "gap") {
            block.kind = ReceiptBlock::Kind::Gap;
        } else {
            continue;  // a newer page's block this shell does not draw
        }
        block.text = text_field(item, block.kind == ReceiptBlock::Kind::Row  ? "left"
                                      : block.kind == ReceiptBlock::Kind::Qr ? "data"
                                                                             : "text");
        block.right = text_field(item, "right");
        const std::string align = text_field(item, "align");
        block.align = align == "center" ? TextAlign::Center : align == "right" ? TextAlign::Right : TextAlign::Left;
        const std::string size = text_field(item, "size");
        block.size = size == "small" ? TextSize::Small : size == "large" ? TextSize::Large : TextSize::Normal;
        block.bold = item.value("bold", false) == true;
        // Dashed is the default: only the exact word "solid" turns it off.
        block.dashed = text_field(item, "style") != "solid";
        document.blocks.push_back(std::move(block));
    }
    return document;
}

}  // namespace tarvik
