/*
 * Converts bytes to UTF-8 by copying each well-formed character and putting one U+FFFD in place of
 * each ill-formed start. A character is found as the shortest valid prefix of at most four bytes.
 */
#include "src/json/utf8_text.hpp"

#include <cstdint>

#include "src/json/utf8_valid.hpp"

namespace tolvane::text {

std::string utf8_lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        // The shortest valid prefix is the first character, when there is one.
        std::size_t length = 0;
        for (std::size_t n = 1; n <= 4 && n <= text.size(); ++n) {
            if (is_valid_utf8(text.substr(0, n))) {
                length = n;
                break;
            }
        }
        if (length != 0) {
            out.append(text.substr(0, length));
            text.remove_prefix(length);
            continue;
        }
        out.append("\xEF\xBF\xBD");
        text.remove_prefix(1);
        while (!text.empty() && (static_cast<std::uint8_t>(text[0]) & 0xC0) == 0x80) text.remove_prefix(1);
    }
    return out;
}

}  // namespace tolvane::text
