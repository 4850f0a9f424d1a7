// tarvik-pos-automation: the shell with WebDriver automation allowed, for
// tests and benchmarks. It links the same library as tarvik-pos and runs the
// same start-up; only the options differ.
//
//   tarvik-pos-automation [--automation] [--startup-marks URL] [--unique]
//
// --automation is what WebKitWebDriver passes; automation is always allowed.
// Copies run side by side (tests start and kill many, some on separate data
// directories), so this build is not single-instance unless --unique asks for
// it, as the start-up benchmark does to time the real program's path.
// --startup-marks URL posts the page's DOMContentLoaded and Alpine start-up
// times (epoch milliseconds) to URL as JSON, for the start-up benchmark, and
// later the frame in which the register's product grid first shows tiles
// (registerPainted, with the number of products in the catalogue).

#include "run.hpp"

#include <cstring>
#include <string>

namespace {

std::string startup_marks_script(const std::string &url) {
    return "(() => { const url = " + std::string("'") + url + "'; const marks = {};"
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

}  // namespace

int main(int argc, char **argv) {
    tarvik::ShellOptions options;
    options.automation = true;
    options.unique = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--unique") == 0) options.unique = true;
        if (std::strcmp(argv[i], "--startup-marks") == 0 && i + 1 < argc) {
            const std::string script = startup_marks_script(argv[++i]);
            options.configure_view = [script](WebKitWebView *view) {
                WebKitUserContentManager *content = webkit_web_view_get_user_content_manager(view);
                g_autoptr(WebKitUserScript) marks =
                    webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
                webkit_user_content_manager_add_script(content, marks);
            };
        }
    }
    return tarvik::run_with(options);
}
