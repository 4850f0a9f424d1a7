/*
 * Turns a receipt's blocks into a 1-bit image in two passes. place lays out each block and fixes
 * its height, the heights are added up to size an 8-bit cairo surface, and draw paints each block
 * at a running y. The surface is then cut to ink or blank at a threshold and packed eight dots to
 * a byte. place and draw must agree on the spacing constants, because the height counted in the
 * first pass is the room that the second one draws in.
 */
#include "receipt_render.hpp"

#include "handle.hpp"

#include <cairo.h>
#include <gio/gio.h>
#include <pango/pangocairo.h>
#include <qrencode.h>

#include <algorithm>
#include <cmath>

namespace tarvik {
namespace {

// The printer's resolution: a point is 203 / 72 dots.
constexpr double printer_dpi = 203.0;
// Lengths in dots from here to gap_rows. The side margin comes off both sides: paper 576 dots wide
// leaves 576 - 2 * 4 = 568 for text.
constexpr int side_margin = 4;
constexpr int top_margin = 8;
constexpr int bottom_margin = 16;
constexpr int line_gap = 4;
constexpr int rule_space = 10;
constexpr int rule_thickness = 2;
constexpr int column_gap = 16;
constexpr int gap_rows = 16;
// Anti-aliased coverage at or above this counts as ink.
constexpr int ink_threshold = 110;

using CairoSurface = Handle<cairo_surface_t, cairo_surface_destroy>;
using Cairo = Handle<cairo_t, cairo_destroy>;
using FontDescription = Handle<PangoFontDescription, pango_font_description_free>;
using QrCode = Handle<QRcode, QRcode_free>;

// Sizes in points: at printer_dpi the normal 9.0 comes to 9 * 203 / 72, about 25 dots.
double point_size(TextSize size) {
    switch (size) {
    case TextSize::Small:
        return 7.5;
    case TextSize::Large:
        return 11.5;
    case TextSize::Normal:
        break;
    }
    return 9.0;
}

// One laid-out block: its layouts and its height in dots.
struct Placed {
    // Points into the document's own blocks, so the document must outlive the placed list and its
    // blocks must not move.
    const ReceiptBlock *block;
    ObjectRef<PangoLayout> left;
    ObjectRef<PangoLayout> right;
    QrCode qr;
    int qr_scale = 0;
    int right_top = 0;  // a Row's value under its label
    int height = 0;
};

ObjectRef<PangoLayout> new_layout(PangoContext *context, const std::string &text, TextSize size, bool bold, int width,
                                  TextAlign align) {
    ObjectRef<PangoLayout> layout(pango_layout_new(context));
    FontDescription font(pango_font_description_from_string("Monospace"));
    // Pango counts sizes in 1/1024 points, so 7.5 becomes 7680 and the half point survives the
    // cast.
    pango_font_description_set_size(font.get(), static_cast<gint>(point_size(size) * PANGO_SCALE));
    pango_font_description_set_weight(font.get(), bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description(layout.get(), font.get());
    // Pango takes a negative width as "do not wrap", so the width is held to at least one dot.
    pango_layout_set_width(layout.get(), std::max(1, width) * PANGO_SCALE);
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(layout.get(), align == TextAlign::Center  ? PANGO_ALIGN_CENTER
                                             : align == TextAlign::Right ? PANGO_ALIGN_RIGHT
                                                                         : PANGO_ALIGN_LEFT);
    // Right-to-left text keeps the block's alignment, as the receipt's columns do.
    pango_layout_set_auto_dir(layout.get(), FALSE);
    pango_layout_set_text(layout.get(), text.c_str(), static_cast<int>(text.size()));
    return layout;
}

int layout_height(PangoLayout *layout) {
    int width = 0;
    int height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    return height;
}

int layout_width(PangoLayout *layout) {
    PangoRectangle ink{};
    PangoRectangle logical{};
    pango_layout_get_pixel_extents(layout, &ink, &logical);
    // The width of the text itself, not the width set on the layout; place needs this to see how
    // much of the line a value takes.
    return logical.width;
}

Placed place(PangoContext *context, const ReceiptBlock &block, int width, bool qr) {
    Placed placed{&block, nullptr, nullptr, nullptr, 0, 0, 0};
    switch (block.kind) {
    case ReceiptBlock::Kind::Text:
        placed.left = new_layout(context, block.text, block.size, block.bold, width, block.align);
        placed.height = layout_height(placed.left.get()) + line_gap;
        break;
    case ReceiptBlock::Kind::Row: {
        // Label and value share a line when both fit, or when the value
        // is short and the label can wrap beside it (a long product
        // name); otherwise the value goes under the label.
        placed.right = new_layout(context, block.right, block.size, block.bold, width, TextAlign::Right);
        pango_layout_set_wrap(placed.right.get(), PANGO_WRAP_CHAR);
        const int right_width = layout_width(placed.right.get());
        placed.left = new_layout(context, block.text, block.size, block.bold, width, TextAlign::Left);
        const int left_width = layout_width(placed.left.get());
        // With a width of 568, a 300-dot value and a 200-dot label need 516 and share the line. A
        // 100-dot value beside a 500-dot label needs 616, but 100 is within half the width, so the
        // label wraps in 568 - 100 - 16 = 452. A 300-dot value with a 300-dot label fails both
        // tests and goes below.
        if (left_width + column_gap + right_width <= width || right_width <= width / 2) {
            // Only the label is narrowed. The value keeps the full width and is aligned right, so
            // draw can start both at the left margin.
            pango_layout_set_width(placed.left.get(), std::max(1, width - right_width - column_gap) * PANGO_SCALE);
            placed.height = std::max(layout_height(placed.left.get()), layout_height(placed.right.get())) + line_gap;
        } else {
            placed.right_top = layout_height(placed.left.get());
            placed.height = placed.right_top + layout_height(placed.right.get()) + line_gap;
        }
        break;
    }
    case ReceiptBlock::Kind::Rule:
        placed.height = rule_space * 2 + rule_thickness;
        break;
    case ReceiptBlock::Kind::Gap:
        placed.height = gap_rows;
        break;
    case ReceiptBlock::Kind::Qr:
        // On either break the height stays 0 and qr stays null, so the block takes no room and
        // draw skips it.
        if (!qr || block.text.empty()) break;
        // Version 0 lets libqrencode choose the smallest symbol that holds the text.
        placed.qr.reset(QRcode_encodeString8bit(block.text.c_str(), 0, QR_ECLEVEL_M));
        if (!placed.qr) break;
        // About 40% of the paper, at least 3 dots a module so scanners read it.
        placed.qr_scale = std::clamp(width * 2 / 5 / placed.qr->width, 3, 8);
        placed.height = placed.qr->width * placed.qr_scale + rule_space * 2;
        break;
    }
    return placed;
}

void draw(cairo_t *cr, const Placed &placed, int y, int width) {
    const ReceiptBlock &block = *placed.block;
    switch (block.kind) {
    case ReceiptBlock::Kind::Text:
        cairo_move_to(cr, side_margin, y);
        pango_cairo_show_layout(cr, placed.left.get());
        break;
    case ReceiptBlock::Kind::Row:
        cairo_move_to(cr, side_margin, y);
        pango_cairo_show_layout(cr, placed.left.get());
        cairo_move_to(cr, side_margin, y + placed.right_top);
        pango_cairo_show_layout(cr, placed.right.get());
        break;
    case ReceiptBlock::Kind::Rule: {
        const int top = y + rule_space;
        // A dashed rule repeats 8 dots of ink and 6 blank, the last dash cut at the right margin.
        // A solid one steps by the whole width and so is drawn once.
        for (int x = side_margin; x < side_margin + width; x += block.dashed ? 14 : width) {
            const int length = block.dashed ? std::min(8, side_margin + width - x) : width;
            cairo_rectangle(cr, x, top, length, rule_thickness);
        }
        cairo_fill(cr);
        break;
    }
    case ReceiptBlock::Kind::Qr: {
        if (!placed.qr) break;
        const int size = placed.qr->width;
        const int left = side_margin + (width - size * placed.qr_scale) / 2;
        for (int row = 0; row < size; ++row) {
            for (int column = 0; column < size; ++column) {
                // libqrencode keeps one byte a module, row by row; the lowest bit marks a dark one
                // and the other bits are flags.
                if ((placed.qr->data[row * size + column] & 1) == 0) continue;
                cairo_rectangle(cr, left + column * placed.qr_scale, y + rule_space + row * placed.qr_scale,
                                placed.qr_scale, placed.qr_scale);
            }
        }
        cairo_fill(cr);
        break;
    }
    case ReceiptBlock::Kind::Gap:
        break;
    }
}

}  // namespace

int missing_glyphs(const std::string &text) {
    // The same font map as in render_receipt, so the same fallback fonts are tried. Resolution is
    // not set, as it does not change which characters a font covers.
    ObjectRef<PangoContext> context(pango_font_map_create_context(pango_cairo_font_map_get_default()));
    const ObjectRef<PangoLayout> layout =
        new_layout(context.get(), text, TextSize::Normal, false, 10000, TextAlign::Left);
    return pango_layout_get_unknown_glyphs_count(layout.get());
}

escpos::Bitmap render_receipt(const ReceiptDocument &document, int width_dots, bool qr) {
    const int text_width = width_dots - 2 * side_margin;
    ObjectRef<PangoContext> context(pango_font_map_create_context(pango_cairo_font_map_get_default()));
    pango_cairo_context_set_resolution(context.get(), printer_dpi);
    cairo_font_options_t *options = cairo_font_options_create();
    // Full hinting fits strokes to the dot grid, which keeps thin ones from fading below
    // ink_threshold; gray anti-aliasing supplies the coverage that is compared with it.
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_FULL);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(context.get(), options);
    cairo_font_options_destroy(options);

