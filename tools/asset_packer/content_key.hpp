#pragma once
// What a generated table depends on, as one digest: equal keys give the same
// generated source, so a table is packed once per distinct front end.
#include <string>
#include <string_view>
#include <vector>

#include "tools/asset_packer/web_root.hpp"

namespace asset_packer {

// Hex SHA-256 over `generator` (the packer's own version), the function name
// and every file's path and bytes.
std::string content_key(const std::vector<WebRootFile>& files, std::string_view generator,
                        std::string_view function);

}  // namespace asset_packer
