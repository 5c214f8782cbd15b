#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tolvane::json::detail {

// Reading from an already parsed value: failures are data failures without
// location or position.
std::string found_value(const nlohmann::json& value);
std::string value_string(const nlohmann::json& value, std::string_view expected);
bool value_bool(const nlohmann::json& value, std::string_view expected);
std::uint64_t value_unsigned(const nlohmann::json& value, std::uint64_t max, std::string_view expected);
// Any number, converted to the nearest f32, which must be finite.
float value_f32(const nlohmann::json& value);

}  // namespace tolvane::json::detail
