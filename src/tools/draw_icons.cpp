// Draws the program's icons: a dark rounded square with a cyan mark.
//
//   draw_icons OUTPUT_DIR
//
// Writes 32x32.png, 128x128.png, 128x128@2x.png, icon.ico and icon.icns.
// The icons are committed; run this (target "icons") only to change them.

#include <cairo.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace {

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

// Adds four quarter circles clockwise from the top right; cairo joins them with the straight
// sides. For the tile (2, 2, 60, 60, 13) the first centre is x = 2 + 60 - 13 = 49, y = 2 + 13 =
// 15. r must not exceed half the shorter side.
void rounded_rect(cairo_t *cr, double x, double y, double w, double h, double r) {
    constexpr double quarter = std::numbers::pi / 2;
    // Without a new sub-path, cairo would draw a line from an earlier current point to the first
    // arc.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -quarter, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, quarter);
    cairo_arc(cr, x + r, y + h - r, r, quarter, 2 * quarter);
    cairo_arc(cr, x + r, y + r, r, 2 * quarter, 3 * quarter);
    cairo_close_path(cr);
}

// The drawing is laid out on a 64 by 64 grid and scaled to size, so line widths scale too: at 128
// pixels the factor is 2 and the 7.5 stroke becomes 15 pixels wide.
Surface draw(int size) {
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size), &cairo_surface_destroy);
    Context cr(cairo_create(surface.get()), &cairo_destroy);
    cairo_scale(cr.get(), size / 64.0, size / 64.0);

    // Tile: a dark slate square with a soft top-to-bottom gradient.
    rounded_rect(cr.get(), 2, 2, 60, 60, 13);
    cairo_pattern_t *tile = cairo_pattern_create_linear(0, 2, 0, 62);
    cairo_pattern_add_color_stop_rgb(tile, 0, 0x1e / 255.0, 0x29 / 255.0, 0x3b / 255.0);
    cairo_pattern_add_color_stop_rgb(tile, 1, 0x0b / 255.0, 0x11 / 255.0, 0x1c / 255.0);
    cairo_set_source(cr.get(), tile);
    // The path is kept because the faint outline below strokes the same shape.
    cairo_fill_preserve(cr.get());
    cairo_pattern_destroy(tile);
    cairo_set_source_rgba(cr.get(), 1, 1, 1, 0.08);
    cairo_set_line_width(cr.get(), 1.2);
    cairo_stroke(cr.get());

    // Mark: a bold "T" in cyan with a receipt tear underneath.
    const double cyan[] = {0x00 / 255.0, 0xd4 / 255.0, 0xff / 255.0};
    cairo_set_source_rgb(cr.get(), cyan[0], cyan[1], cyan[2]);
    // Round caps add half the line width at each end, so the bar from 19 to 45 covers 15.25 to
    // 48.75.
    cairo_set_line_cap(cr.get(), CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr.get(), 7.5);
    cairo_move_to(cr.get(), 19, 19);
    cairo_line_to(cr.get(), 45, 19);
    cairo_move_to(cr.get(), 32, 19);
    cairo_line_to(cr.get(), 32, 39);
    cairo_stroke(cr.get());
    cairo_set_line_width(cr.get(), 3);
    cairo_set_line_join(cr.get(), CAIRO_LINE_JOIN_ROUND);
    cairo_move_to(cr.get(), 19, 49);
    // Even steps go up to 46 and odd ones back to 49, with x running from 21.2 to 43.2 in steps of
    // 4.4. The last step ends on the base line, which the line to 45 then continues.
    for (int i = 0; i < 6; ++i) cairo_line_to(cr.get(), 21.2 + i * 4.4, i % 2 == 0 ? 46 : 49);
    cairo_line_to(cr.get(), 45, 49);
    cairo_stroke(cr.get());
    cairo_surface_flush(surface.get());
    return surface;
}

