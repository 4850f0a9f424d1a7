/*
 * Builds the receipt printer's settings in two layers: an ini file gives the base values, then
 * command-line options replace the ones they name. receipt_printer_settings_for runs the two in
 * that order, and values read from the file are checked before the options apply, so a bad one is
 * an error even when an option would have replaced it. Addresses from both layers go through
 * set_printer_uri, which keeps the text and its parsed form in step. Failures travel as a GError
 * together with false or nullopt.
 */
#include "receipt_printer_settings.hpp"

#include "handle.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <string_view>

namespace tarvik {
namespace {

constexpr const char *settings_group = "Receipt printer";
// ESC p counts pulse times in 2 ms units, one byte each.
constexpr int longest_pulse_ms = 510;

// Returns false in every case, so a caller can set the error and leave in one statement. The
// message is taken literally: a '%' in a quoted URI is not read as a format.
bool fail(GError **error, const std::string &message) {
    g_set_error_literal(error, G_OPTION_ERROR, G_OPTION_ERROR_BAD_VALUE, message.c_str());
    return false;
}

// A CUPS queue name: printable, no space, slash or '#', as lpadmin accepts.
bool valid_queue_name(std::string_view name) {
    // A leading '-' is refused because command-line tools take such a word for an option.
    if (name.empty() || name.size() > 127 || name.front() == '-') return false;
    for (const char c : name) {
        // Where char is signed, bytes from 0x80 up are negative and fall under c <= ' '; where it
        // is unsigned, c >= 127 catches them. Either way only ASCII passes.
        if (c <= ' ' || c >= 127 || c == '/' || c == '#' || c == '\\' || c == '\'' || c == '"') return false;
    }
    return true;
}

std::optional<PrinterAddress> failed(GError **error, const std::string &message) {
    fail(error, message);
    return std::nullopt;
}

}  // namespace

std::optional<PrinterAddress> parse_printer_uri(const std::string &uri, GError **error) {
    const std::string kinds =
        "the receipt printer must be tcp://HOST:PORT, usb:/dev/usb/lpN, cups:QUEUE or file:PATH, not ";
    // GUri's own error is dropped; the messages below name the accepted forms instead.
    g_autoptr(GUri) parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (parsed == nullptr) {
        // GUri refuses a port that is no number or out of range.
        if (uri.starts_with("tcp://")) {
            return failed(error, "the receipt printer's port is not a number from 1 to 65535: " + uri);
        }
        return failed(error, kinds + uri);
    }
    // GUri gives the scheme in lower case, so USB:/dev/usb/lp0 matches too. The view points into
    // parsed and must not outlive it.
    const std::string_view scheme = g_uri_get_scheme(parsed);
    const std::string path = g_uri_get_path(parsed);
    PrinterAddress address;
    if (scheme == "tcp") {
        address.kind = PrinterKind::Tcp;
        const gchar *host = g_uri_get_host(parsed);
        if (host == nullptr || *host == '\0' || (!path.empty() && path != "/")) {
            return failed(error, "the receipt printer's address has no host: " + uri);
        }
        // GUri returns -1 when the URI names no port, which selects the default below; 0 parses as
        // a number but cannot be connected to.
        const int port = g_uri_get_port(parsed);
        if (port == 0) return failed(error, "the receipt printer's port is not a number from 1 to 65535: " + uri);
        address.host = host;
        address.port = port < 0 ? default_printer_port : static_cast<guint16>(port);
        return address;
    }
    if (scheme == "usb" || scheme == "file") {
        address.kind = scheme == "usb" ? PrinterKind::Usb : PrinterKind::File;
        const gchar *host = g_uri_get_host(parsed);
        if (path.empty() || path.front() != '/' || (host != nullptr && *host != '\0')) {
            return failed(error, "the receipt printer's path must be absolute: " + uri);
        }
        address.path = path;
        return address;
    }
    if (scheme == "cups") {
        address.kind = PrinterKind::Cups;
        // In cups:kitchen all that follows the colon is the path, hence the queue. Percent escapes
        // are already decoded, so the check sees the final name: cups:a%20b is refused for its
        // space.
        address.queue = path;
        if (!valid_queue_name(address.queue) || g_uri_get_host(parsed) != nullptr) {
            return failed(error, "not a printer queue name: " + uri);
        }
        return address;
    }
    return failed(error, kinds + uri);
}

bool set_printer_uri(ReceiptPrinterSettings &settings, const std::string &uri, GError **error) {
    // An empty URI is a valid choice, not an error: --receipt-printer= switches off a printer that
    // the file sets.
    if (uri.empty()) {
        settings.uri.clear();
        settings.address.reset();
        return true;
    }
    // Parsed into a local first, so a bad address returns before settings is touched.
    auto address = parse_printer_uri(uri, error);
    if (!address) return false;
    settings.uri = uri;
    settings.address = std::move(address);
    return true;
}

bool validate_printer_settings(const ReceiptPrinterSettings &settings, GError **error) {
    if (settings.paper_width_mm != 58 && settings.paper_width_mm != 80) {
        return fail(error, "the paper width must be 58 or 80 (mm), not " + std::to_string(settings.paper_width_mm));
    }
    if (settings.drawer_pin != 2 && settings.drawer_pin != 5) {
        return fail(error, "the drawer pin must be 2 or 5, not " + std::to_string(settings.drawer_pin));
    }
    // 510 ms is 255 units of 2 ms, the most that one byte holds.
    for (const int ms : {settings.pulse_on_ms, settings.pulse_off_ms}) {
        if (ms < 0 || ms > longest_pulse_ms) {
            return fail(error, "drawer pulse times must be 0 to 510 ms, not " + std::to_string(ms));
        }
    }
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
        // Only a file that does not exist means defaults. The error is freed here because it goes
        // no further; below, g_propagate_prefixed_error takes it over.
        if (g_error_matches(load_error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
            g_error_free(load_error);
            return settings;
        }
        g_propagate_prefixed_error(error, load_error, "%s: ", path.c_str());
        return std::nullopt;
    }
    // A key that is not there keeps its default; one that is there must read.
    GError *key_error = nullptr;
    // g_key_file_has_key is also false when the whole group is missing, so an empty file reads as
    // the defaults.
    const auto present = [&](const char *key) { return g_key_file_has_key(file, settings_group, key, nullptr); };
    // Call only with key_error set. It hands the error on as "path: key: reason" and gives nullopt
    // for the caller to return.
    const auto failed_key = [&](const char *key) {
        g_propagate_prefixed_error(error, key_error, "%s: %s: ", path.c_str(), key);
        return std::nullopt;
    };
    if (present("uri")) {
        g_autofree gchar *uri = g_key_file_get_string(file, settings_group, "uri", &key_error);
        if (uri == nullptr) return failed_key("uri");
        // g_strstrip trims in place and returns the same pointer, so g_autofree still frees the
        // right block. A blank value becomes "", meaning no printer.
        if (!set_printer_uri(settings, g_strstrip(uri), &key_error)) return failed_key("uri");
    }
    const std::pair<const char *, int *> numbers[] = {{"paper-width", &settings.paper_width_mm},
                                                      {"drawer-pin", &settings.drawer_pin},
                                                      {"pulse-on-ms", &settings.pulse_on_ms},
                                                      {"pulse-off-ms", &settings.pulse_off_ms}};
    for (const auto &[key, target] : numbers) {
        if (!present(key)) continue;
        // 0 is returned on failure but is also a valid pulse time, so only key_error tells the two
        // apart.
        const int value = g_key_file_get_integer(file, settings_group, key, &key_error);
        if (key_error != nullptr) return failed_key(key);
        *target = value;
    }
    const std::pair<const char *, bool *> flags[] = {{"cut", &settings.cut}, {"qr", &settings.qr}};
    for (const auto &[key, target] : flags) {
        if (!present(key)) continue;
        // FALSE is likewise both a value and the failure result, so the error decides.
        const gboolean value = g_key_file_get_boolean(file, settings_group, key, &key_error);
        if (key_error != nullptr) return failed_key(key);
        *target = value != FALSE;
    }
    GError *invalid = nullptr;
    if (!validate_printer_settings(settings, &invalid)) {
        g_propagate_prefixed_error(error, invalid, "%s: ", path.c_str());
        return std::nullopt;
    }
    return settings;
}

namespace {

// What the options set, before they are applied over the file's settings.
struct PrinterOptions {
    gchar *uri = nullptr;
    // G_MININT stands for "not given", so that a given 0 still reaches the validator and is
    // refused there.
    int paper_width_mm = G_MININT;
    int drawer_pin = G_MININT;
    gchar *pulse = nullptr;
    // A G_OPTION_ARG_NONE option can only switch its flag on here, hence a pair for each setting;
    // with both FALSE the file's value stays.
    gboolean cut = FALSE, no_cut = FALSE, qr = FALSE, no_qr = FALSE;

