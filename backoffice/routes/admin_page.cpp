/*
 * Serves the owner's web page from a GResource linked into the program. A caller first asks
 * whether a path belongs to the page, which leaves out the API under the same root, and then asks
 * for the reply. The path is turned into a resource name, the bytes are looked up, and the headers
 * are set by the kind of file. The resource is registered once, at the first lookup.
 */
#include "routes/admin_page.hpp"

#include <gio/gio.h>

#include "handle.hpp"
#include "http_status.hpp"
#include "mime_types.hpp"

extern "C" {
GResource *tarvik_admin_page_get_resource(void);
void tarvik_admin_page_register_resource(void);
}

namespace tarvik::backoffice {
namespace {

constexpr std::string_view kRoot = "/admin";
constexpr std::string_view kApi = "/admin/api";
constexpr std::string_view kResourcePrefix = "/tarvik/admin";

// The character after the root must be a slash: /admin/api/x is below /admin/api, while
// /admin/apiary is not.
bool below(std::string_view path, std::string_view root) {
    return path == root || (path.starts_with(root) && path.size() > root.size() && path[root.size()] == '/');
}

// The built-in page; made ready on first use (once, on any thread).
GResource *page_resource() {
    static GResource *const resource = [] {
        tarvik_admin_page_register_resource();
        return tarvik_admin_page_get_resource();
    }();
    return resource;
}

Reply not_found() { return Reply::error(http::kNotFound, "Not found."); }

}  // namespace

bool admin_page_path(std::string_view path) { return below(path, kRoot) && !below(path, kApi); }

Reply admin_page_file(std::string_view path) {
    if (path == kRoot) {
        Reply reply;
        reply.status = http::kPermanentRedirect;
        reply.content_type = "text/plain; charset=utf-8";
        reply.headers.emplace_back("Location", "/admin/");
        return reply;
    }
    // The path must begin with kRoot; /admin/assets/a.js becomes /assets/a.js here.
    std::string_view relative = path.substr(kRoot.size());
    if (relative == "/") relative = "/index.html";
    const bool markup = relative == "/index.html";
    // The resource is a lookup by name, never the disk; only the markup and
    // what the build put under assets/ are served.
    if (!markup && (!relative.starts_with("/assets/") || relative.find("..") != std::string_view::npos)) {
        return not_found();
    }
    const std::string name = std::string(kResourcePrefix) + std::string(relative);
    BytesPtr data(g_resource_lookup_data(page_resource(), name.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
    if (!data) return not_found();
    gsize size = 0;
    const auto *bytes = static_cast<const char *>(g_bytes_get_data(data.get(), &size));
    Reply reply;
    // Copied, because `data` gives up its hold on the bytes at return.
    reply.body.assign(bytes, size);
    const MediaType *type = media_type_entry(relative);
    reply.content_type = type == nullptr ? std::string(unknown_media_type)
                                         : std::string(type->type) + (type->utf8_text ? "; charset=utf-8" : "");
    // Browsers are told to keep to the type sent, so the lookup above has to be right for scripts
    // and styles to load.
    reply.headers.emplace_back("X-Content-Type-Options", "nosniff");
    reply.headers.emplace_back("Referrer-Policy", "same-origin");
    if (markup) {
        reply.headers.emplace_back("Content-Security-Policy", std::string(kAdminPagePolicy));
        reply.headers.emplace_back("Cache-Control", "no-cache");
    } else {
        // The build names every asset by its content's hash.
        reply.headers.emplace_back("Cache-Control", "public, max-age=31536000, immutable");
    }
    return reply;
}

}  // namespace tarvik::backoffice
