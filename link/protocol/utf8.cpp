#include "link/protocol/utf8.hpp"

namespace corvex {

namespace {
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the sequence a lead byte announces; 1 for bytes that cannot lead.
size_t sequence_length(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    return 1;
}
}  // namespace

size_t utf8_clip_length(std::string_view text, size_t max_bytes) {
    if (text.size() <= max_bytes) return text.size();
    // Step back from the cut to the lead byte of the character it falls in.
    size_t cut = max_bytes;
    size_t lead = cut;
    size_t back = 0;
    while (lead > 0 && back < 3 && is_continuation(static_cast<unsigned char>(text[lead]))) {
        --lead;
        ++back;
    }
    if (back == 0) return cut;  // the cut is already at a character start
    const auto lead_byte = static_cast<unsigned char>(text[lead]);
    const size_t len = sequence_length(lead_byte);
    if (len > 1 && lead + len > cut) {
        for (size_t i = 1; i < len; ++i) {
            if (lead + i >= text.size() || !is_continuation(static_cast<unsigned char>(text[lead + i])))
                return cut;
        }
        return lead;  // a well-formed character straddles the cut: drop it whole
    }
    return cut;
}

}  // namespace corvex
