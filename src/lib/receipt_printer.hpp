#pragma once
// The receipt printer as the register uses it: a receipt or a drawer kick is
// a job; jobs run one at a time on a worker thread, each drawn, encoded and
// sent with a time limit, and report back on the main thread. The printer
// keeps the drawer's accounts: every opening is logged with its cause, and a
// sale's drawer opens once however often its receipt prints.

#include "drawer_log.hpp"
#include "printer_transport.hpp"
#include "receipt_printer_settings.hpp"
#include "receipt_render.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarvik {

struct PrintOutcome {
    bool ok = false;
    std::string error;    // why nothing (or not all) was printed
    std::string warning;  // printed, but the printer reports something (paper low)
    std::size_t bytes = 0;
    // The job asked for the drawer and it has opened: the printer took the
    // pulse (also when the rest of the job failed), or it had opened for
    // this sale before.
    bool drawer_opened = false;
};

class ReceiptPrinter {
public:
    using Done = std::function<void(const PrintOutcome &)>;

    // settings must be valid and name a printer. Drawer openings go to the
    // log at drawer_log_path (none: counted only).
    explicit ReceiptPrinter(ReceiptPrinterSettings settings, TransportLimits limits = {},
                            std::string drawer_log_path = {});
    ~ReceiptPrinter();
    ReceiptPrinter(const ReceiptPrinter &) = delete;
    ReceiptPrinter &operator=(const ReceiptPrinter &) = delete;

    const ReceiptPrinterSettings &settings() const;

    // done runs on the thread default main context of the caller's thread
    // (the main thread's loop).
    void print(ReceiptDocument receipt, Done done);
    // The drawer alone, for cause (see drawer_log.hpp).
    void open_drawer(std::string cause, Done done);

    const DrawerLog &drawer_log() const;

    // What the worker shares with the printer; jobs keep it alive.
    struct State;

private:
    std::shared_ptr<State> state_;
};

// The whole job for a receipt with these settings, with the drawer pulse
// when pulse is true.
escpos::Bytes receipt_bytes(const ReceiptDocument &receipt, const ReceiptPrinterSettings &settings, bool pulse);

}  // namespace tarvik
