/*
 * Reads JSON text on demand for a typed reader: TextCursor moves an index i_ through the text s_,
 * reading one string, number, literal or container step at a time and throwing a Failure for every
 * error. Objects are walked with enter, next_member and member_colon per member, then
 * close_object; arrays with enter, next_element and end_array. enter counts depth_ against
 * rules_.max_depth, and path_ entries pushed around kept members let fail_at say where a failure
 * occurred. Unwanted values are skipped through any(nullptr) or, without recursion, through
 * skip_uncounted.
 */
#include "src/json/text_cursor.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "src/json/utf8_valid.hpp"

namespace tolvane::json::detail {

namespace {

// Only these four bytes count as whitespace; any other byte, a form feed included, is left for the
// value readers to reject.
bool is_ws(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// Encodes a code point as one to four UTF-8 bytes; for example 0xE9 becomes 0xC3 0xA9. escape
// never passes it a lone surrogate.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Whether a number whose conversion left the double range was too large
// (rather than too small): the decimal exponent of its first significant digit.
bool too_large(std::string_view text) {
    if (!text.empty() && text.front() == '-') {
        text.remove_prefix(1);
    }
    const auto e = text.find_first_of("eE");
    const std::string_view mantissa = text.substr(0, e);
    long long magnitude = 0;
    const auto dot = mantissa.find('.');
    const std::string_view whole = mantissa.substr(0, dot);
    const auto lead = whole.find_first_not_of('0');
    if (lead != std::string_view::npos) {
        // magnitude is the power of ten of the first nonzero digit: 1e400 has magnitude 0 and
        // exponent 400, so it is too large; 0.001e-400 has magnitude -3 and total -403, so it is
        // too small.
        magnitude = static_cast<long long>(whole.size() - lead) - 1;
    } else if (dot != std::string_view::npos) {
        const std::string_view frac = mantissa.substr(dot + 1);
        magnitude = -static_cast<long long>(std::min(frac.find_first_not_of('0'), frac.size())) - 1;
    }
    if (e == std::string_view::npos) {
        return magnitude > 0;
    }
    std::string_view exp = text.substr(e + 1);
    bool negative = false;
    if (!exp.empty() && (exp.front() == '+' || exp.front() == '-')) {
        negative = exp.front() == '-';
        exp.remove_prefix(1);
    }
    long long value = 0;
    for (char c : exp) {
        // The clamp at 2^40 keeps a long run of exponent digits from overflowing long long;
        // scan_number_syntax has already checked that they are digits.
        value = std::min(value * 10 + (c - '0'), 1LL << 40);
    }
    return magnitude + (negative ? -value : value) > 0;
}

}  // namespace

std::string Number::found() const {
    switch (kind) {
        case Kind::unsigned_int:
            return found_unsigned(u);
        case Kind::signed_int:
            return found_signed(i);
        case Kind::floating:
            break;
    }
    return found_float(f);
}

// Skips JSON whitespace and returns the next byte without consuming it, or nullopt at the end of
// the text.
std::optional<unsigned char> TextCursor::peek_ws() {
    while (i_ < s_.size() && is_ws(static_cast<unsigned char>(s_[i_]))) {
        ++i_;
    }
    if (i_ == s_.size()) {
        return std::nullopt;
    }
    return static_cast<unsigned char>(s_[i_]);
}

void TextCursor::fail_at(std::size_t index, std::string_view message, ErrorKind kind) {
    std::string text;
    // With rules_.member_paths on, entries are joined with a dot before each entry after the first
    // unless it is an index, and the path is followed by ": ".
    for (std::size_t k = 0; rules_.member_paths && k < path_.size(); ++k) {
        if (k > 0 && !path_[k].index) {
            text += '.';
        }
        text += path_[k].text;
    }
    if (!text.empty()) {
        text += ": ";
    }
    const std::string_view read = s_.substr(0, index);
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n'));
    const auto last_break = read.rfind('\n');
    const std::size_t column = last_break == std::string_view::npos ? index : index - last_break - 1;
    text += message;
    text += " at line " + std::to_string(line) + " column " + std::to_string(column);
    throw Failure{std::move(text), kind};
}

void TextCursor::fail_here(std::string_view message, ErrorKind kind) {
    fail_at(i_, message, kind);
}

// Reports the position just past the byte under the cursor, as if it had been read, but never
// beyond the end of the text.
void TextCursor::fail_peek(std::string_view message) {
    fail_at(std::min(i_ + 1, s_.size()), message, ErrorKind::syntax);
}

// If the closing byte is next it is consumed first, so the data failure is placed after it.
void TextCursor::fail_record(std::string_view message, char close) {
    auto b = peek_ws();
    if (b && *b == static_cast<unsigned char>(close)) {
        eat();
    }
    fail_here(message, ErrorKind::data);
}

void TextCursor::enter() {
    // The check comes before the increment: with max_depth N, N containers may be open and the
    // next one fails, placed just past its bracket.
    if (depth_ == rules_.max_depth) {
        fail_peek("recursion limit exceeded");
    }
    ++depth_;
    eat();
}

// Callers start with first true. '}' returns false and stays unread for close_object; after the
// first member a comma is required, and '}' right after a comma is a trailing comma. On true the
// key has been read and member_colon must follow.
bool TextCursor::next_member(bool& first, std::string& key) {
    auto b = peek_ws();
    if (!b) {
        fail_peek("EOF while parsing an object");
    }
    if (*b == '}') {
        return false;
    }
    if (!first) {
        if (*b != ',') {
            fail_peek("expected `,` or `}`");
        }
        eat();
        b = peek_ws();
    }
    first = false;
    if (!b) {
        fail_peek("EOF while parsing a value");
    }
    if (*b == '}') {
        fail_peek("trailing comma");
    }
    if (*b != '"') {
        fail_peek("key must be a string");
    }
    eat();
    key = string_body();
    return true;
}

void TextCursor::member_colon() {
    auto b = peek_ws();
    if (!b) {
        fail_peek("EOF while parsing an object");
    }
    if (*b != ':') {
        fail_peek("expected `:`");
    }
    eat();
}

// Consumes only the '}' that next_member left unread, so it must follow a false from next_member.
void TextCursor::close_object() {
    eat();
}

// On true the cursor is at an element for the caller to read; on false the ']' stays unread for
// end_array.
bool TextCursor::next_element(bool& first) {
    auto b = peek_ws();
    if (!b) {
        fail_peek("EOF while parsing a list");
    }
    if (*b == ']') {
        return false;
    }
    if (!first) {
        if (*b != ',') {
            fail_peek("expected `,` or `]`");
        }
        eat();
        b = peek_ws();
    }
    first = false;
    if (!b) {
        fail_peek("EOF while parsing a value");
    }
    if (*b == ']') {
        fail_peek("trailing comma");
    }
    return true;
}

// Accepts only ']'; a comma followed by ']' fails as a trailing comma and anything else as
// trailing characters.
void TextCursor::end_array() {
    auto b = peek_ws();
    if (!b) {
        fail_peek("EOF while parsing a list");
    }
    if (*b == ']') {
        eat();
        return;
    }
    if (*b == ',') {
        eat();
        auto c = peek_ws();
        if (c && *c == ']') {
            fail_peek("trailing comma");
        }
    }
    fail_peek("trailing characters");
}

void TextCursor::finish() {
    if (peek_ws()) {
        fail_peek("trailing characters");
    }
}

// Consumes one byte; at the end of the text it fails with the caller's message at the current
// position.
unsigned char TextCursor::next_or_eof(std::string_view eof_message) {
    if (i_ >= s_.size()) {
        fail_here(eof_message, ErrorKind::syntax);
    }
    return static_cast<unsigned char>(s_[i_++]);
}

// Checks the letters of a literal after its first one: "nul" at the end of the text fails as EOF,
// "nulx" as expected ident.
void TextCursor::ident(std::string_view rest) {
    for (char expected : rest) {
        if (next_or_eof("EOF while parsing a value") != static_cast<unsigned char>(expected)) {
            fail_here("expected ident", ErrorKind::syntax);
        }
    }
}

// Cursor on the first digit (after any minus sign).
void TextCursor::scan_number_syntax() {
    const unsigned char first = next_or_eof("EOF while parsing a value");
    // A leading zero must stand alone, so 01 fails; "-x" fails as an invalid number placed after
    // the x.
    if (first == '0') {
        if (i_ < s_.size() && is_digit(static_cast<unsigned char>(s_[i_]))) {
            fail_peek("invalid number");
        }
    } else if (is_digit(first)) {
        while (i_ < s_.size() && is_digit(static_cast<unsigned char>(s_[i_]))) {
            ++i_;
        }
    } else {
        fail_here("invalid number", ErrorKind::syntax);
    }
    if (i_ < s_.size() && s_[i_] == '.') {
        ++i_;
        const std::size_t digits = i_;
        while (i_ < s_.size() && is_digit(static_cast<unsigned char>(s_[i_]))) {
            ++i_;
        }
        // A point needs at least one digit after it: "1." at the end of the text fails as EOF,
        // "1.x" as an invalid number.
        if (i_ == digits) {
            fail_peek(i_ == s_.size() ? "EOF while parsing a value" : "invalid number");
        }
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
        ++i_;
        if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) {
            ++i_;
        }
        if (!is_digit(next_or_eof("EOF while parsing a value"))) {
            fail_here("invalid number", ErrorKind::syntax);
        }
        while (i_ < s_.size() && is_digit(static_cast<unsigned char>(s_[i_]))) {
            ++i_;
        }
    }
}

Number TextCursor::number() {
    const std::size_t begin = i_;
    // s_[i_] is read unchecked, so callers must first make sure a '-' or a digit is under the
    // cursor.
    const bool negative = s_[i_] == '-';
    if (negative) {
        ++i_;
    }
    const std::size_t digits = i_;
    scan_number_syntax();
    const std::string_view text = s_.substr(begin, i_ - begin);
    const std::string_view magnitude = s_.substr(digits, i_ - digits);
    // Only a plain integer takes this path; a fraction or an exponent always makes the number
    // floating, so 1.0 and 1e2 are floating.
    if (magnitude.find_first_of(".eE") == std::string_view::npos) {
        std::uint64_t value = 0;
        auto res = std::from_chars(magnitude.data(), magnitude.data() + magnitude.size(), value);
        if (res.ec == std::errc{}) {
            if (!negative) {
                return {Number::Kind::unsigned_int, value};
            }
            // Negative values down to -2^63 become signed; for 2^63, 0 - value wraps to the most
            // negative int64. -0 and anything below -2^63 become floating, -0 as -0.0.
            if (value != 0 && value <= (std::uint64_t{1} << 63)) {
                return {Number::Kind::signed_int, 0, static_cast<std::int64_t>(0 - value)};
            }
            return {Number::Kind::floating, 0, 0, -static_cast<double>(value)};
        }
    }
    // An integer too large for uint64, such as 18446744073709551616, fails from_chars above and is
    // read here as a double.
    double value = 0;
    auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    // Beyond the double range a number that is too large fails as a syntax error, while one that
    // is too small becomes zero with the number's sign.
    if (res.ec == std::errc::result_out_of_range) {
        if (too_large(text)) {
            fail_here("number out of range", ErrorKind::syntax);
        }
        value = negative ? -0.0 : 0.0;
    }
    return {Number::Kind::floating, 0, 0, value};
}

std::uint16_t TextCursor::hex4() {
    // With fewer than four bytes left the cursor moves to the end and the failure is reported as
    // EOF.
    if (s_.size() - i_ < 4) {
        i_ = s_.size();
        fail_here("EOF while parsing a string", ErrorKind::syntax);
    }
    std::uint16_t value = 0;
    auto res = std::from_chars(s_.data() + i_, s_.data() + i_ + 4, value, 16);
    i_ += 4;
    // from_chars stops at the first non-hex byte, so ptr must land after all four digits for the
    // escape to count.
    if (res.ec != std::errc{} || res.ptr != s_.data() + i_) {
        fail_here("invalid escape", ErrorKind::syntax);
    }
    return value;
}

// After the backslash. Without `out` the escape is only checked for form.
void TextCursor::escape(std::string* out) {
    const unsigned char c = next_or_eof("EOF while parsing a string");
    char plain = 0;
    switch (c) {
        case '"':
        case '\\':
        case '/':
            plain = static_cast<char>(c);
            break;
        case 'b':
            plain = '\b';
            break;
        case 'f':
            plain = '\f';
            break;
        case 'n':
            plain = '\n';
            break;
        case 'r':
            plain = '\r';
            break;
        case 't':
            plain = '\t';
            break;
        case 'u': {
            const std::uint16_t lead = hex4();
            // When only the form is checked, four hex digits are enough; surrogate pairing is not
            // checked.
            if (out == nullptr) {
                return;
            }
            if (lead >= 0xDC00 && lead <= 0xDFFF) {
                fail_here("lone leading surrogate in hex escape", ErrorKind::syntax);
            }
            if (lead < 0xD800 || lead > 0xDBFF) {
                append_utf8(*out, lead);
                return;
            }
            // The view holds two characters, so the next two bytes must be a backslash and a u.
            for (char expected : std::string_view("\\u")) {
                if (next_or_eof("EOF while parsing a string") != static_cast<unsigned char>(expected)) {
                    fail_here("unexpected end of hex escape", ErrorKind::syntax);
                }
            }
            const std::uint16_t trail = hex4();
            if (trail < 0xDC00 || trail > 0xDFFF) {
                fail_here("lone leading surrogate in hex escape", ErrorKind::syntax);
            }
            append_utf8(*out, 0x10000 + ((static_cast<std::uint32_t>(lead) - 0xD800) << 10) + (trail - 0xDC00u));
            return;
        }
        default:
            fail_here("invalid escape", ErrorKind::syntax);
    }
    if (out != nullptr) {
        out->push_back(plain);
    }
}

// After the opening quote; the result is checked to be UTF-8.
std::string TextCursor::string_body() {
    std::string out;
    std::size_t start = i_;
    for (;;) {
        // Runs of plain bytes are appended in one step; bytes from 0x80 up are copied here without
        // any check.
        while (i_ < s_.size() && s_[i_] != '"' && s_[i_] != '\\' && static_cast<unsigned char>(s_[i_]) >= 0x20) {
            ++i_;
        }
        if (i_ == s_.size()) {
            fail_here("EOF while parsing a string", ErrorKind::syntax);
        }
        out.append(s_.substr(start, i_ - start));
        const char c = s_[i_++];
        if (c == '"') {
            // The UTF-8 check covers the whole decoded text once, at the closing quote, and a
            // failure is placed after that quote.
            if (!text::is_valid_utf8(out)) {
                fail_here("invalid unicode code point", ErrorKind::syntax);
            }
            return out;
        }
        if (c != '\\') {
            fail_here("control character (\\u0000-\\u001F) found while parsing a string", ErrorKind::syntax);
        }
        escape(&out);
        start = i_;
    }
}

// Scans the same way as string_body but builds nothing and checks neither UTF-8 nor surrogate
// pairs.
void TextCursor::skip_string_body() {
    for (;;) {
        while (i_ < s_.size() && s_[i_] != '"' && s_[i_] != '\\' && static_cast<unsigned char>(s_[i_]) >= 0x20) {
            ++i_;
        }
        if (i_ == s_.size()) {
            fail_here("EOF while parsing a string", ErrorKind::syntax);
        }
        const char c = s_[i_++];
        if (c == '"') {
            return;
        }
        if (c != '\\') {
            fail_here("control character (\\u0000-\\u001F) found while parsing a string", ErrorKind::syntax);
        }
        escape(nullptr);
    }
}

std::string TextCursor::read_string(std::string_view expected) {
    auto b = peek_ws();
    if (!b) {
        fail_peek("EOF while parsing a value");
    }
    if (*b != '"') {
        // invalid_type_here always throws, naming the value found in place of a string.
        invalid_type_here(expected);
    }
    eat();
    return string_body();
}

bool TextCursor::read_bool(std::string_view expected) {
    auto b = peek_ws();
    if (!b) {
        fail_peek("EOF while parsing a value");
    }
    if (*b == 't') {
        eat();
        ident("rue");
        return true;
    }
    if (*b == 'f') {
        eat();
        ident("alse");
        return false;
    }
    invalid_type_here(expected);
}

// Accepts a non-negative integer up to max. With max 255, 256 and -1 fail as invalid values, while
// 1.0 and -0 fail as invalid types because -0 is read as floating.
std::uint64_t TextCursor::read_unsigned(std::uint64_t max, std::string_view expected) {
    auto b = peek_ws();
    if (!b) {
        fail_peek("EOF while parsing a value");
    }
    if (*b != '-' && !is_digit(*b)) {
        invalid_type_here(expected);
    }
    const Number n = number();
    if (n.kind == Number::Kind::floating) {
        fail_here(invalid_type(n.found(), expected), ErrorKind::data);
    }
    if (n.kind == Number::Kind::signed_int || n.u > max) {
        fail_here(invalid_value(n.found(), expected), ErrorKind::data);
    }
    return n.u;
}

void TextCursor::invalid_type_here(std::string_view expected) {
    // A scalar is consumed so the failure lands after it; a container is reported at its bracket
    // without being read, and the end of the text or any other byte fails as expected value.
    const unsigned char b = i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : 0;
    std::string found;
    if (b == 'n') {
        eat();
        ident("ull");
        found = found_null;
    } else if (b == 't' || b == 'f') {
        eat();
        ident(b == 't' ? "rue" : "alse");
        found = found_bool(b == 't');
    } else if (b == '-' || is_digit(b)) {
        found = number().found();
    } else if (b == '"') {
        eat();
        found = found_string(string_body());
    } else if (b == '[') {
        found = found_sequence;
    } else if (b == '{') {
        found = found_map;
    } else {
        fail_peek("expected value");
    }
    fail_here(invalid_type(found, expected), ErrorKind::data);
}

// Consumes null only when 'n' is next; an 'n' that does not begin null throws rather than
// returning false.
bool TextCursor::take_null() {
    auto b = peek_ws();
    if (!b || *b != 'n') {
        return false;
    }
    eat();
    ident("ull");
    return true;
}

void TextCursor::skip_any() {
    // With skipped_depth_counts on, skipping recurses through any and counts depth against
    // max_depth; otherwise skip_uncounted checks no depth.
    if (rules_.skipped_depth_counts) {
        any(nullptr);
    } else {
        skip_uncounted();
    }
}

// Open containers are kept on a heap stack rather than by recursion, so
// nesting of any depth costs no call stack.
void TextCursor::skip_uncounted() {
    struct Open {
        bool object;
        bool first;
    };
    std::vector<Open> open;
    std::string key;
    for (;;) {
        auto b = peek_ws();
        if (!b) {
            fail_peek("EOF while parsing a value");
        }
        if (*b == '[' || *b == '{') {
            eat();
            open.push_back({*b == '{', true});
        } else {
            any(nullptr);
        }
        // Climbs out of finished containers: the top one is asked for its next entry, and for a
        // member its key, which is discarded, and colon are read before the outer loop skips the
        // value. A finished container has its closing byte consumed and is popped; an empty stack
        // ends the skip.
        for (;;) {
            if (open.empty()) {
                return;
            }
            Open& top = open.back();
            if (top.object ? next_member(top.first, key) : next_element(top.first)) {
                if (top.object) {
                    member_colon();
                }
                break;
            }
            eat();
            open.pop_back();
        }
    }
}

nlohmann::json TextCursor::read_any() {
    nlohmann::json out;
    any(&out);
    return out;
}

void TextCursor::any(nlohmann::json* out) {
    auto b = peek_ws();
    if (!b) {
        fail_peek("EOF while parsing a value");
    }
    switch (*b) {
        case 'n':
            eat();
            ident("ull");
            if (out != nullptr) {
                *out = nullptr;
            }
            return;
        case 't':
        case 'f':
            eat();
            ident(*b == 't' ? "rue" : "alse");
            if (out != nullptr) {
                *out = *b == 't';
            }
            return;
        case '"':
            eat();
            if (out != nullptr) {
                *out = string_body();
            } else {
                skip_string_body();
            }
            return;
        case '[':
        case '{':
            any_container(out);
            return;
        default:
            break;
    }
    if (*b != '-' && !is_digit(*b)) {
        fail_peek("expected value");
    }
    // A skipped number is only scanned for form, so an out-of-range number such as 1e400 passes
    // when skipped but fails when kept.
    if (out == nullptr) {
        if (*b == '-') {
            eat();
        }
        scan_number_syntax();
        return;
    }
    const Number n = number();
    if (n.kind == Number::Kind::unsigned_int) {
        *out = n.u;
    } else if (n.kind == Number::Kind::signed_int) {
        *out = n.i;
    } else {
        *out = n.f;
    }
}

// Members and elements of a kept container are named in failures; those of a
// skipped one only by the member that holds it.
void TextCursor::any_container(nlohmann::json* out) {
    const bool object = s_[i_] == '{';
    enter();
    bool first = true;
    if (object) {
        if (out != nullptr) {
            *out = nlohmann::json::object();
        }
        std::string key;
        while (next_member(first, key)) {
            member_colon();
            if (out == nullptr) {
                any(nullptr);
                continue;
            }
            // The key is on path_ only while its value is read, so failures inside that value name
            // it.
            push_key(key);
            nlohmann::json value;
            any(&value);
            // After pop the value is stored under its key; a repeated key replaces the earlier
            // value, so the last one wins.
            pop();
            (*out)[key] = std::move(value);
        }
        close_object();
    } else {
        if (out != nullptr) {
            *out = nlohmann::json::array();
        }
        for (std::size_t index = 0; next_element(first); ++index) {
            if (out == nullptr) {
                any(nullptr);
                continue;
            }
            push_index(index);
            nlohmann::json value;
            any(&value);
            pop();
            out->push_back(std::move(value));
        }
        // next_element has returned false, so ']' is next and end_array consumes it.
        end_array();
    }
    leave();
}

}  // namespace tolvane::json::detail
