/*
 * Builds printer command sequences as plain bytes and interprets the status bytes that come back.
 * receipt_job and drawer_job chain the small command builders; read_status_byte gathers answers
 * into a PrinterStatus, which status_fault turns into one message. Nothing here does any input or
 * output.
 */
#include "escpos.hpp"

#include <algorithm>

namespace tarvik::escpos {
namespace {

constexpr std::uint8_t ESC = 0x1B;
constexpr std::uint8_t GS = 0x1D;
constexpr std::uint8_t DLE = 0x10;
constexpr std::uint8_t EOT = 0x04;
// Lines fed after the image so its last row clears the cutter.
constexpr int feed_before_cut = 4;

void append(Bytes &to, const Bytes &bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

// Units are 2 ms and must fit one byte: 500 ms gives 250, and anything from 510 ms up gives 255.
std::uint8_t pulse_units(int ms) { return static_cast<std::uint8_t>(std::clamp(ms / 2, 0, 255)); }

}  // namespace

// Any width other than 58 is treated as 80 mm paper.
int printable_dots(int paper_width_mm) { return paper_width_mm == 58 ? 384 : 576; }

Bytes initialize() { return {ESC, '@'}; }

Bytes drawer_pulse(int pin, int on_ms, int off_ms) {
    return {ESC, 'p', static_cast<std::uint8_t>(pin == 5 ? 1 : 0), pulse_units(on_ms), pulse_units(off_ms)};
}

// The bitmap must hold row_bytes() * height bytes. A 576-dot image 300 rows high becomes bands of
// 128, 128 and 44 rows, each with its own header giving 72 bytes a row, low byte first. Zero
// height yields no bytes.
Bytes raster(const Bitmap &image) {
    Bytes out;
    const int row_bytes = image.row_bytes();
    for (int top = 0; top < image.height; top += band_rows) {
        const int rows = std::min(band_rows, image.height - top);
        const Bytes header{GS,
                           'v',
                           '0',
                           0,
                           static_cast<std::uint8_t>(row_bytes & 0xFF),
                           static_cast<std::uint8_t>(row_bytes >> 8),
                           static_cast<std::uint8_t>(rows & 0xFF),
                           static_cast<std::uint8_t>(rows >> 8)};
        append(out, header);
        const auto first = image.bits.begin() + static_cast<std::ptrdiff_t>(top) * row_bytes;
        out.insert(out.end(), first, first + static_cast<std::ptrdiff_t>(rows) * row_bytes);
    }
    return out;
}

Bytes feed_lines(int lines) { return {ESC, 'd', static_cast<std::uint8_t>(std::clamp(lines, 0, 255))}; }

Bytes cut() { return {GS, 'V', 1}; }

Bytes receipt_job(const Bitmap &image, const JobOptions &options) {
    Bytes out = initialize();
    // The pulse goes ahead of the image, so the drawer need not wait for the printing.
    if (options.drawer) append(out, drawer_pulse(options.drawer_pin, options.pulse_on_ms, options.pulse_off_ms));
    append(out, raster(image));
    append(out, feed_lines(feed_before_cut));
    if (options.cut) append(out, cut());
    return out;
}

Bytes drawer_job(int pin, int on_ms, int off_ms) {
    Bytes out = initialize();
    append(out, drawer_pulse(pin, on_ms, off_ms));
    return out;
}

Bytes status_request(std::uint8_t n) { return {DLE, EOT, n}; }

bool read_status_byte(std::uint8_t n, std::uint8_t answer, PrinterStatus &status) {
    // The mask keeps bits 7, 4, 1 and 0, of which exactly 4 and 1 must be set. 0x16 passes, and as
    // an offline answer its bit 0x04 means an open cover.
    if ((answer & 0x93) != 0x12) return false;
    if (n == offline_status) {
        // Flags are only ever added, so both answers can share one status; a new poll needs a
        // fresh PrinterStatus.
        status.cover_open = status.cover_open || (answer & 0x04) != 0;
        status.paper_out = status.paper_out || (answer & 0x20) != 0;
        status.error = status.error || (answer & 0x40) != 0;
    } else if (n == paper_status) {
        status.paper_low = status.paper_low || (answer & 0x0C) != 0;
        status.paper_out = status.paper_out || (answer & 0x60) != 0;
    }
    return true;
}

std::optional<std::string> status_fault(const PrinterStatus &status) {
    // The first match wins, so an open cover hides missing paper. Low paper is no fault, as
    // printing can still go on.
    if (status.cover_open) return "Printer cover open";
    if (status.paper_out) return "Printer out of paper";
    if (status.error) return "Printer error (check the paper and the cutter)";
    return std::nullopt;
}

}  // namespace tarvik::escpos
