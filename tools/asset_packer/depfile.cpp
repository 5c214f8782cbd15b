/*
 * Formats a make-style rule naming one output and its inputs, with each input on its own
 * backslash-continued line.
 */
#include "tools/asset_packer/depfile.hpp"

namespace asset_packer {

namespace {

std::string escaped(const std::filesystem::path& path) {
    std::string out;
    for (char c : path.string()) {
        if (c == ' ' || c == '#' || c == '\\') out.push_back('\\');
        if (c == '$') out.push_back('$');
        out.push_back(c);
    }
    return out;
}

}  // namespace

std::string depfile_text(const std::filesystem::path& output, const std::vector<std::filesystem::path>& inputs) {
    std::string out = escaped(output) + ":";
    for (const auto& input : inputs) out += " \\\n  " + escaped(input);
    return out + "\n";
}

}  // namespace asset_packer