// cairo delivers the PNG in pieces, and the callback appends them in order. A lambda without
// captures is needed for a C function pointer, so the vector travels through closure.
std::vector<std::uint8_t> png_bytes(cairo_surface_t *surface) {
    std::vector<std::uint8_t> bytes;
    cairo_surface_write_to_png_stream(
        surface,
        [](void *closure, const unsigned char *data, unsigned int length) {
            auto *out = static_cast<std::vector<std::uint8_t> *>(closure);
            out->insert(out->end(), data, data + length);
            return CAIRO_STATUS_SUCCESS;
        },
        &bytes);
    return bytes;
}

// Lowest byte first: 0x0102 in two bytes is written as 02 01. bytes must be at most 4, the width
// of value.
void put_le(std::vector<std::uint8_t> &out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Highest byte first, as ICNS wants: 0x0108 is written as 00 00 01 08.
void put_be(std::vector<std::uint8_t> &out, std::uint32_t value) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// ICO with PNG-compressed images.
std::vector<std::uint8_t> ico(const std::vector<int> &sizes) {
    std::vector<std::vector<std::uint8_t>> images;
    // All images are encoded first, because the directory written ahead of them needs their
    // lengths. The temporary surface lives until png_bytes has returned.
    for (int size : sizes) images.push_back(png_bytes(draw(size).get()));
    std::vector<std::uint8_t> out;
    put_le(out, 0, 2);
    put_le(out, 1, 2);
    put_le(out, static_cast<std::uint32_t>(sizes.size()), 2);
    // The first image follows the 6-byte header and one 16-byte entry for each size; with six
    // sizes that is 6 + 96 = 102.
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // Width and height have one byte each, and 256 does not fit; the format reads 0 as 256.
        out.push_back(static_cast<std::uint8_t>(sizes[i] >= 256 ? 0 : sizes[i]));
        out.push_back(static_cast<std::uint8_t>(sizes[i] >= 256 ? 0 : sizes[i]));
        out.push_back(0);
        out.push_back(0);
        put_le(out, 1, 2);
        put_le(out, 32, 2);
        put_le(out, static_cast<std::uint32_t>(images[i].size()), 4);
        put_le(out, offset, 4);
        offset += static_cast<std::uint32_t>(images[i].size());
    }
    // The images must follow in directory order, or the offsets above would point at the wrong
    // ones.
    for (const auto &image : images) out.insert(out.end(), image.begin(), image.end());
    return out;
}

// ICNS with PNG entries.
std::vector<std::uint8_t> icns() {
    const std::pair<const char *, int> entries[] = {
        {"icp4", 16}, {"icp5", 32}, {"ic07", 128}, {"ic08", 256}, {"ic09", 512}};
    std::vector<std::uint8_t> body;
    for (const auto &[type, size] : entries) {
        const auto image = png_bytes(draw(size).get());
        body.insert(body.end(), type, type + 4);
        // An entry's length includes its own 8-byte header of type and length, so a 1000-byte
        // image is recorded as 1008. The file header below counts itself the same way.
        put_be(body, static_cast<std::uint32_t>(image.size() + 8));
        body.insert(body.end(), image.begin(), image.end());
    }
    std::vector<std::uint8_t> out{'i', 'c', 'n', 's'};
    put_be(out, static_cast<std::uint32_t>(body.size() + 8));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The directory must already exist. If the open fails, the stream stays in a failed state, the
// write does nothing and the result is false.
bool write(const std::string &path, const std::vector<std::uint8_t> &bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::cerr << "usage: draw_icons OUTPUT_DIR\n";
        return 2;
    }
    const std::string dir = argv[1];
    // The chain stops at the first file that fails, leaving those already written in place. The
    // @2x file holds 256 pixels, twice its nominal 128.
    const bool ok = write(dir + "/32x32.png", png_bytes(draw(32).get())) &&
                    write(dir + "/128x128.png", png_bytes(draw(128).get())) &&
                    write(dir + "/128x128@2x.png", png_bytes(draw(256).get())) &&
                    write(dir + "/icon.ico", ico({16, 24, 32, 48, 64, 256})) && write(dir + "/icon.icns", icns());
    if (!ok) {
        std::cerr << "draw_icons: cannot write the icons to " << dir << '\n';
        return 1;
    }
    return 0;
}
