/*
 * Makes one blocking call to the settings portal over a private bus connection, unwraps the number
 * in the reply and maps it to a ColorScheme. Each failure on the way ends in an empty optional,
 * which apply_color_scheme treats like no preference, so start-up goes on without the bus.
 */
#include "theme_preference.hpp"

#include "handle.hpp"

#include <dbus/dbus.h>
#include <gtk/gtk.h>

namespace tarvik {
namespace {

// libdbus requires a private connection to be closed before its last reference is dropped; unref
// alone is not enough.
struct PrivateConnectionRelease {
    void operator()(DBusConnection *connection) const noexcept {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    }
};
using Connection = std::unique_ptr<DBusConnection, PrivateConnectionRelease>;
using Message = Handle<DBusMessage, dbus_message_unref>;

// Initialises the error before libdbus sees it and frees it on each return path. Copying is
// disabled because two copies would free the same message.
struct ErrorScope {
    DBusError error;
    ErrorScope() { dbus_error_init(&error); }
    ~ErrorScope() { dbus_error_free(&error); }
    ErrorScope(const ErrorScope &) = delete;
    ErrorScope &operator=(const ErrorScope &) = delete;
};

// The portal wraps the value in one variant (ReadOne) or two (Read).
std::optional<std::uint32_t> unwrap_uint32(DBusMessageIter *iter) {
    // The loop accepts up to three variants around the number and gives up on deeper nesting. A
    // Read reply holding variant(variant(1)) takes two steps inward and returns 1 on the third
    // pass.
    for (int depth = 0; depth < 4; ++depth) {
        const int type = dbus_message_iter_get_arg_type(iter);
        if (type == DBUS_TYPE_UINT32) {
            dbus_uint32_t value = 0;
            dbus_message_iter_get_basic(iter, &value);
            return value;
        }
        if (type != DBUS_TYPE_VARIANT) return std::nullopt;
        DBusMessageIter inner;
        dbus_message_iter_recurse(iter, &inner);
        *iter = inner;
    }
    return std::nullopt;
}

}  // namespace

std::optional<ColorScheme> read_color_scheme(int timeout_ms, const char *destination) {
    ErrorScope scope;
    // A private connection: the shared one would end the process if the bus went away.
    Connection connection(dbus_bus_get_private(DBUS_BUS_SESSION, &scope.error));
    if (!connection) return std::nullopt;
    // libdbus switches exit-on-disconnect on for private bus connections too, so it has to be
    // turned off here.
    dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);

    Message call(dbus_message_new_method_call(destination, "/org/freedesktop/portal/desktop",
                                              "org.freedesktop.portal.Settings", "Read"));
    if (!call) return std::nullopt;
    dbus_message_set_auto_start(call.get(), FALSE);
    const char *name_space = "org.freedesktop.appearance";
    const char *key = "color-scheme";
    // libdbus takes the address of each string pointer, which is why both strings are named
    // variables.
    if (!dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &name_space, DBUS_TYPE_STRING, &key,
                                  DBUS_TYPE_INVALID)) {
        return std::nullopt;
    }
    // libdbus wants an unset error here. scope can be used again because this line is reached only
    // when the connection succeeded.
    Message reply(dbus_connection_send_with_reply_and_block(connection.get(), call.get(), timeout_ms, &scope.error));
    if (!reply) return std::nullopt;
    DBusMessageIter iter;
    if (!dbus_message_iter_init(reply.get(), &iter)) return std::nullopt;
    const auto value = unwrap_uint32(&iter);
    // The check keeps the cast inside the enum: 1 becomes PreferDark, while 3 counts as no answer.
    if (!value || *value > 2) return std::nullopt;
    return static_cast<ColorScheme>(*value);
}

void apply_color_scheme(std::optional<ColorScheme> scheme) {
    // With no preference the user's own GTK setting stays as it is; PreferLight, by contrast,
    // writes FALSE below.
    if (!scheme || *scheme == ColorScheme::NoPreference) return;
    GtkSettings *settings = gtk_settings_get_default();
    if (settings == nullptr) return;
    g_object_set(settings, "gtk-application-prefer-dark-theme", *scheme == ColorScheme::PreferDark, nullptr);
}

}  // namespace tarvik
