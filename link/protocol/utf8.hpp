#pragma once
#include <cstddef>
#include <string_view>

namespace corvex {

// Longest prefix of `text` of at most `max_bytes` bytes that does not end
// inside a UTF-8 character. Bytes that are not valid UTF-8 count as single
// characters, so arbitrary binary text is still cut at `max_bytes`.
size_t utf8_clip_length(std::string_view text, size_t max_bytes);

inline std::string_view utf8_clip(std::string_view text, size_t max_bytes) {
    return text.substr(0, utf8_clip_length(text, max_bytes));
}

}  // namespace corvex
