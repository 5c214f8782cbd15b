#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "src/json/read_error.hpp"

namespace tolvane::json::detail {

// Thrown inside the reader and turned into a ReadError at its entry points.
struct Failure {
    std::string message;
    ErrorKind kind;
};

[[noreturn]] void fail_data(std::string message);

// "What was found" in the messages below.
std::string found_string(std::string_view text);
std::string found_unsigned(std::uint64_t value);
std::string found_signed(std::int64_t value);
std::string found_float(double value);
std::string found_bool(bool value);
inline constexpr std::string_view found_null = "null";
inline constexpr std::string_view found_sequence = "sequence";
inline constexpr std::string_view found_map = "map";

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string unknown_variant(std::string_view word, std::span<const std::string_view> words);

// "struct Name" / "struct Name with N elements" (or "struct variant ...").
std::string record_text(std::string_view name, bool variant);
std::string record_array_text(std::string_view name, bool variant, std::size_t fields);

inline constexpr std::string_view fewer_elements = "fewer elements in array";

}  // namespace tolvane::json::detail
