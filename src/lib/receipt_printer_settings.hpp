#pragma once
// The receipt printer: where it is, its paper, its cash drawer and its cutter.
// Kept in <data dir>/receipt-printer.ini; command-line options override it.
// With no printer address the register prints through the print dialog.

#include <glib.h>

#include <optional>
#include <string>
#include <vector>

namespace tarvik {

enum class PrinterKind { Tcp, Usb, Cups, File };

struct PrinterAddress {
    PrinterKind kind = PrinterKind::File;
    std::string host;     // Tcp
    guint16 port = 9100;  // Tcp
    std::string path;     // Usb (the device), File
    std::string queue;    // Cups (a raw queue)
};

inline constexpr guint16 default_printer_port = 9100;

struct ReceiptPrinterSettings {
    std::string uri;                        // as the settings gave it, for messages
    std::optional<PrinterAddress> address;  // parsed from uri once; none: no receipt printer
    int paper_width_mm = 80;
    int drawer_pin = 2;
    int pulse_on_ms = 50;
    int pulse_off_ms = 500;
    bool cut = true;
    bool qr = true;  // the transaction id as a QR code at the foot

    bool configured() const { return address.has_value(); }
};

// tcp://HOST[:PORT], usb:/dev/usb/lpN, cups:QUEUE or file:PATH, read with
// GUri (file:///PATH and a trailing "/" after a TCP address too).
std::optional<PrinterAddress> parse_printer_uri(const std::string &uri, GError **error);

// Sets the printer to uri, parsed ("" for none); false with error set, and
// settings unchanged, when uri is not a printer address.
bool set_printer_uri(ReceiptPrinterSettings &settings, const std::string &uri, GError **error);

// Checks every value (paper 58 or 80, pin 2 or 5, pulse times 0..510 ms).
bool validate_printer_settings(const ReceiptPrinterSettings &settings, GError **error);

std::string receipt_printer_settings_path(const std::string &data_dir);

// A missing file gives the defaults (no printer); an unreadable or invalid
// one is an error.
std::optional<ReceiptPrinterSettings> load_receipt_printer_settings(const std::string &path, GError **error);

// Applies --receipt-printer URI, --paper-width 58|80, --drawer-pin 2|5,
// --drawer-pulse ON_MS,OFF_MS, --cut / --no-cut and --qr / --no-qr from args
// (read by GOption, so --paper-width=58 works too), leaving the other
// arguments in `rest`.
bool apply_printer_options(const std::vector<std::string> &args, ReceiptPrinterSettings &settings,
                           std::vector<std::string> &rest, GError **error);

// The settings file under data_dir with the options of args over it. On a
// bad file or option, error is set and nullopt returned.
std::optional<ReceiptPrinterSettings> receipt_printer_settings_for(const std::string &data_dir,
                                                                   const std::vector<std::string> &args,
                                                                   std::vector<std::string> &rest, GError **error);

}  // namespace tarvik
