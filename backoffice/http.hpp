#pragma once
// The HTTP side of a route: the request as a route sees it, the reply it
// returns, JSON bodies and the CORS origin rules.

#include <glib.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "file_body.hpp"
#include "http_status.hpp"
#include "store.hpp"

namespace tarvik::backoffice {

using HeaderList = std::vector<std::pair<std::string, std::string>>;
// The first value of a header, by case-insensitive name.
std::optional<std::string> find_header(const HeaderList &headers, std::string_view name);

struct Reply {
    guint status = http::kOk;
    std::string body;
    // A large body shared by many answers instead of `body`, sent without copies.
    std::shared_ptr<const std::string> shared_body;
    // A body streamed from a file instead of `body` (a backup), never read
    // into memory whole.
    std::shared_ptr<const FileBody> file_body;
    std::string content_type = "application/json; charset=utf-8";
    HeaderList headers;

    static Reply json(guint status, const Json &body);
    // Every refusal carries a `message` the cashier can read.
    static Reply error(guint status, std::string_view message, Json extra = Json::object());
    // 422 with per-field messages.
    static Reply invalid(const Json &errors, std::string_view message = "The given data was invalid.");
};

struct Request {
    std::string method;
    std::string path;  // below the API root, e.g. "/auth/login"
    std::string_view body;
    std::string remote_host;
    std::string path_tail;  // what follows a prefix route, e.g. the id of "/devices/{id}"
    const Session *session = nullptr;
    const UserSession *admin = nullptr;  // the owner page's signed-in account, on its routes
    HeaderList headers;
    HeaderList query;  // the query string's arguments, decoded
    // The body as a JSON object, parsed once before the route runs, for the
    // routes that take JSON; nothing for the others.
    std::optional<Json> json;

    std::optional<std::string> header(const char *name) const { return find_header(headers, name); }
    std::optional<std::string> query_value(const char *name) const { return find_header(query, name); }
    // The bearer token of the Authorization header, if there is one.
    std::optional<std::string> bearer_token() const;
    // The value of the cookie `name` in the Cookie header(s), if there is one.
    std::optional<std::string> cookie(std::string_view name) const;
};

// Parses the request's body into `request.json`; the 400/422 reply that
// refuses it when it is not a JSON object (or is nested too deeply).
std::optional<Reply> parse_json_body(Request &request);

// Nesting deeper than this is refused before parsing.
constexpr int kMaxJsonDepth = 64;
bool json_depth_within(std::string_view text, int max_depth);

// The shell's own origin, http://127.0.0.1[:port], http://localhost[:port],
// and any origin listed in `extra` exactly.
bool origin_allowed(std::string_view origin, const std::vector<std::string> &extra);

}  // namespace tarvik::backoffice
