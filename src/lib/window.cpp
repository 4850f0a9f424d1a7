/*
 * Creates the GTK window from its description, applies size, state and icon, and puts the content
 * in it. It leaves showing to the caller, so the settings are in place before the window first
 * appears.
 */
#include "window.hpp"

#include "embedded.hpp"

#include <string>

namespace tarvik {

GtkWidget *create_main_window(GtkApplication *app, const WindowConfig &config, std::span<const std::uint8_t> icon_rgba,
                              GtkWidget *content) {
    GtkWidget *widget = gtk_application_window_new(app);
    GtkWindow *window = GTK_WINDOW(widget);
    const std::string title(config.title);
    gtk_window_set_title(window, title.c_str());
    // GTK copies the name, so the temporary string may end with this statement.
    gtk_widget_set_name(widget, std::string(config.label).c_str());
    gtk_window_set_default_size(window, config.inner_size.width, config.inner_size.height);
    GdkGeometry hints{};
    hints.min_width = config.min_inner_size.width;
    hints.min_height = config.min_inner_size.height;
    // Only the minimum size is flagged, so the other, zeroed fields of hints are ignored.
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_keep_above(window, config.always_on_top);
    gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
    if (config.maximized) gtk_window_maximize(window);
    if (config.fullscreen) gtk_window_fullscreen(window);

    // Pixel data of another length is skipped and no icon is set, since the pixbuf would read past
    // a shorter buffer.
    if (icon_rgba.size() == embedded::icon_bytes) {
        // The bytes are not copied, so icon_rgba must outlive the icon. Each row takes four bytes
        // a pixel, so a 32-pixel icon would have rows of 128 bytes.
        g_autoptr(GBytes) bytes = g_bytes_new_static(icon_rgba.data(), icon_rgba.size());
        g_autoptr(GdkPixbuf) icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, embedded::icon_size,
                                                              embedded::icon_size, embedded::icon_size * 4);
        gtk_window_set_icon(window, icon);
    }
    gtk_container_add(GTK_CONTAINER(window), content);
    return widget;
}

}  // namespace tarvik
