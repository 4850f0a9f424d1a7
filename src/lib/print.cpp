#include "print.hpp"

#include "handle.hpp"

#include <glib/gstdio.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace tarvik {
namespace {

constexpr double mm_per_css_px = 25.4 / 96.0;
// Rounding in the engine's page layout must not start a second page.
constexpr double paper_slack_mm = 3.0;
// A roll is long, but a runaway page would waste it.
constexpr double shortest_paper_mm = 20.0;
constexpr double longest_paper_mm = 3000.0;
constexpr const char *print_settings_group = "Printer";
constexpr const char *file_printer = "Print to File";

// The receipt's height as the print layout lays it out: a copy of the element
// off screen, under the print layout's rules for the receipt given at the
// same (id) weight, so the element's own inline styles still win as they do
// in print; without the parts the print layout removes. 0 when no receipt is
// on screen (an empty page prints). x-ignore keeps the page's binding
// framework off the copy.
constexpr const char *measure_receipt_script = R"JS((() => {
  const receipt = document.getElementById('printable-receipt');
  if (!receipt || receipt.getClientRects().length === 0) return 0;
  const id = 'printable-receipt-measured';
  const copy = receipt.cloneNode(true);
  copy.id = id;
  copy.setAttribute('x-ignore', '');
  copy.querySelectorAll('.no-print').forEach((node) => node.remove());
  // A constructed sheet: the page's policy allows no inline <style>.
  const rules = new CSSStyleSheet();
  rules.replaceSync(`#${id} { position: absolute; left: -10000px; top: 0; width: 80mm; margin: 0;
    padding: 10px; font-family: 'JetBrains Mono', monospace; visibility: hidden; }`);
  const sheets = document.adoptedStyleSheets;
  document.adoptedStyleSheets = [...sheets, rules];
  document.body.appendChild(copy);
  const height = copy.getBoundingClientRect().height;
  copy.remove();
  document.adoptedStyleSheets = sheets;
  return height;
})())JS";

enum class PrintMode { Dialog, PdfFile };

struct PrintRequest {
    PrintMode mode;
    std::string path;  // the printer memory (Dialog) or the PDF file (PdfFile)
};

struct PrintJob {
    ObjectRef<WebKitWebView> view;
    ObjectRef<WebKitPrintOperation> operation;
    PrintRequest request;
};

using PageSetupRef = ObjectRef<GtkPageSetup>;
using PrintSettingsRef = ObjectRef<GtkPrintSettings>;

// The receipt sits at the top of the first page, and the paper is as long as
// the receipt; the rest of the page stays laid out though invisible in print,
// and can run onto further, blank pages. Only the first page is printed.
PrintSettingsRef new_receipt_print_settings() {
    PrintSettingsRef settings(gtk_print_settings_new());
    GtkPageRange first{0, 0};
    gtk_print_settings_set_print_pages(settings.get(), GTK_PRINT_PAGES_RANGES);
    gtk_print_settings_set_page_ranges(settings.get(), &first, 1);
    return settings;
}

void run_dialog(PrintJob &job) {
    PrintSettingsRef settings = new_receipt_print_settings();
    if (const auto printer = load_last_printer(job.request.path)) {
        gtk_print_settings_set_printer(settings.get(), printer->c_str());
    }
    webkit_print_operation_set_print_settings(job.operation.get(), settings.get());
    GtkWidget *toplevel = gtk_widget_get_toplevel(GTK_WIDGET(job.view.get()));
    GtkWindow *parent = gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
    if (webkit_print_operation_run_dialog(job.operation.get(), parent) != WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) {
        return;
    }
    GtkPrintSettings *chosen = webkit_print_operation_get_print_settings(job.operation.get());
    const gchar *printer = chosen != nullptr ? gtk_print_settings_get_printer(chosen) : nullptr;
    if (printer == nullptr || *printer == '\0') return;
    GError *error = nullptr;
    if (!save_last_printer(job.request.path, printer, &error)) {
        // Printing went ahead; next time the dialog just opens on the default printer.
        g_warning("could not remember the printer: %s", error->message);
        g_error_free(error);
    }
}

void print_to_pdf(PrintJob &job) {
    const std::string partial = job.request.path + ".part";
    g_autofree gchar *uri = g_filename_to_uri(partial.c_str(), nullptr, nullptr);
    if (uri == nullptr) {
        g_warning("cannot print to %s", job.request.path.c_str());
        return;
    }
    PrintSettingsRef settings = new_receipt_print_settings();
    gtk_print_settings_set_printer(settings.get(), file_printer);
    gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    webkit_print_operation_set_print_settings(job.operation.get(), settings.get());

    auto *target = std::make_unique<std::string>(job.request.path).release();  // freed with the handler
    g_signal_connect_data(
        job.operation.get(), "finished", G_CALLBACK(+[](WebKitPrintOperation *, gpointer data) {
            const auto &final_path = *static_cast<std::string *>(data);
            const std::string part = final_path + ".part";
            if (g_rename(part.c_str(), final_path.c_str()) != 0) {
                g_warning("cannot move the printed file to %s: %s", final_path.c_str(), g_strerror(errno));
            }
        }),
        target, +[](gpointer data, GClosure *) { std::unique_ptr<std::string>(static_cast<std::string *>(data)); },
        GConnectFlags{});
    g_signal_connect(job.operation.get(), "failed", G_CALLBACK(+[](WebKitPrintOperation *, GError *error, gpointer) {
                         g_warning("printing failed: %s", error->message);
                     }),
                     nullptr);
    webkit_print_operation_print(job.operation.get());
}

