#pragma once
// The built front end, embedded in the program when it is built.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/app_context/asset_table.hpp"

namespace app_lib::app_context {

// Generated at build time from the front-end folder.
const AssetTable& embedded_asset_table();

// The plain bytes of the file at `path` ("/index.html", "/assets/…"); nothing
// when the path is unknown or its stream does not decompress.
std::optional<std::string> lookup_embedded_asset(std::string_view path);

// The script hashes of the table and the inline hashes of the document at `path`.
std::vector<CspHash> embedded_document_hashes(std::string_view path);

}  // namespace app_lib::app_context
