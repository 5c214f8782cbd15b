/*
 * Finds the favicon among the asset table's entries and decodes it with libpng's simplified API
 * into 8-bit RGBA pixels. Any image whose sides are not kWindowIconSide is refused.
 */
#include "src/app_context/window_icon.hpp"

#include <png.h>

#include <cstring>
#include <string_view>

namespace app_lib::app_context {
namespace {

constexpr std::string_view kFaviconPrefix = "/assets/favicon";
constexpr std::string_view kFaviconSuffix = ".png";

// The header is read first so the size can be checked before the pixel buffer is allocated.
// PNG_IMAGE_SIZE for a 32 × 32 RGBA image is 32 × 32 × 4 = 4096 bytes.
std::optional<RgbaImage> decode_png(const std::string& bytes) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) return std::nullopt;
    if (image.width != kWindowIconSide || image.height != kWindowIconSide) {
        png_image_free(&image);
        return std::nullopt;
    }
    image.format = PNG_FORMAT_RGBA;
    RgbaImage out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
    if (png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) == 0) return std::nullopt;
    return out;
}

}  // namespace

std::optional<RgbaImage> default_window_icon(const AssetTable& table) {
    for (const auto& entry : table.entries()) {
        // The first matching entry whose bytes the table yields decides the result; if it fails to
        // decode, nothing is returned and later matches are not tried.
        if (!entry.path.starts_with(kFaviconPrefix) || !entry.path.ends_with(kFaviconSuffix)) continue;
        if (auto bytes = table.lookup(entry.path)) return decode_png(*bytes);
    }
    return std::nullopt;
}

}  // namespace app_lib::app_context
