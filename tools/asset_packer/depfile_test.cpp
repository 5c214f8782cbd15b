/*
 * Checks the depfile text for escaped paths, and for an empty input list, which leaves the bare
 * "output:" line.
 */
#include "tools/asset_packer/depfile.hpp"

#include <gtest/gtest.h>

namespace asset_packer {
namespace {

TEST(Depfile, ListsInputsWithBlanksAndSpecialCharactersEscaped) {
    EXPECT_EQ(depfile_text("/b/table.cpp", {"/dist", "/dist/my file#1$.js", "/dist/a\\b"}),
              "/b/table.cpp: \\\n  /dist \\\n  /dist/my\\ file\\#1$$.js \\\n  /dist/a\\\\b\n");
    EXPECT_EQ(depfile_text("/b/table.cpp", {}), "/b/table.cpp:\n");
}

}  // namespace
}  // namespace asset_packer
