#pragma once
// The main window: title, sizes, centring, icon and decorations from its
// compiled-in description.

#include "app_context.hpp"

#include <gtk/gtk.h>

#include <span>

namespace tarvik {

// A window of app holding content, configured by config, not yet shown.
GtkWidget *create_main_window(GtkApplication *app, const WindowConfig &config, std::span<const std::uint8_t> icon_rgba,
                              GtkWidget *content);

}  // namespace tarvik
