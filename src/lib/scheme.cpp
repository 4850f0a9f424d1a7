/*
 * Serves the page's own URI scheme from the asset set. register_page_scheme works out the content
 * security policy once, from the markup, and gives it to the web context together with the assets;
 * answer then turns each request into a WebKit response with the body, status and headers that
 * answer_request chose.
 */
#include "scheme.hpp"

#include "asset_server.hpp"
#include "page_csp.hpp"

#include <libsoup/soup.h>

#include <memory>
#include <string>

namespace tarvik {
namespace {

// What answer needs for each request. The policy is owned here, but the assets are only referred
// to, so they have to stay alive as long as the scheme is registered.
struct PageScheme {
    const AssetSet &assets;
    std::string policy;
};

void answer(WebKitURISchemeRequest *request, gpointer data) {
    const auto &page = *static_cast<const PageScheme *>(data);
    AssetResponse answer = answer_request(page.assets, webkit_uri_scheme_request_get_uri(request), page.policy);

    // g_bytes_new copies the body. The stream may be read after this function has returned, when
    // the local answer is gone.
    g_autoptr(GBytes) body = g_bytes_new(answer.body.data(), answer.body.size());
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(body);
    g_autoptr(WebKitURISchemeResponse) response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status),
                                          soup_status_get_phrase(static_cast<guint>(answer.status)));
    webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
    // The content type given above does not reach the headers the page sees.
    SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", answer.allow_origin.c_str());
    if (!answer.content_security_policy.empty()) {
        soup_message_headers_append(headers, "Content-Security-Policy", answer.content_security_policy.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace

void register_page_scheme(WebKitWebContext *context, const AssetSet &assets,
                          const std::vector<std::string> &connect_origins) {
    const std::string scheme(page_scheme);
    WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    const auto markup = assets.load("/index.html");
    // The view points into markup, which therefore has to live until the policy is built. Without
    // an index page the policy is built from empty text.
    const std::string_view text =
        markup ? std::string_view(reinterpret_cast<const char *>(markup->data()), markup->size()) : std::string_view{};
    auto page = std::make_unique<PageScheme>(PageScheme{assets, page_content_security_policy(text, connect_origins)});
    // The context takes over the PageScheme and deletes it through the last callback.
    webkit_web_context_register_uri_scheme(
        context, scheme.c_str(), &answer, page.release(),
        +[](gpointer data) { std::unique_ptr<PageScheme>(static_cast<PageScheme *>(data)); });
}

}  // namespace tarvik
