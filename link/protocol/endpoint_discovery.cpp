/*
 * Encodes and decodes an endpoint advertisement as text: a magic first line followed by one
 * key=value line per field. Encoding returns an empty vector for any advertisement whose values
 * hold line breaks or whose capabilities hold commas, since those would change how the text
 * splits, and it rebuilds display_name from prefix, agent id and endpoint id. Decoding gathers
 * trimmed keys and values into a map, requires nine keys, checks the endpoint id and parses
 * numbers with a strtoul-like routine that accepts a sign and ignores trailing text. A received
 * display_name is never read; it is rebuilt the same way as on encode.
 */
#include "link/protocol/endpoint_discovery.hpp"

#include <limits>
#include <map>
#include <string_view>

namespace corvex {

namespace {

using KeyMap = std::map<std::string, std::string, std::less<>>;

// Only these must be present; display_name_prefix, capabilities, started_at_ms and
// discovery_period_ms are optional, and display_name is not read at all.
constexpr std::string_view kRequiredKeys[] = {
    "endpoint_id", "agent_id",      "agent_type",       "role",     "node_name",
    "tcp_listen_port", "udp_bind_port", "protocol_version", "sequence",
};

// The same six characters that isspace accepts in the C locale, tested directly with no locale
// lookup.
bool is_c_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string trim_copy(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && is_c_space(text[begin])) ++begin;
    while (end > begin && is_c_space(text[end - 1])) --end;
    // Whitespace is removed from both ends only; inner spaces stay, so " a b " becomes "a b".
    return std::string(text.substr(begin, end - begin));
}

bool require_field(const KeyMap& fields, std::string_view key, std::string* error) {
    if (fields.find(key) != fields.end()) return true;
    if (error != nullptr) *error = "missing field: " + std::string(key);
    return false;
}

// Base-10 unsigned conversion as the C library does it: optional sign, then
// digits up to the first non-digit; a minus sign negates modulo 2^64.
bool parse_unsigned(const std::string& text, uint64_t max, uint64_t* out) {
    if (out == nullptr) return false;
    const std::string s = trim_copy(text);
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    const size_t first_digit = i;
    uint64_t value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        const auto digit = static_cast<uint64_t>(s[i] - '0');
        // The check comes before the multiply: value * 10 + digit stays within 2^64 - 1 only when
        // value is at most (max - digit) / 10, so "18446744073709551616" fails on its last digit.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
        value = value * 10 + digit;
    }
    // Text with no digits, such as "", "+" or "abc", fails; anything after the digits is ignored,
    // so "80x" parses as 80.
    if (i == first_digit) return false;
    // Negation wraps modulo 2^64, so "-1" becomes 18446744073709551615, which fails the u16 and
    // u32 limits but passes parse_u64; "-0" gives 0.
    if (negative) value = 0 - value;
    if (value > max) return false;
    *out = value;
    return true;
}

bool parse_u16(const std::string& text, uint16_t* out) {
    uint64_t v = 0;
    if (out == nullptr || !parse_unsigned(text, std::numeric_limits<uint16_t>::max(), &v)) return false;
    *out = static_cast<uint16_t>(v);
    return true;
}

