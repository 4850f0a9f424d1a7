#pragma once
// The receipt printer as the register uses it: a receipt or a drawer kick is
// a job; jobs run one at a time on a worker thread, each drawn, encoded and
// sent with a time limit, and report back on the main thread.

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
};

class ReceiptPrinter {
public:
    using Done = std::function<void(const PrintOutcome &)>;

    // settings must be valid and name a printer.
    explicit ReceiptPrinter(ReceiptPrinterSettings settings, TransportLimits limits = {});
    ~ReceiptPrinter();
    ReceiptPrinter(const ReceiptPrinter &) = delete;
    ReceiptPrinter &operator=(const ReceiptPrinter &) = delete;

    const ReceiptPrinterSettings &settings() const;

    // done runs on the thread default main context of the caller's thread
    // (the main thread's loop).
    void print(ReceiptDocument receipt, Done done);
    void open_drawer(Done done);

    // What the worker shares with the printer; jobs keep it alive.
    struct State;

private:
    std::shared_ptr<State> state_;
};

// The whole job for a receipt with these settings (what print() sends).
escpos::Bytes receipt_bytes(const ReceiptDocument &receipt, const ReceiptPrinterSettings &settings);

}  // namespace tarvik
