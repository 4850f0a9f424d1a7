// tarvik-pos-automation: the shell with WebDriver automation allowed, for
// tests and benchmarks. It links the same library as tarvik-pos and runs the
// same start-up; only the options differ.
//
//   tarvik-pos-automation [--automation] [--startup-marks URL] [--unique] [--print-to-pdf FILE]
//                         [--rewrite-origin FROM TO] [--mock-capture-devices]
//                         [receipt printer options, as tarvik-pos takes them]
//
// --automation is what WebKitWebDriver passes; automation is always allowed.
// Copies run side by side (tests start and kill many, some on separate data
// directories), so this build is not single-instance unless --unique asks for
// it, as the start-up benchmark does to time the real program's path.
// --startup-marks URL posts the page's DOMContentLoaded and Alpine start-up
// times (epoch milliseconds) to URL as JSON, for the start-up benchmark, and
// later the frame in which the register's product grid first shows tiles
// (registerPainted, with the number of products in the catalogue).
// --print-to-pdf FILE prints the page's print requests to FILE as PDF, without
// a dialog (each print replaces the file once it is complete). The engine
// ignores window.print() in a view under automation, so here the page's
// window.print() reaches the shell's print handler through a script message.
// --rewrite-origin FROM TO sends the page's requests for FROM (the compiled-in
// back office, e.g. http://127.0.0.1:8787) to TO, a back office a test started
// on a free port. The page's Content-Security-Policy lets it connect to TO
// (and to the --startup-marks address).
// --connect-origin URL lets the page connect to URL's origin as well.
// --mock-capture-devices gives the page WebKit's mock cameras instead of the
// machine's, for the camera tests.
// Every other argument goes to the shell's own options (--receipt-printer URI,
// --paper-width 58|80, ...), which refuse what they do not know.

#include "page_csp.hpp"
#include "print.hpp"
#include "run.hpp"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

std::string startup_marks_script(const std::string &url) {
    return "(() => { const url = " + std::string("'") + url +
           "'; const marks = {};"
           "const send = () => fetch(url, {method: 'POST', body: JSON.stringify(marks)}).catch(() => {});"
           "const now = () => performance.timeOrigin + performance.now();"
           "document.addEventListener('DOMContentLoaded', () => { marks.domContentLoaded = now(); send(); });"
           "document.addEventListener('alpine:initialized', () => { marks.alpineInitialized = now(); send(); });"
           "const painted = () => {"
           "  const grid = document.querySelector('template[x-for^=\"product in visibleProducts\"]');"
           "  const root = document.querySelector('[x-data]');"
           "  if (grid && grid.parentElement.children.length > 1 && root && window.Alpine) {"
           "    requestAnimationFrame(() => { marks.registerPainted = now();"
           "      marks.products = window.Alpine.$data(root).products.length; send(); });"
           "  } else setTimeout(painted, 10);"
           "};"
           "document.addEventListener('alpine:initialized', painted);"
           "})();";
}

// Wraps fetch before the page's script runs; the page keeps its compiled-in base.
std::string rewrite_origin_script(const std::string &from, const std::string &to) {
    return "(() => { const from = " + std::string("'") + from + "', to = '" + to +
           "';"
           "const real = window.fetch.bind(window);"
           "const moved = (url) => (url.startsWith(from) ? to + url.slice(from.length) : url);"
           "window.fetch = (input, init) => {"
           "  if (typeof input === 'string') return real(moved(input), init);"
           "  if (input instanceof URL) return real(moved(input.href), init);"
           "  if (input instanceof Request && input.url.startsWith(from)) return real(new Request(moved(input.url), "
           "input), init);"
           "  return real(input, init);"
           "}; })();";
}

void print_through_shell(WebKitWebView *view, const std::string &pdf) {
    tarvik::print_receipts_to_pdf(view, pdf);
    WebKitUserContentManager *content = webkit_web_view_get_user_content_manager(view);
    webkit_user_content_manager_register_script_message_handler(content, "tarvikPrint");
    g_signal_connect(content, "script-message-received::tarvikPrint",
                     G_CALLBACK(+[](WebKitUserContentManager *, WebKitJavascriptResult *, gpointer data) {
                         tarvik::print_page(WEBKIT_WEB_VIEW(data));
                     }),
                     view);
}

void add_start_script(WebKitWebView *view, const std::string &script) {
    WebKitUserContentManager *content = webkit_web_view_get_user_content_manager(view);
    g_autoptr(WebKitUserScript) user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
}

}  // namespace

int main(int argc, char **argv) {
    tarvik::ShellOptions options;
    options.automation = true;
    options.unique = false;
    std::vector<std::function<void(WebKitWebView *)>> setups;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--unique") == 0) {
            options.unique = true;
        } else if (std::strcmp(argv[i], "--print-to-pdf") == 0 && i + 1 < argc) {
            const std::string pdf = argv[++i];
            setups.emplace_back([pdf](WebKitWebView *view) {
                print_through_shell(view, pdf);
                add_start_script(
                    view, "window.print = () => window.webkit.messageHandlers.tarvikPrint.postMessage('print');");
            });
        } else if (std::strcmp(argv[i], "--startup-marks") == 0 && i + 1 < argc) {
            const std::string url = argv[++i];
            options.connect_origins.push_back(tarvik::origin_of(url));
            const std::string script = startup_marks_script(url);
            setups.emplace_back([script](WebKitWebView *view) { add_start_script(view, script); });
        } else if (std::strcmp(argv[i], "--rewrite-origin") == 0 && i + 2 < argc) {
            const std::string script = rewrite_origin_script(argv[i + 1], argv[i + 2]);
            options.connect_origins.push_back(tarvik::origin_of(argv[i + 2]));
            i += 2;
            setups.emplace_back([script](WebKitWebView *view) { add_start_script(view, script); });
        } else if (std::strcmp(argv[i], "--connect-origin") == 0 && i + 1 < argc) {
            options.connect_origins.push_back(tarvik::origin_of(argv[++i]));
        } else if (std::strcmp(argv[i], "--mock-capture-devices") == 0) {
            setups.emplace_back([](WebKitWebView *view) {
                webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(view), TRUE);
            });
        } else if (std::strcmp(argv[i], "--automation") != 0) {
            options.printer_args.emplace_back(argv[i]);
        }
    }
    options.configure_view = [setups](WebKitWebView *view) {
        for (const auto &setup : setups) setup(view);
    };
    return tarvik::run_with(options);
}
