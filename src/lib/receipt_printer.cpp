#include "receipt_printer.hpp"

#include "handle.hpp"

#include <atomic>
#include <utility>

namespace tarvik {

struct ReceiptPrinter::State {
    explicit State(std::string drawer_log_path) : drawer(std::move(drawer_log_path)) {}

    // One worker: jobs for the one printer never interleave their bytes.
    GThreadPool *pool = nullptr;
    ReceiptPrinterSettings settings;
    PrinterAddress address;
    TransportLimits limits;
    DrawerLog drawer;
    // Printers that never answered DLE EOT are not asked again, so they do
    // not wait out the status limit on every receipt.
    std::atomic<bool> silent{false};
};

namespace {

struct Job {
    std::shared_ptr<ReceiptPrinter::State> state;
    std::optional<ReceiptDocument> receipt;  // none: the drawer alone
    std::string cause;                       // of a drawer opening
    ReceiptPrinter::Done done;
    MainContextPtr reply_context;
    PrintOutcome outcome;
};

std::unique_ptr<Job> new_job(std::shared_ptr<ReceiptPrinter::State> state, std::optional<ReceiptDocument> receipt,
                             std::string_view cause, ReceiptPrinter::Done done) {
    return std::make_unique<Job>(Job{std::move(state),
                                     std::move(receipt),
                                     drawer_cause(cause),
                                     std::move(done),
                                     MainContextPtr(g_main_context_ref_thread_default()),
                                     {}});
}

void reply(std::unique_ptr<Job> job) {
    GMainContext *context = job->reply_context.get();
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
            auto *finished = static_cast<Job *>(data);
            if (finished->done) finished->done(finished->outcome);
            return G_SOURCE_REMOVE;
        },
        job.release(), +[](gpointer data) { std::unique_ptr<Job>(static_cast<Job *>(data)); });
}

// A job still waiting when the printer goes away.
void drop_job(gpointer data) { std::unique_ptr<Job>(static_cast<Job *>(data)); }

void run_job(gpointer data, gpointer) {
    std::unique_ptr<Job> job(static_cast<Job *>(data));
    ReceiptPrinter::State &state = *job->state;
    const bool wants_drawer = job->receipt ? job->receipt->drawer : true;
    const std::string sale = job->receipt ? drawer_sale(job->receipt->sale) : std::string();
    // A sale's drawer opens once, whatever the page asks: a reprint, or a
    // retry after the pulse already reached the printer, prints without it.
    const bool opened_before = wants_drawer && state.drawer.opened_for(sale);
    const bool pulse = wants_drawer && !opened_before;
    const escpos::Bytes bytes = job->receipt ? receipt_bytes(*job->receipt, state.settings, pulse)
                                             : escpos::drawer_job(state.settings.drawer_pin, state.settings.pulse_on_ms,
                                                                  state.settings.pulse_off_ms);
    const bool ask = !state.silent.load();
    SendReport report;
    GError *error = nullptr;
    job->outcome.ok = send_to_printer(state.address, bytes, ask, state.limits, report, &error);
    // The pulse comes first: a job that failed later has opened the drawer all the same.
    if (pulse && report.taken >= escpos::drawer_pulse_end) {
        state.drawer.record(job->cause, sale, g_get_real_time() / G_USEC_PER_SEC);
    }
    job->outcome.drawer_opened = opened_before || (pulse && report.taken >= escpos::drawer_pulse_end);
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

escpos::Bytes receipt_bytes(const ReceiptDocument &receipt, const ReceiptPrinterSettings &settings, bool pulse) {
    const escpos::Bitmap image = render_receipt(receipt, escpos::printable_dots(settings.paper_width_mm), settings.qr);
    escpos::JobOptions options;
    options.drawer = pulse;
    options.drawer_pin = settings.drawer_pin;
    options.pulse_on_ms = settings.pulse_on_ms;
    options.pulse_off_ms = settings.pulse_off_ms;
    options.cut = settings.cut;
    return escpos::receipt_job(image, options);
}

ReceiptPrinter::ReceiptPrinter(ReceiptPrinterSettings settings, TransportLimits limits, std::string drawer_log_path)
    : state_(std::make_shared<State>(std::move(drawer_log_path))) {
    state_->address = settings.address.value();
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

const DrawerLog &ReceiptPrinter::drawer_log() const { return state_->drawer; }

void ReceiptPrinter::print(ReceiptDocument receipt, Done done) {
    const std::string cause = receipt.cause;
    g_thread_pool_push(state_->pool, new_job(state_, std::move(receipt), cause, std::move(done)).release(), nullptr);
}

void ReceiptPrinter::open_drawer(std::string cause, Done done) {
    g_thread_pool_push(state_->pool, new_job(state_, std::nullopt, cause, std::move(done)).release(), nullptr);
}

}  // namespace tarvik
