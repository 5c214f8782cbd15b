#pragma once
// The C++ source of an asset table (src/app_context/asset_table.hpp): every
// file as one Brotli stream, the hash source of every script file and the
// inline hashes of every HTML document.
#include <string>
#include <string_view>
#include <vector>

#include "tools/asset_packer/web_root.hpp"

namespace asset_packer {

// The first line of a generated source names its content key.
std::string table_source_first_line(std::string_view key);

// A source that defines `const AssetTable& <function>()` over `files`.
std::string table_source(const std::vector<WebRootFile>& files, std::string_view function, std::string_view key);

}  // namespace asset_packer
