#pragma once
// Answers the web view's requests for the program's own origin from an asset table.
#include <string>
#include <string_view>

#include "src/app_context/asset_table.hpp"

namespace app_lib::app_context {

struct AssetResponse {
    int status;
    std::string content_type;
    std::string content_security_policy;  // empty when none
    std::string body;
};

// `request_url` is cut at "?" or "#", stripped of `origin` and percent-decoded
// (invalid UTF-8 replaced). The path is tried as is, with ".html", with
// "/index.html", then "/index.html" itself answers (the single-page fallback).
// HTML documents carry their security policy. 404 only when even
// "/index.html" cannot be produced.
AssetResponse serve_asset(const AssetTable& table, std::string_view request_url, std::string_view origin);

// serve_asset over the embedded table.
AssetResponse serve_embedded_asset(std::string_view request_url, std::string_view origin);

// The type of a file: from its leading bytes where they show the kind, else
// from the extension of `path`; SVG always by extension.
std::string_view asset_content_type(std::string_view path, std::string_view bytes);

}  // namespace app_lib::app_context
