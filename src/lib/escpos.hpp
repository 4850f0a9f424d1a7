#pragma once
// ESC/POS commands for a receipt: initialise, kick the cash drawer, raster
// image in bands, feed and cut; and the printer's status bytes (DLE EOT).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvik::escpos {

using Bytes = std::vector<std::uint8_t>;

// A 1-bit image, rows top to bottom, 8 dots a byte, most significant bit
// leftmost, 1 = ink. The width is a multiple of 8.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bits;

    int row_bytes() const { return width / 8; }
    bool ink(int x, int y) const {
        return (bits[static_cast<size_t>(y * row_bytes() + x / 8)] & (0x80 >> (x % 8))) != 0;
    }
};

// Printable dots across the paper at 203 dpi: 576 for 80 mm, 384 for 58 mm.
int printable_dots(int paper_width_mm);

// Rows per GS v 0 band: small enough for any printer's input buffer.
inline constexpr int band_rows = 128;

Bytes initialize();  // ESC @
// ESC p m t1 t2: pin 2 (m = 0) or pin 5 (m = 1), times in 2 ms units.
Bytes drawer_pulse(int pin, int on_ms, int off_ms);
// GS v 0 for each band of band_rows rows.
Bytes raster(const Bitmap &image);
Bytes feed_lines(int lines);  // ESC d n
Bytes cut();                  // GS V 1: partial cut

struct JobOptions {
    bool drawer = false;  // pulse the drawer before the image
    int drawer_pin = 2;
    int pulse_on_ms = 50;
    int pulse_off_ms = 500;
    bool cut = true;
};

// A whole receipt: ESC @, the pulse (cash sales), the raster, a feed that
// brings the last row past the cutter, the cut.
Bytes receipt_job(const Bitmap &image, const JobOptions &options);
// The drawer alone, nothing printed.
Bytes drawer_job(int pin, int on_ms, int off_ms);
// Where the pulse ends in a job with one (ESC @, then ESC p): a printer that
// took this many bytes of it has opened the drawer.
inline constexpr std::size_t drawer_pulse_end = 2 + 5;

// DLE EOT n: 2 asks for the offline causes, 4 for the paper sensors.
Bytes status_request(std::uint8_t n);
inline constexpr std::uint8_t offline_status = 2;
inline constexpr std::uint8_t paper_status = 4;

struct PrinterStatus {
    bool cover_open = false;
    bool paper_out = false;
    bool paper_low = false;
    bool error = false;
};

// Folds the answer to DLE EOT `n` into status. False when the byte is not
// a status byte (bit 1 set, bits 0, 4 and 7 clear).
bool read_status_byte(std::uint8_t n, std::uint8_t answer, PrinterStatus &status);

// "Paper out", "Cover open", ... or nothing when the printer can print.
std::optional<std::string> status_fault(const PrinterStatus &status);

}  // namespace tarvik::escpos