void on_receipt_measured(GObject *source, GAsyncResult *result, gpointer data) {
    const std::unique_ptr<PrintJob> job(static_cast<PrintJob *>(data));
    double height_px = 0;
    GError *error = nullptr;
    if (JSCValue *value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error)) {
        if (jsc_value_is_number(value)) height_px = jsc_value_to_double(value);
        g_object_unref(value);
    } else {
        g_error_free(error);  // the page went away: print what there is at the shortest length
    }
    PageSetupRef setup(new_receipt_page_setup(receipt_paper_length_mm(height_px)));
    webkit_print_operation_set_page_setup(job->operation.get(), setup.get());
    if (job->request.mode == PrintMode::Dialog) {
        run_dialog(*job);
    } else {
        print_to_pdf(*job);
    }
}

constexpr const char *print_request_key = "tarvik-print-request";

// Measures the receipt first (asynchronously, so the page is not held while
// the dialog is open), then prints.
void start_print(WebKitWebView *view, WebKitPrintOperation *operation) {
    const auto *request = static_cast<const PrintRequest *>(g_object_get_data(G_OBJECT(view), print_request_key));
    if (request == nullptr) return;
    auto *job = std::make_unique<PrintJob>(PrintJob{share(view), share(operation), *request}).release();
    webkit_web_view_evaluate_javascript(view, measure_receipt_script, -1, nullptr, nullptr, nullptr,
                                        on_receipt_measured, job);
}

// The page's print command.
gboolean on_print(WebKitWebView *view, WebKitPrintOperation *operation, gpointer) {
    start_print(view, operation);
    return TRUE;
}

void connect_print(WebKitWebView *view, PrintRequest request) {
    g_object_set_data_full(
        G_OBJECT(view), print_request_key, std::make_unique<PrintRequest>(std::move(request)).release(),
        +[](gpointer data) { std::unique_ptr<PrintRequest>(static_cast<PrintRequest *>(data)); });
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_print), nullptr);
    g_signal_connect(view, "print", G_CALLBACK(on_print), nullptr);
}

}  // namespace

double receipt_paper_length_mm(double height_px) {
    if (!std::isfinite(height_px) || height_px < 0) height_px = 0;
    return std::clamp(height_px * mm_per_css_px + paper_slack_mm, shortest_paper_mm, longest_paper_mm);
}

GtkPageSetup *new_receipt_page_setup(double length_mm) {
    GtkPageSetup *setup = gtk_page_setup_new();
    GtkPaperSize *paper = gtk_paper_size_new_custom("tarvik-receipt-80mm", "Receipt roll 80 mm", receipt_paper_width_mm,
                                                    length_mm, GTK_UNIT_MM);
    gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
    gtk_page_setup_set_paper_size(setup, paper);
    gtk_paper_size_free(paper);
    gtk_page_setup_set_top_margin(setup, 0, GTK_UNIT_MM);
    gtk_page_setup_set_bottom_margin(setup, 0, GTK_UNIT_MM);
    gtk_page_setup_set_left_margin(setup, 0, GTK_UNIT_MM);
    gtk_page_setup_set_right_margin(setup, 0, GTK_UNIT_MM);
    return setup;
}

std::string printer_memory_path(const std::string &data_dir) {
    g_autofree gchar *path = g_build_filename(data_dir.c_str(), "print-settings.ini", nullptr);
    return path;
}

std::optional<std::string> load_last_printer(const std::string &path) {
    g_autoptr(GKeyFile) file = g_key_file_new();
    if (!g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr)) return std::nullopt;
    PrintSettingsRef settings(gtk_print_settings_new_from_key_file(file, print_settings_group, nullptr));
    if (!settings) return std::nullopt;
    const gchar *printer = gtk_print_settings_get_printer(settings.get());
    if (printer == nullptr || *printer == '\0') return std::nullopt;
    return std::string(printer);
}

bool save_last_printer(const std::string &path, const std::string &printer, GError **error) {
    PrintSettingsRef settings(gtk_print_settings_new());
    gtk_print_settings_set_printer(settings.get(), printer.c_str());
    g_autoptr(GKeyFile) file = g_key_file_new();
    gtk_print_settings_to_key_file(settings.get(), file, print_settings_group);
    return g_key_file_save_to_file(file, path.c_str(), error);
}

void connect_receipt_printing(WebKitWebView *view, const std::string &data_dir) {
    connect_print(view, {PrintMode::Dialog, printer_memory_path(data_dir)});
}

void print_receipts_to_pdf(WebKitWebView *view, const std::string &pdf_path) {
    connect_print(view, {PrintMode::PdfFile, pdf_path});
}

void print_page(WebKitWebView *view) {
    ObjectRef<WebKitPrintOperation> operation(webkit_print_operation_new(view));
    start_print(view, operation.get());
}

}  // namespace tarvik
