/*
 * Implements the Writer methods that need more than a line: strings are copied in unchanged runs,
 * with escapes and replacement bytes spliced in, and unsigned numbers are formatted with to_chars.
 */
#include "src/json/json_writer.hpp"

#include <charconv>

#include <nlohmann/json.hpp>

#include "src/json/utf8_valid.hpp"

namespace tolvane::json {

namespace {

// Written in place of each byte sequence that first_utf8_char marks invalid.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The escape of '"', '\\' or a control character.
std::string_view escape_for(unsigned char c, char (&hex)[6]) {
    switch (c) {
        case '"': return "\\\"";
        case '\\': return "\\\\";
        case '\b': return "\\b";
        case '\f': return "\\f";
        case '\n': return "\\n";
        case '\r': return "\\r";
        case '\t': return "\\t";
        default: break;
    }
    static constexpr char digits[] = "0123456789abcdef";
    hex[0] = '\\';
    hex[1] = 'u';
    hex[2] = '0';
    hex[3] = '0';
    hex[4] = digits[c >> 4];
    hex[5] = digits[c & 0xF];
    return {hex, 6};
}

}  // namespace

void Writer::value(std::string_view text) {
    separate();
    out_ += '"';
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t copied = 0;  // bytes before this are written
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c >= 0x80) {
            const auto ch = tolvane::text::first_utf8_char(text.substr(i));
            // An invalid sequence flushes the pending run, writes the replacement and restarts the
            // run after the ch.length bytes it covers; a valid one simply stays in the run.
            if (!ch.valid) {
                out_.append(text.data() + copied, i - copied);
                out_ += kReplacement;
                copied = i + ch.length;
            }
            i += ch.length;
            continue;
        }
        // Bytes from 0x20 up, 0x7F included, go out as they are.
        if (c >= 0x20 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        char hex[6];
        const std::string_view escape = escape_for(c, hex);
        out_.append(text.data() + copied, i - copied);
        out_ += escape;
        copied = ++i;
    }
    out_.append(text.data() + copied, n - copied);
    out_ += '"';
}

void Writer::value(std::nullptr_t) {
    separate();
    out_ += "null";
}

void Writer::value(double number) {
    separate();
    // Rare enough in what is written to take nlohmann's own number form.
    out_ += nlohmann::json(number).dump();
}

void Writer::unsigned_number(std::uint64_t number) {
    separate();
    // Twenty characters hold the largest value, 18446744073709551615.
    char digits[20];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    out_.append(digits, end);
}

}  // namespace tolvane::json
