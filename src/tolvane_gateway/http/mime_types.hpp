#pragma once
#include <filesystem>
#include <string_view>

namespace app_lib::tolvane_gateway::http {

// Media type for a file name's extension (case-insensitive);
// "application/octet-stream" when the extension is not known.
std::string_view content_type_for(const std::filesystem::path& file);

}  // namespace app_lib::tolvane_gateway::http
