#pragma once
#include <string>
#include <string_view>

namespace tolvane::text {

// `text` with every byte that does not start a well-formed UTF-8 character
// (and the continuation bytes after it) replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

}  // namespace tolvane::text
