#pragma once
// The inline scripts and styles of an HTML document, whose hashes its
// security policy must list.
#include <string>
#include <string_view>
#include <vector>

namespace asset_packer {

struct InlineBlock {
    enum class Kind { script, style };
    Kind kind;
    std::string text;  // the element's content, exactly as written
};

// Every <script> without a src attribute and every <style>, in document
// order. Tag and attribute names are matched without regard to case;
// comments are skipped.
std::vector<InlineBlock> inline_blocks(std::string_view html);

}  // namespace asset_packer
