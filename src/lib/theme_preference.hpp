#pragma once
// The desktop's light or dark preference, read from the settings portal over
// the session bus. Absent bus, portal or key all mean "no preference".

#include <optional>
#include <string>

namespace tarvik {

enum class ColorScheme { NoPreference = 0, PreferDark = 1, PreferLight = 2 };

inline constexpr const char *settings_portal = "org.freedesktop.portal.Desktop";

// Asks the settings service at destination for "org.freedesktop.appearance" /
// "color-scheme" on the session bus; never starts the service and gives up
// after timeout_ms.
std::optional<ColorScheme> read_color_scheme(int timeout_ms = 300, const char *destination = settings_portal);

// Makes the window frame follow the preference (dark theme variant or not).
void apply_color_scheme(std::optional<ColorScheme> scheme);

}  // namespace tarvik
