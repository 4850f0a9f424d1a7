#pragma once
// The scale on the counter: a serial checkout scale, set by scale= in
// <data dir>/scale.ini or by --scale on the command line (which wins).
// Without one the page types the quantity of weighed goods.

#include <glib.h>

#include <optional>
#include <string>
#include <vector>

namespace tarvik {

struct ScaleSettings {
    std::string uri;     // serial:/dev/ttyUSB0; empty: no scale
    std::string device;  // the serial device the address names
    // How long a weighing may wait for a steady weight.
    int steady_timeout_ms = 3000;

    bool configured() const { return !device.empty(); }
};

// serial:/dev/ttyUSB0 (or serial:///dev/ttyUSB0): the device path; an error
// for any other address.
std::optional<std::string> parse_scale_uri(const std::string &uri, GError **error);

std::string scale_settings_path(const std::string &data_dir);

// A missing file gives no scale; an unreadable file or a bad address is an error.
std::optional<ScaleSettings> load_scale_settings(const std::string &path, GError **error);

// The --scale URI option, writing into `uri` (owned by the caller, alive while
// the group is used).
GOptionGroup *scale_option_group(gchar **uri);

// The settings file under data_dir with --scale from args over it; the
// arguments that are not the scale's are left in `rest`.
std::optional<ScaleSettings> scale_settings_for(const std::string &data_dir, const std::vector<std::string> &args,
                                                std::vector<std::string> &rest, GError **error);

}  // namespace tarvik