bool parse_u32(const std::string& text, uint32_t* out) {
    uint64_t v = 0;
    if (out == nullptr || !parse_unsigned(text, std::numeric_limits<uint32_t>::max(), &v)) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

bool parse_u64(const std::string& text, uint64_t* out) {
    return parse_unsigned(text, std::numeric_limits<uint64_t>::max(), out);
}

// The message is stored only when error is non-null, and the constant false lets callers return
// the call directly.
bool fail(std::string* error, const char* text) {
    if (error != nullptr) *error = text;
    return false;
}

std::string_view without_trailing_cr(std::string_view line) {
    // Only a single CR before the removed LF is stripped, so CRLF text reads like LF text.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

bool has_line_break(const std::string& value) { return value.find_first_of("\r\n") != std::string::npos; }

// Values that the reader would split, trim into another line or key.
bool writable(const EndpointAdvertisement& a) {
    // display_name is not checked because the encoder replaces it; the prefix and endpoint id it
    // is built from are checked here, and agent_id is numeric.
    for (const std::string* v : {&a.endpoint_id, &a.display_name_prefix, &a.agent_type, &a.role, &a.node_name,
                                 &a.protocol_version}) {
        if (has_line_break(*v)) return false;
    }
    for (const auto& capability : a.capabilities) {
        // Commas separate capabilities on the wire, so one inside a capability would split it in
        // two on decode.
        if (has_line_break(capability) || capability.find(',') != std::string::npos) return false;
    }
    return true;
}

std::string join_capabilities(const std::vector<std::string>& capabilities) {
    std::string joined;
    for (size_t i = 0; i < capabilities.size(); ++i) {
        // {"a", "b"} becomes "a,b" and an empty list becomes an empty value.
        if (i != 0) joined += ',';
        joined += capabilities[i];
    }
    return joined;
}

std::vector<std::string> split_capabilities(const std::string& value) {
    std::vector<std::string> out;
    size_t start = 0;
    // The <= bound lets the piece after the last comma be visited, and blank pieces are dropped,
    // so " a, ,b," decodes as {"a", "b"} and an empty value as an empty list.
    while (start <= value.size()) {
        size_t comma = value.find(',', start);
        if (comma == std::string::npos) comma = value.size();
        std::string piece = trim_copy(std::string_view(value).substr(start, comma - start));
        if (!piece.empty()) out.push_back(std::move(piece));
        start = comma + 1;
    }
    return out;
}

}  // namespace

std::string make_endpoint_display_name(const std::string& prefix, uint32_t agent_id, const std::string& endpoint_id) {
    // An empty prefix falls back to DEFAULT_DISPLAY_NAME_PREFIX; prefix "p", agent 7 and id
    // "ab123" give "p7_ab123".
    return (prefix.empty() ? std::string(DEFAULT_DISPLAY_NAME_PREFIX) : prefix) + std::to_string(agent_id) + "_" +
           endpoint_id;
}

bool validate_endpoint_id(const std::string& endpoint_id) {
    // Exactly five characters, each an ASCII digit or lowercase letter, so "AB123" and "ab12" both
    // fail.
    if (endpoint_id.size() != 5) return false;
    for (char c : endpoint_id) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
    }
    return true;
}

std::vector<uint8_t> encode_endpoint_advertisement(const EndpointAdvertisement& advertisement) {
    // Refusal yields an empty vector; no partial text is produced.
    if (!writable(advertisement)) return {};
    // Working on a copy leaves the caller's record untouched while the prefix is defaulted and any
    // display_name the caller set is overwritten.
    EndpointAdvertisement a = advertisement;
    if (a.display_name_prefix.empty()) a.display_name_prefix = DEFAULT_DISPLAY_NAME_PREFIX;
    a.display_name = make_endpoint_display_name(a.display_name_prefix, a.agent_id, a.endpoint_id);

    // Every line, the last included, ends in '\n'.
    std::string text = std::string(ENDPOINT_DISCOVERY_MAGIC) + "\n";
    const auto line = [&text](const char* key, const std::string& value) {
        text += key;
        text += '=';
        text += value;
        text += '\n';
    };
    line("endpoint_id", a.endpoint_id);
    line("display_name", a.display_name);
    line("display_name_prefix", a.display_name_prefix);
    line("agent_type", a.agent_type);
    line("agent_id", std::to_string(a.agent_id));
    line("role", a.role);
    line("node_name", a.node_name);
    line("tcp_listen_port", std::to_string(a.tcp_listen_port));
    line("udp_bind_port", std::to_string(a.udp_bind_port));
    line("protocol_version", a.protocol_version);
    line("capabilities", join_capabilities(a.capabilities));
    line("started_at_ms", std::to_string(a.started_at_ms));
    line("sequence", std::to_string(a.sequence));
    line("discovery_period_ms", std::to_string(a.discovery_period_ms));
    return {text.begin(), text.end()};
}

