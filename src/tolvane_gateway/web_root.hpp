#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "binding/result.hpp"

namespace app_lib::tolvane_gateway {

// The first candidate that is a directory holding a regular index.html
// (links followed); else the error naming every candidate in order.
tolvane::Result<std::filesystem::path, std::string> resolve_gateway_web_root(
    std::vector<std::filesystem::path> candidates);

}  // namespace app_lib::tolvane_gateway
