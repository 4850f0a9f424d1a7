#pragma once
// Raw bytes to a receipt printer: over TCP, to a USB printer device, through
// a raw print queue (lp) or appended to a file. Blocking, with a time limit:
// call it off the main thread.

#include "escpos.hpp"
#include "receipt_printer_settings.hpp"

#include <glib.h>

#include <chrono>
#include <optional>

namespace tarvik {

struct TransportLimits {
    std::chrono::milliseconds connect{4000};
    std::chrono::milliseconds write{8000};
    // How long to wait for the answer to DLE EOT; printers that answer do
    // so within a few milliseconds.
    std::chrono::milliseconds status{300};
};

struct SendReport {
    // The printer answered DLE EOT (TCP and USB printers only).
    std::optional<escpos::PrinterStatus> status;
    // How many of the job's bytes the printer took, counted from the first,
    // also when sending failed: what a TCP printer acknowledged, what a USB
    // printer or a file took, everything once lp accepted the job. Where it
    // cannot be told, the bytes written count as taken.
    std::size_t taken = 0;
};

// Sends bytes to the printer at address. With ask_status, the printer is
// asked for its status first, and nothing is sent while it reports a fault
// (cover open, paper out): error then names the fault. Succeeds only once the
// printer took every byte (a TCP printer acknowledged them, not merely the
// local send buffer holding them). Returns false with error set on any
// failure; the message says what went wrong, for the cashier.
bool send_to_printer(const PrinterAddress &address, const escpos::Bytes &bytes, bool ask_status,
                     const TransportLimits &limits, SendReport &report, GError **error);

// "tcp://host:9100" style description of an address, for messages.
std::string describe_printer(const PrinterAddress &address);

}  // namespace tarvik
