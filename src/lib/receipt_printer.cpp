/*
 * Turns receipts and drawer requests into jobs that one background worker sends to the printer, so
 * the calling thread does not block on the device. Each job carries a shared hold on the state,
 * the caller's callback and the main context it was queued from. The worker builds the bytes,
 * sends them, fills in the outcome and posts the job back to that context, where the callback runs
 * and the job is freed.
 */
#include "receipt_printer.hpp"

#include "handle.hpp"

#include <atomic>
#include <utility>

namespace tarvik {

struct ReceiptPrinter::State {
    // One worker: jobs for the one printer never interleave their bytes.
    GThreadPool *pool = nullptr;
    // Settings, address and limits are written only in the constructor, before a job can exist, so
    // the worker reads them without a lock.
    ReceiptPrinterSettings settings;
    PrinterAddress address;
    TransportLimits limits;
    // Printers that never answered DLE EOT are not asked again, so they do
    // not wait out the status limit on every receipt.
    std::atomic<bool> silent{false};
};

namespace {

struct Job {
    std::shared_ptr<ReceiptPrinter::State> state;
    std::optional<ReceiptDocument> receipt;  // none: the drawer alone
    ReceiptPrinter::Done done;
    GMainContext *reply_context;  // owned reference
    PrintOutcome outcome;
};

void reply(std::unique_ptr<Job> job) {
    GMainContext *context = job->reply_context;
    // The context is fetched beforehand because release() empties job, and the order in which
    // arguments are evaluated is not fixed. The last function frees the job and drops the context
    // reference after the callback has run.
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
            auto *finished = static_cast<Job *>(data);
            if (finished->done) finished->done(finished->outcome);
            return G_SOURCE_REMOVE;
        },
        job.release(),
        +[](gpointer data) {
            std::unique_ptr<Job> finished(static_cast<Job *>(data));
            g_main_context_unref(finished->reply_context);
        });
}

// A job still waiting when the printer goes away.
void drop_job(gpointer data) {
    std::unique_ptr<Job> job(static_cast<Job *>(data));
    g_main_context_unref(job->reply_context);
}

void run_job(gpointer data, gpointer) {
    std::unique_ptr<Job> job(static_cast<Job *>(data));
    ReceiptPrinter::State &state = *job->state;
    const escpos::Bytes bytes = job->receipt ? receipt_bytes(*job->receipt, state.settings)
                                             : escpos::drawer_job(state.settings.drawer_pin, state.settings.pulse_on_ms,
                                                                  state.settings.pulse_off_ms);
    const bool ask = !state.silent.load();
    SendReport report;
    GError *error = nullptr;
    job->outcome.ok = send_to_printer(state.address, bytes, ask, state.limits, report, &error);
    // A printer counts as silent only after a successful send without an answer. A failed
    // connection proves nothing, so the next job asks again.
    if (ask && !report.status && (state.address.kind == PrinterKind::Tcp || state.address.kind == PrinterKind::Usb) &&
        job->outcome.ok) {
        state.silent.store(true);
    }
    if (error != nullptr) {
        job->outcome.error = error->message;
        g_error_free(error);
    } else {
        job->outcome.bytes = bytes.size();
        if (report.status && report.status->paper_low) job->outcome.warning = "Printer paper is running low";
    }
    reply(std::move(job));
}

}  // namespace

escpos::Bytes receipt_bytes(const ReceiptDocument &receipt, const ReceiptPrinterSettings &settings) {
    // The receipt is sent as a picture, rendered to the dot width that the configured paper can
    // print.
    const escpos::Bitmap image = render_receipt(receipt, escpos::printable_dots(settings.paper_width_mm), settings.qr);
    escpos::JobOptions options;
    options.drawer = receipt.drawer;
    options.drawer_pin = settings.drawer_pin;
    options.pulse_on_ms = settings.pulse_on_ms;
    options.pulse_off_ms = settings.pulse_off_ms;
    options.cut = settings.cut;
    return escpos::receipt_job(image, options);
}

ReceiptPrinter::ReceiptPrinter(ReceiptPrinterSettings settings, TransportLimits limits)
    : state_(std::make_shared<State>()) {
    // The address must be parsed before settings is moved from on the next line. An address that
    // does not parse leaves a default PrinterAddress.
    state_->address = parse_printer_uri(settings.uri, nullptr).value_or(PrinterAddress{});
    state_->settings = std::move(settings);
    state_->limits = limits;
    state_->pool = g_thread_pool_new_full(run_job, nullptr, drop_job, 1, FALSE, nullptr);
}

// Jobs hold the state too; the last one out frees it. The destructor waits
// for the job on the printer, never for the queue behind it.
ReceiptPrinter::~ReceiptPrinter() {
    GThreadPool *pool = std::exchange(state_->pool, nullptr);
    // The first TRUE discards queued jobs, whose callbacks then never run; the second waits for
    // the running job, which still posts its reply.
    g_thread_pool_free(pool, TRUE, TRUE);
}

const ReceiptPrinterSettings &ReceiptPrinter::settings() const { return state_->settings; }

void ReceiptPrinter::print(ReceiptDocument receipt, Done done) {
    // The context is taken on the calling thread, so the callback goes back to where print was
    // called, not to the worker.
    auto job = std::make_unique<Job>(
        Job{state_, std::move(receipt), std::move(done), g_main_context_ref_thread_default(), {}});
    g_thread_pool_push(state_->pool, job.release(), nullptr);
}

void ReceiptPrinter::open_drawer(Done done) {
    auto job =
        std::make_unique<Job>(Job{state_, std::nullopt, std::move(done), g_main_context_ref_thread_default(), {}});
    g_thread_pool_push(state_->pool, job.release(), nullptr);
}

}  // namespace tarvik
