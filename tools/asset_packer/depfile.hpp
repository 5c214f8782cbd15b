#pragma once
// A make-style dependency file, as Ninja reads it for a custom command.
#include <filesystem>
#include <string>
#include <vector>

namespace asset_packer {

// "<output>: <input> <input> ...", with blanks, "#" and "$" escaped.
std::string depfile_text(const std::filesystem::path& output, const std::vector<std::filesystem::path>& inputs);

}  // namespace asset_packer
