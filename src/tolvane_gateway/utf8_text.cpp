/*
 * Checks and repairs UTF-8 one character at a time: char_length applies the Unicode table of
 * well-formed byte sequences to the first character of a view. utf8_valid walks the text and stops
 * at the first ill-formed character, and utf8_lossy copies well-formed characters and puts one
 * replacement character in place of each ill-formed run.
 */
#include "src/tolvane_gateway/utf8_text.hpp"

#include <cstdint>

namespace app_lib::tolvane_gateway {
namespace {

// Length of the well-formed character at the start of `text`, or 0 when it is ill-formed.
std::size_t char_length(std::string_view text) {
    // The caller must pass a non-empty view, since the lead byte is read unchecked.
    const auto b0 = static_cast<std::uint8_t>(text[0]);
    if (b0 < 0x80) return 1;
    std::size_t len = 0;
    // Only the second byte has a narrower range, set per lead byte below; later bytes are always
    // 0x80..0xBF.
    std::uint8_t lo = 0x80, hi = 0xBF;
    // 0xC0 and 0xC1 fall to the error branch, because any 2-byte form they start would be
    // overlong.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        // 0xE0 needs a second byte of at least 0xA0 to rule out overlong forms, and 0xED at most
        // 0x9F to rule out surrogates.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;
        // 0xF0 rules out overlong forms, and 0xF4 keeps values at or below U+10FFFF; lead bytes
        // above 0xF4 are refused.
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // A character cut off by the end of the text is ill-formed.
    if (text.size() < len) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<std::uint8_t>(text[i]);
        if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return 0;
    }
    return len;
}

}  // namespace

bool utf8_valid(std::string_view text) {
    while (!text.empty()) {
        const std::size_t n = char_length(text);
        if (n == 0) return false;
        text.remove_prefix(n);
    }
    return true;
}

std::string utf8_lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t n = char_length(text);
        if (n != 0) {
            out.append(text.substr(0, n));
            text.remove_prefix(n);
            continue;
        }
        // Example: "\xC3A" gives the replacement character followed by "A", since 'A' is no
        // continuation byte and starts the next character.
        out.append("\xEF\xBF\xBD");
        // Skip the lead byte and any continuation bytes that cannot start a character.
        text.remove_prefix(1);
        while (!text.empty() && (static_cast<std::uint8_t>(text[0]) & 0xC0) == 0x80) text.remove_prefix(1);
    }
    return out;
}

}  // namespace app_lib::tolvane_gateway
