// The built page, for running it in a browser from this server's origin.
#include <gio/gio.h>

#include "mime_types.hpp"
#include "page_csp.hpp"
#include "routes/routes.hpp"

namespace tarvik::backoffice {
namespace {

// The shared table's type, with the charset HTTP wants for the page's text.
std::string content_type_of(const std::string &path) {
    const MediaType *entry = media_type_entry(path);
    if (entry == nullptr) return std::string(unknown_media_type);
    return std::string(entry->type) + (entry->utf8_text ? "; charset=utf-8" : "");
}

}  // namespace

Reply page_file(const std::string &root, const std::string &path) {
    std::string relative = path == "/" ? "/index.html" : path;
    // Refuse anything that could leave the page directory before touching the disk.
    if (relative.find("..") != std::string::npos || relative.find('\\') != std::string::npos ||
        relative.find('\0') != std::string::npos) {
        return Reply::error(http::kNotFound, "Not found.");
    }
    g_autofree char *base = g_canonicalize_filename(root.c_str(), nullptr);
    g_autofree char *file = g_canonicalize_filename(relative.c_str() + 1, base);
    const std::string prefix = std::string(base) + G_DIR_SEPARATOR_S;
    if (!g_str_has_prefix(file, prefix.c_str()) || !g_file_test(file, G_FILE_TEST_IS_REGULAR)) {
        return Reply::error(http::kNotFound, "Not found.");
    }
    g_autofree char *contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(file, &contents, &length, nullptr)) {
        return Reply::error(http::kNotFound, "Not found.");
    }
    Reply reply;
    reply.body.assign(contents, length);
    reply.content_type = content_type_of(file);
    // The same policy as in the shell, so a browser holds the page to it too;
    // the page's back office is this server.
    if (g_str_has_suffix(file, ".html")) {
        reply.headers.emplace_back("Content-Security-Policy", page_content_security_policy(reply.body, {}));
    }
    return reply;
}

}  // namespace tarvik::backoffice
