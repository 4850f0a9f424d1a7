/*
 * Turns a request URI into an asset path, looks that path up in the asset set and wraps the bytes
 * in a response. Several keys are tried for one path, ending with the root index page, so an
 * unknown path normally yields that page and not an error. The body's opening bytes are examined
 * before the path decides the content type, and the policy is attached only to HTML answers.
 * Nothing is kept between calls.
 */
#include "asset_server.hpp"

#include <glib.h>

#include <array>
#include <optional>

namespace tarvik {
namespace {

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%XX" becomes the byte XX; a "%" not followed by two hex digits stays as is.
std::string percent_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so a trailing "%4" is copied unchanged. "%2F"
        // gives 2 * 16 + 15 = 47, the byte for "/".
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                bytes.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        bytes.push_back(text[i]);
    }
    return bytes;
}

std::string to_valid_utf8(const std::string &bytes) {
    g_autofree gchar *valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    return valid;
}

char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only text is lowered, so prefix must already be in lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) noexcept {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (ascii_lower(text[i]) != prefix[i]) return false;
    }
    return true;
}

}  // namespace

std::string request_path(std::string_view uri) {
    uri = uri.substr(0, uri.find_first_of("?#"));
    std::string_view path = uri.starts_with(page_origin) ? uri.substr(page_origin.size()) : std::string_view{};
    if (path.ends_with('/')) {
        path.remove_suffix(1);
    }
    // Decoding comes after the cuts, so an encoded "?", "#" or final "/" stays part of the name.
    std::string decoded = to_valid_utf8(percent_decode(path));
    if (decoded.empty()) {
        return "index.html";
    }
    return decoded.substr(1);
}

bool looks_like_html(std::span<const std::uint8_t> body) noexcept {
    std::string_view text(reinterpret_cast<const char *>(body.data()), body.size());
    const auto start = text.find_first_not_of(" \t\n\r\f");
    if (start == std::string_view::npos) return false;
    text.remove_prefix(start);
    // A comment opener needs no white space or ">" after it, unlike the tags below.
    if (starts_with_ignoring_case(text, "<!--")) return true;
    // Tags of the HTML sniffing table; each must end at white space or ">".
    static constexpr std::array tags{
        std::string_view{"<!doctype html"},
        std::string_view{"<html"},
        std::string_view{"<head"},
        std::string_view{"<script"},
        std::string_view{"<iframe"},
        std::string_view{"<h1"},
        std::string_view{"<div"},
        std::string_view{"<font"},
        std::string_view{"<table"},
        std::string_view{"<a"},
        std::string_view{"<style"},
        std::string_view{"<title"},
        std::string_view{"<b"},
        std::string_view{"<body"},
        std::string_view{"<br"},
        std::string_view{"<p"},
    };
    for (std::string_view tag : tags) {
        if (starts_with_ignoring_case(text, tag)) {
            // The body ends right after the tag, with no closing character; longer tags in the
            // table could not match it either.
            if (text.size() == tag.size()) return false;
            // A mismatch here moves on to the next tag: "<body>" fails as "<b" because "o"
            // follows, then matches "<body".
            const char next = text[tag.size()];
            if (next == ' ' || next == '>' || next == '\t' || next == '\n' || next == '\r' || next == '\f') {
                return true;
            }
        }
    }
    return false;
}

AssetResponse answer_request(const AssetSet &assets, std::string_view uri, std::string_view policy) {
    const std::string path = request_path(uri);
    const std::string key = "/" + path;
    std::optional<std::vector<std::uint8_t>> body;
    // For "about" the order is /about, /about.html, /about/index.html, /index.html; the first that
    // loads wins.
    for (const std::string &candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
        body = assets.load(candidate);
        if (body) break;
    }
    AssetResponse response;
    response.allow_origin = page_origin;
    if (!body) {
        // Reached only when even /index.html does not load.
        response.status = 500;
        response.content_type = "text/plain";
        const std::string message = "asset not found: " + path;
        response.body.assign(message.begin(), message.end());
        return response;
    }
    // The fallback type comes from the requested path, not from the candidate that loaded.
    response.content_type = looks_like_html(*body) ? "text/html" : content_type_for(path);
    if (response.content_type == "text/html") response.content_security_policy = policy;
    response.body = std::move(*body);
    return response;
}

}  // namespace tarvik
