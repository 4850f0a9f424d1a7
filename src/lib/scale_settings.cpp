/*
 * Finds out which serial device the scale is on, from the command line or from scale.ini.
 * scale_settings_for takes --scale out of the arguments and reads the file only when the option is
 * absent; both ways end in settings_of, which checks the address with parse_scale_uri. Having no
 * scale is a success with an empty device, while nullopt means an error was reported.
 */
#include "scale_settings.hpp"

#include "handle.hpp"

#include <algorithm>

namespace tarvik {
namespace {

constexpr const char *settings_group = "Scale";

using UriPtr = Handle<GUri, g_uri_unref>;

// An empty address succeeds with configured() false. That is how "--scale=" switches off a scale
// that scale.ini names.
std::optional<ScaleSettings> settings_of(const std::string &uri, GError **error) {
    ScaleSettings settings;
    if (uri.empty()) return settings;
    auto device = parse_scale_uri(uri, error);
    if (!device) return std::nullopt;
    settings.uri = uri;
    settings.device = std::move(*device);
    return settings;
}

}  // namespace

std::optional<std::string> parse_scale_uri(const std::string &uri, GError **error) {
    const auto refuse = [&] {
        g_set_error(error, G_OPTION_ERROR, G_OPTION_ERROR_BAD_VALUE,
                    "the scale must be serial:/dev/DEVICE (such as serial:/dev/ttyUSB0), not %s", uri.c_str());
        return std::nullopt;
    };
    UriPtr parsed(g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr));
    if (!parsed || g_strcmp0(g_uri_get_scheme(parsed.get()), "serial") != 0) return refuse();
    const char *host = g_uri_get_host(parsed.get());
    const char *path = g_uri_get_path(parsed.get());
    if ((host != nullptr && *host != '\0') || g_uri_get_query(parsed.get()) != nullptr ||
        g_uri_get_fragment(parsed.get()) != nullptr || path == nullptr || path[0] != '/' || path[1] == '\0') {
        return refuse();
    }
    return std::string(path);
}

std::string scale_settings_path(const std::string &data_dir) {
    g_autofree gchar *path = g_build_filename(data_dir.c_str(), "scale.ini", nullptr);
    return path;
}

std::optional<ScaleSettings> load_scale_settings(const std::string &path, GError **error) {
    g_autoptr(GKeyFile) file = g_key_file_new();
    // Errors are collected locally first, because a missing file is dropped here and must not
    // leave the caller's error set beside a valid result. Propagating hands the error over, so
    // only the dropped ones are freed.
    GError *load_error = nullptr;
    if (!g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, &load_error)) {
        if (g_error_matches(load_error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
            g_error_free(load_error);
            return ScaleSettings{};
        }
        g_propagate_prefixed_error(error, load_error, "%s: ", path.c_str());
        return std::nullopt;
    }
    GError *key_error = nullptr;
    g_autofree gchar *uri = g_key_file_get_string(file, settings_group, "scale", &key_error);
    if (uri == nullptr) {
        if (g_error_matches(key_error, G_KEY_FILE_ERROR, G_KEY_FILE_ERROR_KEY_NOT_FOUND) ||
            g_error_matches(key_error, G_KEY_FILE_ERROR, G_KEY_FILE_ERROR_GROUP_NOT_FOUND)) {
            g_error_free(key_error);
            return ScaleSettings{};
        }
        g_propagate_prefixed_error(error, key_error, "%s: ", path.c_str());
        return std::nullopt;
    }
    GError *invalid = nullptr;
    // g_strstrip trims in place and returns the same buffer, which g_autofree still frees. A value
    // of blanks alone becomes empty and so means no scale.
    auto settings = settings_of(g_strstrip(uri), &invalid);
    if (!settings) g_propagate_prefixed_error(error, invalid, "%s: ", path.c_str());
    return settings;
}

GOptionGroup *scale_option_group(gchar **uri) {
    const GOptionEntry entries[] = {
        {"scale", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_STRING, uri,
         "The checkout scale (serial:/dev/ttyUSB0); overrides scale= in scale.ini", "URI"},
        {nullptr, 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    GOptionGroup *group =
        g_option_group_new("scale", "The checkout scale", "Show the scale's options", nullptr, nullptr);
    // The group keeps its own copy of the entries.
    g_option_group_add_entries(group, entries);
    return group;
}

std::optional<ScaleSettings> scale_settings_for(const std::string &data_dir, const std::vector<std::string> &args,
                                                std::vector<std::string> &rest, GError **error) {
    g_autofree gchar *uri = nullptr;
    OptionContextPtr context(g_option_context_new(nullptr));
    // With help off and unknown options ignored, --help and other components' options stay in the
    // arguments for the caller to judge.
    g_option_context_set_help_enabled(context.get(), FALSE);
    g_option_context_set_ignore_unknown_options(context.get(), TRUE);
    g_option_context_set_main_group(context.get(), scale_option_group(&uri));
    // GOption reads a program name first and leaves what it does not know.
    std::vector<gchar *> argv{const_cast<gchar *>("tarvik-pos")};
    for (const std::string &arg : args) argv.push_back(const_cast<gchar *>(arg.c_str()));
    argv.push_back(nullptr);
    // GOption removes what it recognises from the array it is given, so it works on a copy. The
    // strings still belong to args, and only the array is freed. With --scale, serial:/dev/ttyUSB0
    // and --x, argc falls from 4 to 2 and rest gains --x.
    g_autofree gchar **copy = g_new0(gchar *, argv.size());
    std::copy(argv.begin(), argv.end(), copy);
    gchar **cursor = copy;
    int argc = static_cast<int>(argv.size()) - 1;
    if (!g_option_context_parse(context.get(), &argc, &cursor, error)) return std::nullopt;
    for (int i = 1; i < argc; ++i) rest.emplace_back(cursor[i]);
    // A null uri means the option was not given; an empty one was given and still wins over the
    // file.
    if (uri != nullptr) return settings_of(uri, error);
    return load_scale_settings(scale_settings_path(data_dir), error);
}

}  // namespace tarvik
