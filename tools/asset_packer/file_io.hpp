#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace asset_packer {

// The whole of `file`, byte for byte; throws when it cannot be opened.
std::string read_file(const std::filesystem::path& file);

// Writes `bytes` to a temporary file beside `file` and renames it over
// `file`, so a reader sees the old or the new file, never a torn one.
void write_file_atomically(const std::filesystem::path& file, std::string_view bytes);

}  // namespace asset_packer
