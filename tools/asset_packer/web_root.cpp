/*
 * Collects every regular file under a folder as a table path with its bytes. Every directory and
 * file visited is also recorded as a build input.
 */
#include "tools/asset_packer/web_root.hpp"

#include <algorithm>
#include <stdexcept>

#include "tools/asset_packer/file_io.hpp"

namespace asset_packer {

namespace fs = std::filesystem;

WebRoot read_web_root(const fs::path& root) {
    if (!fs::is_regular_file(root / "index.html")) throw std::runtime_error(root.string() + " has no index.html");
    WebRoot web_root;
    web_root.inputs.push_back(root);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_directory()) {
            web_root.inputs.push_back(entry.path());
        } else if (entry.is_regular_file()) {
            web_root.inputs.push_back(entry.path());
            // A file at root/assets/a.js becomes "/assets/a.js", with forward slashes on any
            // platform.
            web_root.files.push_back({"/" + fs::relative(entry.path(), root).generic_string(), read_file(entry.path())});
        }
    }
    // Directory iteration order is unspecified, so sorting by path gives the files, and their
    // content key, a fixed order.
    std::sort(web_root.files.begin(), web_root.files.end(),
              [](const auto& a, const auto& b) { return a.path < b.path; });
    return web_root;
}

}  // namespace asset_packer
