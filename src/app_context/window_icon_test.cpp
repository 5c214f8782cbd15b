/*
 * Checks that the fixture's favicon decodes to a 32 × 32 RGBA image whose pixel bytes match a
 * known SHA-256 digest, and that tables without a decodable favicon give nothing.
 */
#include "src/app_context/window_icon.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "src/app_context/testing/fixture_table.hpp"

namespace app_lib::app_context {
namespace {

// Lowercase hex, two characters per digest byte, so 64 characters for the 32-byte SHA-256 digest.
std::string sha256_hex(const std::vector<std::uint8_t>& bytes) {
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

TEST(WindowIcon, IsTheFaviconAsRawPixels) {
    const auto icon = default_window_icon(fixture_asset_table());
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(icon->width, 32u);
    EXPECT_EQ(icon->height, 32u);
    // 32 × 32 pixels × 4 channels = 4096 bytes.
    ASSERT_EQ(icon->pixels.size(), 4096u);
    // The fixture's favicon decoded to RGBA by an independent decoder (ImageMagick).
    EXPECT_EQ(sha256_hex(icon->pixels), "8783f647ecd5be5ee6ad8847b7b4646b6316726b7069a60aa4b0734a6f5c85ca");
}

// Builds two tables from the fixture. One has every favicon entry dropped. The other holds only
// the SVG stream under a name that fits the favicon pattern, so the name matches but the PNG
// decoder rejects the bytes.
TEST(WindowIcon, NothingWithoutAFaviconThatDecodes) {
    std::vector<AssetEntry> without;
    std::vector<AssetEntry> not_a_png;
    for (const auto& entry : fixture_asset_table().entries()) {
        if (entry.path.starts_with("/assets/favicon")) continue;
        without.push_back(entry);
        if (entry.path.ends_with(".svg")) not_a_png.push_back({"/assets/favicon-Zz9yX8wV.png", entry.stream, entry.size});
    }
    ASSERT_EQ(not_a_png.size(), 1u);
    EXPECT_FALSE(default_window_icon(AssetTable(without, {}, {})).has_value());
    EXPECT_FALSE(default_window_icon(AssetTable(not_a_png, {}, {})).has_value());
}

}  // namespace
}  // namespace app_lib::app_context
