#pragma once
// Brotli streams of many files at once.
#include <string>
#include <string_view>
#include <vector>

namespace asset_packer {

// One complete Brotli stream (best quality, 22-bit window) per input, in input
// order. The inputs are compressed side by side on the machine's cores.
std::vector<std::string> brotli_streams(const std::vector<std::string_view>& plains);

}  // namespace asset_packer
