/*
 * Maps a request URL to an answer from an asset table. serve_asset trims the URL to a decoded
 * path, tries up to four table paths in order, and builds the response from the first one that
 * decompresses. The content type comes from the matched table path through asset_content_type,
 * which checks leading bytes before it falls back to the extension. HTML matches also get a policy
 * built from the table's hashes for that path. serve_embedded_asset does the same over the
 * built-in table.
 */
#include "src/app_context/asset_serving.hpp"

#include <array>
#include <utility>

#include "src/app_context/embedded_assets.hpp"
#include "src/json/utf8_text.hpp"
#include "src/tolvane_gateway/http/mime_types.hpp"
#include "src/tolvane_gateway/http/web_path.hpp"

namespace app_lib::app_context {
namespace {

// One leading-byte check: `bytes` must appear at `offset` in the file for `type` to be chosen.
struct Signature {
    std::size_t offset;
    std::string_view bytes;
    std::string_view type;
};

// Kinds whose leading bytes name them.
constexpr std::array<Signature, 9> kSignatures{{
    {0, "\x89PNG\r\n\x1a\n", "image/png"},
    {0, "\xff\xd8\xff", "image/jpeg"},
    {0, "GIF87a", "image/gif"},
    {0, "GIF89a", "image/gif"},
    {8, "WEBP", "image/webp"},
    {0, "wOFF", "font/woff"},
    {0, "wOF2", "font/woff2"},
    {0, "OTTO", "font/otf"},
    {0, std::string_view("\0asm", 4), "application/wasm"},
}};

bool ends_with_ci(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    // Keeps only the last suffix.size() characters, and only those are lowercased, so `suffix`
    // must already be lowercase.
    text.remove_prefix(text.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != suffix[i]) return false;
    }
    return true;
}

}  // namespace

std::string_view asset_content_type(std::string_view path, std::string_view bytes) {
    if (!ends_with_ci(path, ".svg")) {
        for (const auto& s : kSignatures) {
            // The size test keeps substr inside the file, so a file shorter than offset plus
            // signature length is skipped rather than read past.
            if (bytes.size() >= s.offset + s.bytes.size() &&
                bytes.substr(s.offset, s.bytes.size()) == s.bytes) {
                return s.type;
            }
        }
    }
    return tolvane_gateway::http::content_type_for(std::string(path));
}

AssetResponse serve_asset(const AssetTable& table, std::string_view request_url, std::string_view origin) {
    // find_first_of gives npos when there is no query or fragment, and substr(0, npos) then keeps
    // the whole URL.
    std::string_view target = request_url.substr(0, request_url.find_first_of("?#"));
    if (target.starts_with(origin)) target.remove_prefix(origin.size());
    std::string path = tolvane::text::utf8_lossy(tolvane_gateway::http::percent_decode(target));
    if (path.starts_with('/')) path.erase(0, 1);
    if (path.empty()) path = "index.html";

    // Order matters: "offline" tries "/offline" and then "/offline.html", and the last candidate
    // answers any path that nothing else matched.
    const std::array<std::string, 4> candidates{"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                                "/index.html"};
    for (const auto& candidate : candidates) {
        auto bytes = table.lookup(candidate);
        // A missing entry and one whose stream fails to decompress both move on to the next
        // candidate.
        if (!bytes) continue;
        AssetResponse response{
            200, std::string(asset_content_type(candidate, *bytes)), {}, std::move(*bytes)};
        // This is keyed on the candidate, not the request, so a fallback to "/index.html" still
        // carries the policy.
        if (candidate.ends_with(".html")) {
            response.content_security_policy = document_security_policy(table.document_hashes(candidate));
        }
        return response;
    }
    return {404, "text/plain", {}, "asset not found: /" + path};
}

AssetResponse serve_embedded_asset(std::string_view request_url, std::string_view origin) {
    return serve_asset(embedded_asset_table(), request_url, origin);
}

}  // namespace app_lib::app_context
