/*
 * Checks that a web root is read into path-sorted files with every directory and file listed as an
 * input. Also checks that a folder without a top-level index.html is refused.
 */
#include "tools/asset_packer/web_root.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "tools/asset_packer/testing/temp_dir.hpp"

namespace asset_packer {
namespace {

using testing::TempDir;

TEST(WebRoot, ReadsEveryFileSortedByTablePathAndListsWhatItRead) {
    TempDir dir;
    dir.write("index.html", "<!doctype html>");
    dir.write("assets/b.js", "b()");
    dir.write("assets/a.css", "a{}");
    dir.write("guide/index.html", "guide");
    std::filesystem::create_directories(dir.path() / "empty");

    const auto root = read_web_root(dir.path());
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& f : root.files) files.emplace_back(f.path, f.plain);
    EXPECT_EQ(files, (std::vector<std::pair<std::string, std::string>>{{"/assets/a.css", "a{}"},
                                                                      {"/assets/b.js", "b()"},
                                                                      {"/guide/index.html", "guide"},
                                                                      {"/index.html", "<!doctype html>"}}));
    // Directories are inputs too: a file added to one changes its time.
    for (const char* input : {"", "assets", "guide", "empty", "assets/b.js", "index.html"}) {
        // An empty name stands for the root folder itself.
        const auto path = input[0] ? dir.path() / input : dir.path();
        EXPECT_NE(std::find(root.inputs.begin(), root.inputs.end(), path), root.inputs.end()) << input;
    }
    // The root, assets, guide and empty folders plus the four files make eight inputs.
    EXPECT_EQ(root.inputs.size(), 8u);
}

TEST(WebRoot, FolderWithoutIndexHtmlIsNoWebRoot) {
    TempDir dir;
    dir.write("assets/index.html", "not at the top");
    // An index.html one level down does not count, and a missing folder fails the same check.
    EXPECT_THROW(read_web_root(dir.path()), std::runtime_error);
    EXPECT_THROW(read_web_root(dir.path() / "missing"), std::runtime_error);
}

}  // namespace
}  // namespace asset_packer
