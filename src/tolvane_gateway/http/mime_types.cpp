/*
 * Maps a path's extension to a media type by lower-casing it and searching a fixed table in order.
 * Anything without an extension or absent from the table gets application/octet-stream.
 */
#include "src/tolvane_gateway/http/mime_types.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace app_lib::tolvane_gateway::http {
namespace {

// Keys are lower-case and have no dot, matching the normalized extension. The declared size of 22
// has to track the entry count.
constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
    {"html", "text/html"},
    {"htm", "text/html"},
    {"css", "text/css"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"wasm", "application/wasm"},
    {"txt", "text/plain"},
    {"xml", "text/xml"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"ico", "image/x-icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
}};

}  // namespace

std::string_view content_type_for(const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    // extension() keeps the leading dot, so a size under 2 means no extension or a bare dot
    // ("file." gives "."), and both fall back.
    if (ext.size() < 2) return "application/octet-stream";
    ext.erase(0, 1);
    // The unsigned char parameter keeps tolower defined for bytes above 127; "Logo.PNG" becomes
    // "png".
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& [known, type] : kTypes) {
        if (known == ext) return type;
    }
    return "application/octet-stream";
}

}  // namespace app_lib::tolvane_gateway::http
