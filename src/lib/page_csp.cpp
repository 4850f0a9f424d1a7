/*
 * Builds the Content-Security-Policy string for a page from its markup and the origins it may
 * connect to. The policy builder has the markup scanned for quoted style attributes, hashes each
 * value with SHA-256 and places the resulting sources in style-src. A separate helper reduces an
 * absolute http or https address to the origin form that connect-src takes. The functions share no
 * mutable state.
 */
#include "page_csp.hpp"

#include <glib.h>

#include <algorithm>

namespace tarvik {

std::string origin_of(std::string_view url) {
    const std::string text(url);
    g_autoptr(GUri) uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (uri == nullptr) return {};
    const std::string scheme = g_uri_get_scheme(uri);
    const gchar *host = g_uri_get_host(uri);
    if ((scheme != "http" && scheme != "https") || host == nullptr || *host == '\0') return {};
    std::string origin = scheme + "://" +
                         (std::string_view(host).find(':') != std::string_view::npos ? "[" + std::string(host) + "]"
                                                                                     : std::string(host));
    // GUri reports -1 when the address names no port, and the origin then has none either.
    if (g_uri_get_port(uri) > 0) origin += ":" + std::to_string(g_uri_get_port(uri));
    return origin;
}

std::vector<std::string> style_attribute_hashes(std::string_view markup) {
    // A style attribute proper: after white space, so ":style" and
    // "x-bind:style" (bindings the framework applies itself) do not count.
    static GRegex *const attribute = g_regex_new(R"re((?<=\s)style\s*=\s*(?:"([^"]*)"|'([^']*)'))re", G_REGEX_OPTIMIZE,
                                                 G_REGEX_MATCH_DEFAULT, nullptr);
    std::vector<std::string> hashes;
    // The match info points into this copy instead of owning one, so it must outlive the loop.
    const std::string text(markup);
    g_autoptr(GMatchInfo) match = nullptr;
    g_regex_match(attribute, text.c_str(), G_REGEX_MATCH_DEFAULT, &match);
    for (; g_match_info_matches(match); g_match_info_next(match, nullptr)) {
        g_autofree gchar *double_quoted = g_match_info_fetch(match, 1);
        g_autofree gchar *single_quoted = g_match_info_fetch(match, 2);
        // An unmatched first group can come back as "" rather than null, so for style='a' the
        // empty first group falls through to the second.
        const std::string value = double_quoted != nullptr && *double_quoted != '\0' ? double_quoted
                                  : single_quoted != nullptr                         ? single_quoted
                                                                                     : "";
        // A value with character references would hash differently from
        // what the browser reads; the markup has none.
        if (value.find('&') != std::string::npos) continue;
        g_autoptr(GChecksum) sha = g_checksum_new(G_CHECKSUM_SHA256);
        g_checksum_update(sha, reinterpret_cast<const guchar *>(value.data()), static_cast<gssize>(value.size()));
        guint8 digest[32];
        gsize length = sizeof digest;
        g_checksum_get_digest(sha, digest, &length);
        g_autofree gchar *base64 = g_base64_encode(digest, length);
        std::string source = "'sha256-" + std::string(base64) + "'";
        // The linear search keeps the order of first appearance, which a set would lose.
        if (std::find(hashes.begin(), hashes.end(), source) == hashes.end()) hashes.push_back(std::move(source));
    }
    return hashes;
}

std::string page_content_security_policy(std::string_view markup, const std::vector<std::string> &connect_origins) {
    std::string styles = "style-src 'self'";
    const auto hashes = style_attribute_hashes(markup);
    if (!hashes.empty()) {
        // Without this keyword browsers apply hashes to style elements only, not to style
        // attributes.
        styles += " 'unsafe-hashes'";
        for (const std::string &hash : hashes) styles += " " + hash;
    }
    std::string connect = "connect-src 'self'";
    for (const std::string &origin : connect_origins) {
        if (!origin.empty() && connect.find(" " + origin) == std::string::npos) connect += " " + origin;
    }
    // base-uri and form-action do not fall back to default-src, so they must be named.
    return "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; " + styles +
           "; font-src 'self'; img-src 'self'; " + connect +
           "; object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'";
}

}  // namespace tarvik
