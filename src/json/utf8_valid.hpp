#pragma once
#include <cstddef>
#include <string_view>

namespace tolvane::text {

// The character at the start of `bytes` (not empty). A well-formed one is
// 1 to 4 bytes long; an ill-formed start is its lead byte and the
// continuation bytes that still fit that lead (at least one byte), so that
// what follows is read afresh.
struct Utf8Char {
    std::size_t length;
    bool valid;
};

inline Utf8Char first_utf8_char(std::string_view bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char c = s[0];
    if (c < 0x80) return {1, true};
    std::size_t len = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        lo = c == 0xE0 ? 0xA0 : 0x80;
        hi = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        lo = c == 0xF0 ? 0x90 : 0x80;
        hi = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {1, false};
    }
    if (bytes.size() < 2 || s[1] < lo || s[1] > hi) return {1, false};
    for (std::size_t k = 2; k < len; ++k) {
        if (k >= bytes.size() || (s[k] & 0xC0) != 0x80) return {k, false};
    }
    return {len, true};
}

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

}  // namespace tolvane::text
