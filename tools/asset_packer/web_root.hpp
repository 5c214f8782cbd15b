#pragma once
// The files of a built front-end folder, as the asset table names them.
#include <filesystem>
#include <string>
#include <vector>

namespace asset_packer {

struct WebRootFile {
    std::string path;  // "/index.html", "/assets/…"
    std::string plain;
};

struct WebRoot {
    std::vector<WebRootFile> files;                // sorted by path
    std::vector<std::filesystem::path> inputs;     // every directory and file read, for the depfile
};

// Every regular file below `root`. Throws when `root` holds no index.html or
// a file cannot be read.
WebRoot read_web_root(const std::filesystem::path& root);

}  // namespace asset_packer
