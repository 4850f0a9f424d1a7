/*
 * Builds replies and takes requests apart without touching a socket. Error replies share one JSON
 * shape, because the 422 helper goes through the general one. Body parsing runs from a blank check
 * through a depth scan to the real parse, and its outcome is either a stored object or a reply to
 * send back. The token and cookie readers work on the header list each time they are called, and
 * the origin check is plain text matching.
 */
#include "http.hpp"

#include <algorithm>
#include <cctype>
#include <variant>

namespace tarvik::backoffice {

Reply Reply::json(guint status, const Json &body) {
    Reply reply;
    reply.status = status;
    reply.body = body.dump();
    return reply;
}

// `extra` is taken by value and written to last, so a `success` or `message` key already in it is
// overwritten.
Reply Reply::error(guint status, std::string_view message, Json extra) {
    extra["success"] = false;
    extra["message"] = message;
    return json(status, extra);
}

Reply Reply::invalid(const Json &errors, std::string_view message) {
    return error(http::kUnprocessableContent, message, Json{{"errors", errors}});
}

std::optional<std::string> find_header(const HeaderList &headers, std::string_view name) {
    for (const auto &[key, value] : headers) {
        // Sizes are compared first because a string_view need not end in a null byte; the bounded
        // compare then stays within both.
        if (key.size() == name.size() && g_ascii_strncasecmp(key.data(), name.data(), name.size()) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<std::string> Request::bearer_token() const {
    const auto value = header("Authorization");
    // "Bearer " is 7 characters, so a value of 7 or fewer has no room for a token.
    if (!value || value->size() <= 7 || g_ascii_strncasecmp(value->c_str(), "Bearer ", 7) != 0) {
        return std::nullopt;
    }
    std::string token = value->substr(7);
    // With nothing but blanks left, the search gives npos and the erase empties the whole string,
    // which the check below turns into nothing.
    token.erase(0, token.find_first_not_of(' '));
    while (!token.empty() && token.back() == ' ') {
        token.pop_back();
    }
    if (token.empty()) {
        return std::nullopt;
    }
    return token;
}

// Cuts each Cookie header at its semicolons and returns the first match: for "a=1; b=2=3", `b`
// gives "2=3", since only the first equals sign splits. Names match by exact case.
std::optional<std::string> Request::cookie(std::string_view name) const {
    for (const auto &[key, value] : headers) {
        if (g_ascii_strcasecmp(key.c_str(), "Cookie") != 0) {
            continue;
        }
        std::string_view rest = value;
        while (!rest.empty()) {
            const auto end = rest.find(';');
            std::string_view pair = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            // A pair of blanks only gives npos here; the minimum keeps the removal within the
            // pair.
            pair.remove_prefix(std::min(pair.find_first_not_of(' '), pair.size()));
            const auto equals = pair.find('=');
            if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
                std::string_view cookie_value = pair.substr(equals + 1);
                while (!cookie_value.empty() && cookie_value.back() == ' ') {
                    cookie_value.remove_suffix(1);
                }
                return std::string(cookie_value);
            }
        }
    }
    return std::nullopt;
}

// Counts open brackets outside strings, so [[1]] reaches depth 2 while ["[["] stays at 1. An
// escaped quote does not end a string. Whether brackets match is left to the parser.
bool json_depth_within(std::string_view text, int max_depth) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (++depth > max_depth) {
                return false;
            }
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return true;
}

namespace {
std::variant<Json, Reply> json_object_body(std::string_view body) {
    if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        return Reply::error(http::kBadRequest, "The request body must be a JSON object.");
    }
    if (!json_depth_within(body, kMaxJsonDepth)) {
        return Reply::error(http::kBadRequest, "The request body is nested too deeply.");
    }
    // The false turns exceptions off: bad syntax comes back as a discarded value.
    Json parsed = Json::parse(body, nullptr, false);
    if (parsed.is_discarded()) {
        return Reply::error(http::kBadRequest, "The request body is not valid JSON.");
    }
    if (!parsed.is_object()) {
        return Reply::error(http::kUnprocessableContent, "The request body must be a JSON object.",
                            Json{{"errors", Json::object()}});
    }
    return parsed;
}
}  // namespace

// An empty result means success. On a refusal `request.json` is left as it was.
std::optional<Reply> parse_json_body(Request &request) {
    auto parsed = json_object_body(request.body);
    if (auto *refusal = std::get_if<Reply>(&parsed)) {
        return std::move(*refusal);
    }
    request.json = std::get<Json>(std::move(parsed));
    return std::nullopt;
}

namespace {
// After the prefix only nothing or a colon with one to five digits may follow: ":8080" passes,
// while ".example" after "localhost" fails at its first character.
bool is_loopback_origin(std::string_view origin, std::string_view prefix) {
    if (origin.substr(0, prefix.size()) != prefix) {
        return false;
    }
    const std::string_view rest = origin.substr(prefix.size());
    if (rest.empty()) {
        return true;
    }
    if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) {
        return false;
    }
    return std::all_of(rest.begin() + 1, rest.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}
}  // namespace

bool origin_allowed(std::string_view origin, const std::vector<std::string> &extra) {
    return origin == "tarvik://localhost" || is_loopback_origin(origin, "http://127.0.0.1") ||
           is_loopback_origin(origin, "http://localhost") ||
           std::find(extra.begin(), extra.end(), origin) != extra.end();
}

}  // namespace tarvik::backoffice