bool decode_endpoint_advertisement(const std::vector<uint8_t>& payload, EndpointAdvertisement* out,
                                   std::string* error) {
    return decode_endpoint_advertisement_text(std::string(payload.begin(), payload.end()), out, error);
}

bool decode_endpoint_advertisement_text(const std::string& text, EndpointAdvertisement* out, std::string* error) {
    if (out == nullptr) return fail(error, "output is null");
    if (text.empty()) return fail(error, "empty payload");
    const std::string_view all(text);
    size_t line_end = all.find('\n');
    // With a trailing CR removed, the first line must equal the magic exactly; text with no
    // newline is treated as that first line alone.
    if (without_trailing_cr(all.substr(0, line_end)) != ENDPOINT_DISCOVERY_MAGIC) return fail(error, "invalid magic");

    KeyMap fields;
    // The loop runs while the previous line ended in '\n'; the empty piece after a final '\n' is
    // read and then skipped.
    while (line_end != std::string_view::npos) {
        const size_t start = line_end + 1;
        line_end = all.find('\n', start);
        const std::string_view line =
            without_trailing_cr(all.substr(start, line_end == std::string_view::npos ? std::string_view::npos
                                                                                      : line_end - start));
        const size_t eq = line.find('=');
        // Lines that are empty, have no '=' or begin with '=' are skipped silently.
        if (line.empty() || eq == std::string_view::npos || eq == 0) continue;
        // The split is at the first '=', so later ones stay in the value; a repeated key
        // overwrites the earlier one, so the last occurrence wins.
        fields[trim_copy(line.substr(0, eq))] = trim_copy(line.substr(eq + 1));
    }
    for (std::string_view key : kRequiredKeys) {
        // The first missing key, in kRequiredKeys order, is the one named in the error.
        if (!require_field(fields, key, error)) return false;
    }

    EndpointAdvertisement a;
    a.endpoint_id = fields.find("endpoint_id")->second;
    if (!validate_endpoint_id(a.endpoint_id)) return fail(error, "invalid endpoint_id");
    const auto prefix = fields.find("display_name_prefix");
    // A prefix present but empty is kept as empty, and the display name then falls back to the
    // default prefix.
    a.display_name_prefix = prefix != fields.end() ? prefix->second : DEFAULT_DISPLAY_NAME_PREFIX;
    a.agent_type = fields.find("agent_type")->second;
    a.role = fields.find("role")->second;
    a.node_name = fields.find("node_name")->second;
    a.protocol_version = fields.find("protocol_version")->second;
    if (const auto caps = fields.find("capabilities"); caps != fields.end()) {
        a.capabilities = split_capabilities(caps->second);
    }
    // Evaluation stops at the first field that fails, and all four share one error message; values
    // with trailing text still pass.
    if (!parse_u32(fields.find("agent_id")->second, &a.agent_id) ||
        !parse_u16(fields.find("tcp_listen_port")->second, &a.tcp_listen_port) ||
        !parse_u16(fields.find("udp_bind_port")->second, &a.udp_bind_port) ||
        !parse_u64(fields.find("sequence")->second, &a.sequence)) {
        return fail(error, "invalid numeric field");
    }
    // When absent, the field keeps EndpointAdvertisement's default; when present, it must parse.
    if (const auto started = fields.find("started_at_ms");
        started != fields.end() && !parse_u64(started->second, &a.started_at_ms)) {
        return fail(error, "invalid started_at_ms");
    }
    if (const auto period = fields.find("discovery_period_ms");
        period != fields.end() && !parse_u32(period->second, &a.discovery_period_ms)) {
        return fail(error, "invalid discovery_period_ms");
    }
    a.display_name = make_endpoint_display_name(a.display_name_prefix, a.agent_id, a.endpoint_id);
    *out = std::move(a);
    return true;
}

}  // namespace corvex
