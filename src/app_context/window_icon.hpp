#pragma once
// The default window icon: the page's favicon as raw pixels.
#include <cstdint>
#include <optional>
#include <vector>

#include "src/app_context/asset_table.hpp"

namespace app_lib::app_context {

// Windows show a 32 × 32 icon; the favicon is drawn at that size.
inline constexpr std::uint32_t kWindowIconSide = 32;

// 8-bit RGBA pixels, rows top to bottom, no padding.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// The favicon of `table` ("/assets/favicon-….png"), decoded; nothing when
// the table holds none or it is not a 32 × 32 image.
std::optional<RgbaImage> default_window_icon(const AssetTable& table);

}  // namespace app_lib::app_context