    std::vector<Placed> placed;
    placed.reserve(document.blocks.size());
    int height = top_margin + bottom_margin;
    for (const ReceiptBlock &block : document.blocks) {
        placed.push_back(place(context.get(), block, text_width, qr));
        height += placed.back().height;
    }
    // Rows beyond the limit are left out: the loop below stops at the first block that starts past
    // the end, and cairo clips one that crosses it.
    height = std::min(height, max_receipt_rows);

    // A8 stores coverage alone, so opaque paint leaves 255 in a fully covered dot and 0 in a blank
    // one.
    CairoSurface surface(cairo_image_surface_create(CAIRO_FORMAT_A8, width_dots, height));
    Cairo cr(cairo_create(surface.get()));
    cairo_set_source_rgba(cr.get(), 0, 0, 0, 1);
    int y = top_margin;
    for (const Placed &block : placed) {
        if (y >= height) break;
        draw(cr.get(), block, y, text_width);
        y += block.height;
    }
    // Cairo may still hold back drawing; the pixels can be read directly only after a flush.
    cairo_surface_flush(surface.get());

    escpos::Bitmap bitmap{width_dots, height, {}};
    bitmap.bits.assign(static_cast<size_t>(bitmap.row_bytes()) * static_cast<size_t>(height), 0);
    const unsigned char *pixels = cairo_image_surface_get_data(surface.get());
    // Cairo may pad its rows, so they are stepped by the stride and not by width_dots.
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (int row = 0; row < height; ++row) {
        const unsigned char *line = pixels + static_cast<ptrdiff_t>(row) * stride;
        std::uint8_t *out = bitmap.bits.data() + static_cast<size_t>(row) * static_cast<size_t>(bitmap.row_bytes());
        for (int x = 0; x < width_dots; ++x) {
            // The leftmost dot is the highest bit: x = 10 sets 0x80 >> 2 = 0x20 in byte 1.
            if (line[x] >= ink_threshold) out[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
    }
    return bitmap;
}

}  // namespace tarvik
