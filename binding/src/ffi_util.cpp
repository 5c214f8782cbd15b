/*
 * Turns raw C text into usable strings. utf8_lossy walks the bytes with sequence_at, copying each
 * well-formed sequence and putting one replacement character in place of each malformed run.
 * split_list runs utf8_lossy first, so trim, which decodes with decode_at and checks nothing, only
 * ever sees valid UTF-8. to_c_string works in the other direction and refuses text that holds a
 * NUL.
 */
#include "binding/src/ffi_util.hpp"

#include <cstdint>

namespace corvex::ffi_util {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

bool in(uint8_t b, uint8_t lo, uint8_t hi) { return b >= lo && b <= hi; }

// Length of the well-formed sequence at `s[i]`, or, when it is malformed, the
// negated length of its longest valid start (at least 1): that part becomes
// one replacement character.
long sequence_at(std::string_view s, size_t i) {
    const auto b0 = static_cast<uint8_t>(s[i]);
    if (b0 < 0x80) return 1;
    size_t len = 0;
    // Some lead bytes narrow the range of the first continuation byte: E0 and F0 exclude overlong
    // forms, ED excludes surrogates and F4 excludes code points above U+10FFFF.
    uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (in(b0, 0xC2, 0xDF)) {
        len = 2;
    } else if (in(b0, 0xE0, 0xEF)) {
        len = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (in(b0, 0xF0, 0xF4)) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // C0, C1, bytes 80–BF and F5–FF can never start a sequence, so that single byte is
        // replaced.
        return -1;
    }
    for (size_t k = 1; k < len; ++k) {
        // For E2 82 followed by 'x', the check at k = 2 fails and -2 comes back: two bytes become
        // one replacement, and 'x' is read next as itself.
        if (i + k >= s.size()) return -static_cast<long>(k);
        const auto b = static_cast<uint8_t>(s[i + k]);
        const bool ok = k == 1 ? in(b, lo, hi) : in(b, 0x80, 0xBF);
        if (!ok) return -static_cast<long>(k);
    }
    return static_cast<long>(len);
}

// Code point of the well-formed sequence at `s[i]` and its length.
char32_t decode_at(std::string_view s, size_t i, size_t& len) {
    const auto b0 = static_cast<uint8_t>(s[i]);
    // The lead byte is trusted here; the mask keeps its payload bits, for example 0x1F for two
    // bytes, so C2 A0 decodes to (0x02 << 6) | 0x20 = U+00A0.
    len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? b0 : b0 & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
    return cp;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Trims white space from both ends of valid UTF-8.
std::string_view trim(std::string_view s) {
    size_t len = 0;
    while (!s.empty() && is_unicode_space(decode_at(s, 0, len))) s.remove_prefix(len);
    while (!s.empty()) {
        size_t start = s.size() - 1;
        while (start > 0 && (static_cast<uint8_t>(s[start]) & 0xC0) == 0x80) --start;
        if (!is_unicode_space(decode_at(s, start, len))) break;
        s.remove_suffix(s.size() - start);
    }
    return s;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    // Only a size hint: each lone bad byte grows into three output bytes.
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        const long n = sequence_at(bytes, i);
        if (n > 0) {
            out.append(bytes.substr(i, static_cast<size_t>(n)));
            i += static_cast<size_t>(n);
        } else {
            out.append(REPLACEMENT);
            i += static_cast<size_t>(-n);
        }
    }
    return out;
}

std::vector<std::string> split_list(std::string_view text) {
    const std::string valid = utf8_lossy(text);
    std::vector<std::string> items;
    std::string_view rest = valid;
    while (true) {
        // Empty input yields a single empty piece, which is then dropped, so an empty list comes
        // back.
        const size_t comma = rest.find(',');
        const std::string_view piece = trim(rest.substr(0, comma));
        if (!piece.empty()) items.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return items;
}

tolvane::Result<std::string, error::CorvexError> to_c_string(std::string_view text) {
    const size_t nul = text.find('\0');
    // nul is the offset of the first NUL, and the error carries it.
    if (nul != std::string_view::npos) return tolvane::err(error::CorvexError(error::NulByte{nul}));
    return std::string(text);
}

}  // namespace corvex::ffi_util

