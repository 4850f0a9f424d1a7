#include "receipt_printer_settings.hpp"

#include <gio/gio.h>

#include <string_view>

#include "whole_number.hpp"

namespace tarvik {
namespace {

constexpr const char *settings_group = "Receipt printer";
// ESC p counts pulse times in 2 ms units, one byte each.
constexpr int longest_pulse_ms = 510;

bool fail(GError **error, const std::string &message) {
    g_set_error_literal(error, G_OPTION_ERROR, G_OPTION_ERROR_BAD_VALUE, message.c_str());
    return false;
}

std::optional<int> parse_int(std::string_view text) { return whole_number<int>(text); }

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A CUPS queue name: printable, no space, slash or '#', as lpadmin accepts.
bool valid_queue_name(std::string_view name) {
    if (name.empty() || name.size() > 127 || name.front() == '-') return false;
    for (const char c : name) {
        if (c <= ' ' || c >= 127 || c == '/' || c == '#' || c == '\\' || c == '\'' || c == '"') return false;
    }
    return true;
}

}  // namespace

std::optional<PrinterAddress> parse_printer_uri(const std::string &uri, GError **error) {
    PrinterAddress address;
    const std::string_view text(uri);
    if (starts_with(text, "tcp://")) {
        address.kind = PrinterKind::Tcp;
        std::string_view rest = text.substr(6);
        if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
        std::string_view host = rest;
        address.port = default_printer_port;
        // [v6 address]:port, host:port or host
        const auto colon = rest.rfind(':');
        const bool bracketed = !rest.empty() && rest.front() == '[';
        if (colon != std::string_view::npos && (!bracketed || rest.find(']') < colon)) {
            const auto port = parse_int(rest.substr(colon + 1));
            if (!port || *port < 1 || *port > 65535) {
                fail(error, "the receipt printer's port is not a number from 1 to 65535: " + uri);
                return std::nullopt;
            }
            address.port = static_cast<guint16>(*port);
            host = rest.substr(0, colon);
        }
        if (bracketed && host.size() >= 2 && host.back() == ']') host = host.substr(1, host.size() - 2);
        if (host.empty() || host.find_first_of("/ ") != std::string_view::npos) {
            fail(error, "the receipt printer's address has no host: " + uri);
            return std::nullopt;
        }
        address.host = std::string(host);
        return address;
    }
    if (starts_with(text, "usb:") || starts_with(text, "file:")) {
        const bool usb = starts_with(text, "usb:");
        address.kind = usb ? PrinterKind::Usb : PrinterKind::File;
        std::string_view path = text.substr(usb ? 4 : 5);
        if (starts_with(path, "//")) path.remove_prefix(2);  // file:///tmp/x
        if (path.empty() || path.front() != '/') {
            fail(error, "the receipt printer's path must be absolute: " + uri);
            return std::nullopt;
        }
        address.path = std::string(path);
        return address;
    }
    if (starts_with(text, "cups:")) {
        address.kind = PrinterKind::Cups;
        address.queue = std::string(text.substr(5));
        if (!valid_queue_name(address.queue)) {
            fail(error, "not a printer queue name: " + uri);
            return std::nullopt;
        }
        return address;
    }
    fail(error, "the receipt printer must be tcp://HOST:PORT, usb:/dev/usb/lpN, cups:QUEUE or file:PATH, not " + uri);
    return std::nullopt;
}

bool validate_printer_settings(const ReceiptPrinterSettings &settings, GError **error) {
    if (settings.paper_width_mm != 58 && settings.paper_width_mm != 80) {
        return fail(error, "the paper width must be 58 or 80 (mm), not " + std::to_string(settings.paper_width_mm));
    }
    if (settings.drawer_pin != 2 && settings.drawer_pin != 5) {
        return fail(error, "the drawer pin must be 2 or 5, not " + std::to_string(settings.drawer_pin));
    }
    for (const int ms : {settings.pulse_on_ms, settings.pulse_off_ms}) {
        if (ms < 0 || ms > longest_pulse_ms) {
            return fail(error, "drawer pulse times must be 0 to 510 ms, not " + std::to_string(ms));
        }
    }
    if (settings.configured() && !parse_printer_uri(settings.uri, error)) return false;
    return true;
}

std::string receipt_printer_settings_path(const std::string &data_dir) {
    g_autofree gchar *path = g_build_filename(data_dir.c_str(), "receipt-printer.ini", nullptr);
    return path;
}

std::optional<ReceiptPrinterSettings> load_receipt_printer_settings(const std::string &path, GError **error) {
    ReceiptPrinterSettings settings;
    g_autoptr(GKeyFile) file = g_key_file_new();
    GError *load_error = nullptr;
    if (!g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, &load_error)) {
        if (g_error_matches(load_error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
            g_error_free(load_error);
            return settings;
        }
        g_propagate_prefixed_error(error, load_error, "%s: ", path.c_str());
        return std::nullopt;
    }
    const auto text = [&](const char *key, auto &&apply) {
        if (!g_key_file_has_key(file, settings_group, key, nullptr)) return;
        g_autofree gchar *value = g_key_file_get_string(file, settings_group, key, nullptr);
        if (value != nullptr) apply(std::string(g_strstrip(value)));
    };
    bool ok = true;
    const auto number = [&](const char *key, int &target) {
        text(key, [&](const std::string &value) {
            if (const auto parsed = parse_int(value)) {
                target = *parsed;
            } else if (ok) {
                ok = fail(error, path + ": " + key + " is not a number: " + value);
            }
        });
    };
    const auto flag = [&](const char *key, bool &target) {
        text(key, [&](const std::string &value) {
            if (value == "true" || value == "yes" || value == "1") {
                target = true;
            } else if (value == "false" || value == "no" || value == "0") {
                target = false;
            } else if (ok) {
                ok = fail(error, path + ": " + key + " is not true or false: " + value);
            }
        });
    };
    text("uri", [&](const std::string &value) { settings.uri = value; });
    number("paper-width", settings.paper_width_mm);
    number("drawer-pin", settings.drawer_pin);
    number("pulse-on-ms", settings.pulse_on_ms);
    number("pulse-off-ms", settings.pulse_off_ms);
    flag("cut", settings.cut);
    flag("qr", settings.qr);
    if (!ok) return std::nullopt;
    GError *invalid = nullptr;
    if (!validate_printer_settings(settings, &invalid)) {
        g_propagate_prefixed_error(error, invalid, "%s: ", path.c_str());
        return std::nullopt;
    }
    return settings;
}

bool apply_printer_options(const std::vector<std::string> &args, ReceiptPrinterSettings &settings,
                           std::vector<std::string> &rest, GError **error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        const auto value = [&](std::string &out) {
            if (i + 1 >= args.size()) return fail(error, arg + " needs a value");
            out = args[++i];
            return true;
        };
        const auto number = [&](int &target) {
            std::string text;
            if (!value(text)) return false;
            const auto parsed = parse_int(text);
            if (!parsed) return fail(error, arg + " needs a number, not " + text);
            target = *parsed;
            return true;
        };
        bool ok = true;
        if (arg == "--receipt-printer") {
            ok = value(settings.uri);
        } else if (arg == "--paper-width") {
            ok = number(settings.paper_width_mm);
        } else if (arg == "--drawer-pin") {
            ok = number(settings.drawer_pin);
        } else if (arg == "--drawer-pulse") {
            std::string text;
            ok = value(text);
            const auto comma = text.find(',');
            const auto on = parse_int(std::string_view(text).substr(0, comma));
            const auto off =
                comma == std::string::npos ? std::nullopt : parse_int(std::string_view(text).substr(comma + 1));
            if (ok && (!on || !off)) ok = fail(error, "--drawer-pulse needs ON_MS,OFF_MS, not " + text);
            if (ok) {
                settings.pulse_on_ms = *on;
                settings.pulse_off_ms = *off;
            }
        } else if (arg == "--cut" || arg == "--no-cut") {
            settings.cut = arg == "--cut";
        } else if (arg == "--qr" || arg == "--no-qr") {
            settings.qr = arg == "--qr";
        } else {
            rest.push_back(arg);
        }
        if (!ok) return false;
    }
    return validate_printer_settings(settings, error);
}

std::optional<ReceiptPrinterSettings> receipt_printer_settings_for(const std::string &data_dir,
                                                                   const std::vector<std::string> &args,
                                                                   std::vector<std::string> &rest, GError **error) {
    auto settings = load_receipt_printer_settings(receipt_printer_settings_path(data_dir), error);
    if (!settings) return std::nullopt;
    if (!apply_printer_options(args, *settings, rest, error)) return std::nullopt;
    return settings;
}

}  // namespace tarvik