    // The strings that GOption allocates are freed by the destructor, so a copy would free them
    // twice.
    PrinterOptions() = default;
    PrinterOptions(const PrinterOptions &) = delete;
    PrinterOptions &operator=(const PrinterOptions &) = delete;
    ~PrinterOptions() {
        g_free(uri);
        g_free(pulse);
    }
};

// What an integer option holds until it is given.
constexpr int not_given = G_MININT;

// The entries hold the addresses of options' fields, so options must stay in place until parsing
// is over.
GOptionGroup *printer_option_group(PrinterOptions &options) {
    const GOptionEntry entries[] = {
        {"receipt-printer", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_STRING, &options.uri,
         "The receipt printer (tcp://HOST[:PORT], usb:/dev/usb/lp0, cups:QUEUE, file:PATH)", "URI"},
        {"paper-width", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_INT, &options.paper_width_mm, "Paper width, 58 or 80",
         "MM"},
        {"drawer-pin", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_INT, &options.drawer_pin, "Cash drawer pin, 2 or 5", "PIN"},
        {"drawer-pulse", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_STRING, &options.pulse,
         "Cash drawer pulse on and off, 0 to 510 ms each", "ON_MS,OFF_MS"},
        {"cut", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, &options.cut, "Cut the paper after each receipt", nullptr},
        {"no-cut", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, &options.no_cut, "Do not cut the paper", nullptr},
        {"qr", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, &options.qr, "Print the sale's QR code", nullptr},
        {"no-qr", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, &options.no_qr, "Print no QR code", nullptr},
        {nullptr, 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    GOptionGroup *group = g_option_group_new("receipt-printer", "The receipt printer",
                                             "Show the receipt printer's options", nullptr, nullptr);
    g_option_group_add_entries(group, entries);  // the group keeps its own copy
    return group;
}

// "ON_MS,OFF_MS" as two whole numbers.
bool read_pulse(const std::string &text, ReceiptPrinterSettings &settings, GError **error) {
    g_auto(GStrv) parts = g_strsplit(text.c_str(), ",", -1);
    gint64 on = 0;
    gint64 off = 0;
    // "50,500" gives 50 and 500; "50", "50, 500" and "50,500,1" are refused. The range here only
    // keeps the numbers within int, and the 510 ms limit is left to validate_printer_settings.
    if (g_strv_length(parts) != 2 || !g_ascii_string_to_signed(parts[0], 10, 0, G_MAXINT, &on, nullptr) ||
        !g_ascii_string_to_signed(parts[1], 10, 0, G_MAXINT, &off, nullptr)) {
        return fail(error, "--drawer-pulse needs ON_MS,OFF_MS, not " + text);
    }
    settings.pulse_on_ms = static_cast<int>(on);
    settings.pulse_off_ms = static_cast<int>(off);
    return true;
}

}  // namespace

bool apply_printer_options(const std::vector<std::string> &args, ReceiptPrinterSettings &settings,
                           std::vector<std::string> &rest, GError **error) {
    // Declared before context, so it is destroyed after the context whose group points into it.
    PrinterOptions options;
    OptionContextPtr context(g_option_context_new(nullptr));
    // With GOption's help off and unknown options ignored, --help stays in argv and ends up in
    // rest.
    g_option_context_set_help_enabled(context.get(), FALSE);
    g_option_context_set_ignore_unknown_options(context.get(), TRUE);
    g_option_context_set_main_group(context.get(), printer_option_group(options));
    // GOption reads a program name first and leaves what it does not know.
    std::vector<gchar *> argv{const_cast<gchar *>("tarvik-pos")};
    for (const std::string &arg : args) argv.push_back(const_cast<gchar *>(arg.c_str()));
    argv.push_back(nullptr);
    // The parser rearranges this array through cursor, while copy keeps the pointer to free. The
    // strings themselves belong to args.
    g_autofree gchar **copy = g_new0(gchar *, argv.size());
    std::copy(argv.begin(), argv.end(), copy);
    gchar **cursor = copy;
    int argc = static_cast<int>(argv.size()) - 1;
    if (!g_option_context_parse(context.get(), &argc, &cursor, error)) return false;
    // Index 0 is the program name added above. The others are appended to rest, which is not
    // cleared first.
    for (int i = 1; i < argc; ++i) rest.emplace_back(cursor[i]);

    // From here settings changes step by step, so a false return can leave some options applied. A
    // caller must then discard settings, as receipt_printer_settings_for does.
    if (options.uri != nullptr && !set_printer_uri(settings, options.uri, error)) return false;
    if (options.paper_width_mm != not_given) settings.paper_width_mm = options.paper_width_mm;
    if (options.drawer_pin != not_given) settings.drawer_pin = options.drawer_pin;
    if (options.pulse != nullptr && !read_pulse(options.pulse, settings, error)) return false;
    // When both are given, --no-cut wins whatever their order; the QR pair works the same way.
    if (options.cut || options.no_cut) settings.cut = options.cut && !options.no_cut;
    if (options.qr || options.no_qr) settings.qr = options.qr && !options.no_qr;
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
