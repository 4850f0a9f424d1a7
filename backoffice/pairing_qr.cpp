/*
 * Encodes a text as a QR symbol and renders it either as lines of half blocks or as a grey image
 * for libpng. Both renderers read modules through one lookup that answers light outside the
 * symbol, so they get the quiet zone by letting their coordinates run past its edges. The two PNG
 * functions share the drawing and header steps and differ only in where libpng writes.
 */
#include "pairing_qr.hpp"

#include <gio/gio.h>
#include <png.h>
#include <qrencode.h>

#include <optional>
#include <vector>

#include "handle.hpp"

namespace tarvik::backoffice {
namespace {

using QrCodePtr = Handle<QRcode, QRcode_free>;

constexpr int kTerminalQuiet = 2;
constexpr int kPngQuiet = 4;
// Pixels per module side; the two quiet widths above are in modules.
constexpr int kPngScale = 8;

// Version 0 lets the library pick the smallest symbol that fits. The handle is empty when encoding
// fails, which callers must test.
QrCodePtr encode(const std::string &text) { return QrCodePtr(QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M)); }

// Dark module at (x, y); outside the symbol is the light quiet zone.
bool dark(const QRcode &code, int x, int y) {
    if (x < 0 || y < 0 || x >= code.width || y >= code.width) {
        return false;
    }
    // The lowest bit alone is the colour; the library keeps other facts about the module in the
    // higher bits.
    return (code.data[y * code.width + x] & 1) != 0;
}

}  // namespace

std::string qr_terminal_text(const std::string &text) {
    const QrCodePtr code = encode(text);
    if (!code) {
        return {};
    }
    std::string out;
    const int from = -kTerminalQuiet;
    const int to = code->width + kTerminalQuiet;
    for (int y = from; y < to; y += 2) {
        for (int x = from; x < to; ++x) {
            const bool top_light = !dark(*code, x, y);
            // Each character covers two module rows. A symbol's width is odd, so the last line has
            // no lower row: 21 modules and the margins make 25 rows in 13 lines, the last with its
            // lower half left dark.
            const bool bottom_light = y + 1 < to && !dark(*code, x, y + 1);
            out += top_light ? (bottom_light ? "█" : "▀") : (bottom_light ? "▄" : " ");
        }
        out += '\n';
    }
    return out;
}

namespace {

// The code's modules drawn black on white, scaled, with the quiet zone.
struct GrayImage {
    int side = 0;
    // One byte per pixel, row by row without padding, so the row stride equals the side.
    std::vector<png_byte> pixels;
};

std::optional<GrayImage> draw(const std::string &text) {
    const QrCodePtr code = encode(text);
    if (!code) {
        return std::nullopt;
    }
    GrayImage out;
    // A 21-module symbol gives (21 + 8) * 8 = 232 pixels.
    out.side = (code->width + 2 * kPngQuiet) * kPngScale;
    const auto side = static_cast<size_t>(out.side);
    out.pixels.assign(side * side, 255);
    for (int y = 0; y < out.side; ++y) {
        for (int x = 0; x < out.side; ++x) {
            // Pixels 0 to 31 map to modules -4 to -1, the quiet zone; pixel 32 is the first of
            // module 0.
            if (dark(*code, x / kPngScale - kPngQuiet, y / kPngScale - kPngQuiet)) {
                out.pixels[static_cast<size_t>(y) * side + static_cast<size_t>(x)] = 0;
            }
        }
    }
    return out;
}

png_image image_of(const GrayImage &drawn) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(drawn.side);
    image.height = static_cast<png_uint_32>(drawn.side);
    image.format = PNG_FORMAT_GRAY;
    return image;
}

}  // namespace

std::string qr_png(const std::string &text) {
    const auto drawn = draw(text);
    if (!drawn) {
        return {};
    }
    png_image image = image_of(*drawn);
    png_alloc_size_t size = 0;
    // With no buffer, libpng only reports the size needed; the second call, from a fresh header,
    // writes the bytes.
    if (png_image_write_to_memory(&image, nullptr, &size, 0, drawn->pixels.data(), drawn->side, nullptr) == 0) {
        png_image_free(&image);
        return {};
    }
    std::string bytes(size, '\0');
    image = image_of(*drawn);
    if (png_image_write_to_memory(&image, bytes.data(), &size, 0, drawn->pixels.data(), drawn->side, nullptr) == 0) {
        png_image_free(&image);
        return {};
    }
    bytes.resize(size);
    return bytes;
}

bool write_qr_png(const std::string &text, const std::string &path, GError **error) {
    const auto drawn = draw(text);
    if (!drawn) {
        g_set_error(error, G_IO_ERROR, G_IO_ERROR_FAILED, "cannot encode the QR code");
        return false;
    }
    png_image image = image_of(*drawn);
    if (png_image_write_to_file(&image, path.c_str(), 0, drawn->pixels.data(), drawn->side, nullptr) == 0) {
        g_set_error(error, G_IO_ERROR, G_IO_ERROR_FAILED, "cannot write %s: %s", path.c_str(), image.message);
        png_image_free(&image);
        return false;
    }
    return true;
}

}  // namespace tarvik::backoffice
