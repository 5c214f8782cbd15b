/*
 * Checks which inline blocks are found and what text each holds. Cases include mixed-case names, a
 * ">" inside a quoted attribute, commented-out and look-alike tags, and unclosed elements.
 */
#include "tools/asset_packer/inline_blocks.hpp"

#include <gtest/gtest.h>

namespace asset_packer {
namespace {

using Kind = InlineBlock::Kind;

std::vector<std::pair<Kind, std::string>> blocks_of(std::string_view html) {
    std::vector<std::pair<Kind, std::string>> out;
    for (auto& b : inline_blocks(html)) out.emplace_back(b.kind, b.text);
    return out;
}

TEST(InlineBlocks, FindsInlineScriptsAndStylesOnly) {
    EXPECT_EQ(blocks_of("<!doctype html><html><head>"
                        "<script type=\"module\" crossorigin src=\"/assets/index-a.js\"></script>"
                        "<link rel=\"stylesheet\" href=\"/assets/index.css\">"
                        "</head><body><div id=\"root\"></div></body></html>"),
              (std::vector<std::pair<Kind, std::string>>{}));

    // Expected: the style, the data-src script (data-src is not src), the tab-separated script and
    // the empty final script. SRC=/a.js, the commented script and <scripts> are left out.
    EXPECT_EQ(blocks_of("<STYLE media=\"all\">b{x:1}</Style>\n"
                        "<script data-src=\"x\" title='a > b'>\n let a = '</scrip';\n</SCRIPT>"
                        "<script SRC=/a.js></script><script\ttype=module>go()</script>"
                        "<!-- <script>commented()</script> -->"
                        "<scripts>not one</scripts><script></script>"),
              (std::vector<std::pair<Kind, std::string>>{{Kind::style, "b{x:1}"},
                                                         {Kind::script, "\n let a = '</scrip';\n"},
                                                         {Kind::script, "go()"},
                                                         {Kind::script, ""}}));
}

TEST(InlineBlocks, UnclosedElementsTakeTheRestOrNothing) {
    // An unclosed element takes the rest of the text as its content, while an unclosed start tag
    // or comment yields no block.
    EXPECT_EQ(blocks_of("<script>tail()"),
              (std::vector<std::pair<Kind, std::string>>{{Kind::script, "tail()"}}));
    EXPECT_TRUE(blocks_of("<script type=\"module").empty());
    EXPECT_TRUE(blocks_of("<!-- <style>x</style>").empty());
}

}  // namespace
}  // namespace asset_packer
