#pragma once
// Test-only: the fixture web root and its table, and helpers that recompute
// what the packer computed.
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>

#include "src/app_context/asset_table.hpp"

namespace app_lib::app_context {

// Packed from TOLVANE_FIXTURE_WEB_ROOT at build time.
const AssetTable& fixture_asset_table();

namespace testing {

inline std::string file_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Every file below `root`, keyed by its table path.
inline std::map<std::string, std::string> web_root_files(const std::filesystem::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            files["/" + std::filesystem::relative(entry.path(), root).generic_string()] =
                file_bytes(entry.path());
        }
    }
    return files;
}

inline std::string sha256_source(std::string_view bytes) {
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    unsigned char base64[45] = {};
    EVP_EncodeBlock(base64, digest, static_cast<int>(length));
    return "'sha256-" + std::string(reinterpret_cast<const char*>(base64)) + "'";
}

}  // namespace testing
}  // namespace app_lib::app_context
