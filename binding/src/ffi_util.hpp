#pragma once
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "binding/src/error.hpp"

namespace corvex::ffi_util {

// Bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// A fixed C text field: up to its first NUL, or all N bytes when there is none.
template <size_t N>
std::string string_from_c_buf(const char (&buf)[N]) {
    const void* nul = std::memchr(buf, 0, N);
    const size_t len = nul == nullptr ? N : static_cast<size_t>(static_cast<const char*>(nul) - buf);
    return utf8_lossy(std::string_view(buf, len));
}

// A comma-joined list: pieces trimmed of white space, empty ones dropped.
std::vector<std::string> split_list(std::string_view text);

// A text for the C interface; refused when it holds a NUL byte, which C
// would take as its end.
tolvane::Result<std::string, error::CorvexError> to_c_string(std::string_view text);

}  // namespace corvex::ffi_util
