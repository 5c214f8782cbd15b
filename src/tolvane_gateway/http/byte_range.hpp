#pragma once
#include <cstdint>
#include <string_view>
#include <variant>

namespace app_lib::tolvane_gateway::http {

struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;  // inclusive
};
struct SeveralRanges {};
struct BadRange {};  // unparseable or unsatisfiable

// Reads a `Range` header value ("bytes=...") against a file of `size` bytes.
std::variant<ByteRange, SeveralRanges, BadRange> parse_byte_range(std::string_view value, std::uint64_t size);

}  // namespace app_lib::tolvane_gateway::http
