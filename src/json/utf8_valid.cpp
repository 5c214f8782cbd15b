/*
 * ASCII bytes are stepped over directly; every other lead goes to first_utf8_char, and the first
 * ill-formed character ends the check. Empty input counts as valid.
 */
#include "src/json/utf8_valid.hpp"

namespace tolvane::text {

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        if (static_cast<unsigned char>(bytes[0]) < 0x80) {
            bytes.remove_prefix(1);
            continue;
        }
        const Utf8Char c = first_utf8_char(bytes);
        if (!c.valid) return false;
        bytes.remove_prefix(c.length);
    }
    return true;
}

}  // namespace tolvane::text
