#pragma once
// The one table of media types by file extension, for every place that
// serves the built page: the shell's scheme handler and the back office's
// page route. Header-only, so the back office needs no shell library.

#include <array>
#include <string_view>
#include <utility>

namespace tarvik {

inline constexpr std::string_view unknown_media_type = "application/octet-stream";

// Extensions as the page's build writes them (lower case; "x.JS" is not a
// script). Text types are the ones the build writes as UTF-8.
struct MediaType {
    std::string_view extension;
    std::string_view type;
    bool utf8_text;
};

inline constexpr std::array<MediaType, 17> media_types{{
    {"html", "text/html", true},
    {"htm", "text/html", true},
    {"js", "text/javascript", true},
    {"mjs", "text/javascript", true},
    {"css", "text/css", true},
    {"txt", "text/plain", true},
    {"json", "application/json", false},
    {"map", "application/json", false},
    {"svg", "image/svg+xml", false},
    {"png", "image/png", false},
    {"jpg", "image/jpeg", false},
    {"ico", "image/vnd.microsoft.icon", false},
    {"woff2", "font/woff2", false},
    {"wasm", "application/wasm", false},
    {"mp3", "audio/mpeg", false},
    {"wav", "audio/wav", false},
    {"webmanifest", "application/manifest+json", false},
}};

// The entry for the extension of path's last segment, or nullptr.
constexpr const MediaType *media_type_entry(std::string_view path) noexcept {
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return nullptr;
    const std::string_view extension = name.substr(dot + 1);
    for (const MediaType &entry : media_types) {
        if (entry.extension == extension) return &entry;
    }
    return nullptr;
}

// The media type for path's extension; application/octet-stream if unknown.
constexpr std::string_view content_type_for(std::string_view path) noexcept {
    const MediaType *entry = media_type_entry(path);
    return entry != nullptr ? entry->type : unknown_media_type;
}

}  // namespace tarvik
