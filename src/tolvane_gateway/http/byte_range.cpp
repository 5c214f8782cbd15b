/*
 * Parses a Range header value against a file size into one inclusive byte range, marking a list of
 * ranges separately and rejecting malformed or unsatisfiable specs.
 */
#include "src/tolvane_gateway/http/byte_range.hpp"

#include <charconv>
#include <optional>

namespace app_lib::tolvane_gateway::http {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Only a full run of decimal digits is accepted: a sign, trailing text, or a value past 64 bits
// gives nullopt.
std::optional<std::uint64_t> number(std::string_view s) {
    std::uint64_t v = 0;
    if (s.empty()) return std::nullopt;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

std::variant<ByteRange, SeveralRanges, BadRange> parse_byte_range(std::string_view value, std::uint64_t size) {
    value = trim(value);
    constexpr std::string_view kUnit = "bytes=";
    if (value.substr(0, kUnit.size()) != kUnit) return BadRange{};
    value.remove_prefix(kUnit.size());
    // Any comma means a list, checked before the spec is parsed, so "bytes=0-1,x" counts as
    // several rather than bad.
    if (value.find(',') != std::string_view::npos) return SeveralRanges{};

    const std::string_view spec = trim(value);
    const std::size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return BadRange{};
    const std::string_view first_text = trim(spec.substr(0, dash));
    const std::string_view last_text = trim(spec.substr(dash + 1));

    if (first_text.empty()) {  // suffix: the last N bytes
        const auto n = number(last_text);
        if (!n || *n == 0 || size == 0) return BadRange{};
        // For size 100, "bytes=-30" gives 70..99, and "bytes=-500" is clamped to 0..99.
        return ByteRange{*n >= size ? 0 : size - *n, size - 1};
    }
    const auto first = number(first_text);
    if (!first || *first >= size) return BadRange{};
    if (last_text.empty()) return ByteRange{*first, size - 1};
    const auto last = number(last_text);
    if (!last || *last < *first) return BadRange{};
    // For size 100, "bytes=10-500" is clamped to 10..99, while a first byte at or past the size
    // was already refused above.
    return ByteRange{*first, *last >= size ? size - 1 : *last};
}

}  // namespace app_lib::tolvane_gateway::http
