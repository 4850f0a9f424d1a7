#pragma once
// Data generated at build time from the built page and the icon set.

#include "assets.hpp"

#include <array>
#include <cstdint>

namespace tarvik::embedded {

inline constexpr int icon_size = 32;
inline constexpr std::size_t icon_bytes = icon_size * icon_size * 4;

// Every file of the built page, plus the script-hash list.
const AssetSet &asset_set() noexcept;

// The 32 × 32 window icon as RGBA, rows top to bottom.
const std::array<std::uint8_t, icon_bytes> &default_icon_rgba() noexcept;

}  // namespace tarvik::embedded
