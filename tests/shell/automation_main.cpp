// tarvik-pos-automation: the shell with WebDriver automation allowed, for
// tests and benchmarks. It links the same library as tarvik-pos and runs the
// same start-up; only the options differ.
//
//   tarvik-pos-automation [--automation] [--startup-marks URL] [--mock-capture-devices]
//
// --automation is what WebKitWebDriver passes; automation is always allowed.
// --startup-marks URL posts the page's DOMContentLoaded and Alpine start-up
// times (epoch milliseconds) to URL as JSON, for the start-up benchmark.
// --mock-capture-devices gives the page WebKit's mock cameras instead of the
// machine's, for the camera tests.

#include "run.hpp"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

std::string startup_marks_script(const std::string &url) {
    return "(() => { const url = " + std::string("'") + url + "'; const marks = {};"
           "const send = () => fetch(url, {method: 'POST', body: JSON.stringify(marks)}).catch(() => {});"
           "const now = () => performance.timeOrigin + performance.now();"
           "document.addEventListener('DOMContentLoaded', () => { marks.domContentLoaded = now(); send(); });"
           "document.addEventListener('alpine:initialized', () => { marks.alpineInitialized = now(); send(); });"
           "})();";
}

}  // namespace

int main(int argc, char **argv) {
    tarvik::ShellOptions options;
    options.automation = true;
    std::vector<std::function<void(WebKitWebView *)>> configure;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--startup-marks") == 0 && i + 1 < argc) {
            const std::string script = startup_marks_script(argv[++i]);
            configure.emplace_back([script](WebKitWebView *view) {
                WebKitUserContentManager *content = webkit_web_view_get_user_content_manager(view);
                g_autoptr(WebKitUserScript) marks =
                    webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
                webkit_user_content_manager_add_script(content, marks);
            });
        } else if (std::strcmp(argv[i], "--mock-capture-devices") == 0) {
            configure.emplace_back([](WebKitWebView *view) {
                webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(view), TRUE);
            });
        }
    }
    if (!configure.empty()) {
        options.configure_view = [configure](WebKitWebView *view) {
            for (const auto &step : configure) step(view);
        };
    }
    return tarvik::run_with(options);
}
