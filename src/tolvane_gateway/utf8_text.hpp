#pragma once
#include <string>
#include <string_view>

namespace app_lib::tolvane_gateway {

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool utf8_valid(std::string_view text);

// `text` with every maximal ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

}  // namespace app_lib::tolvane_gateway
