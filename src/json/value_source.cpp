/*
 * Reads typed scalars from an already parsed nlohmann value and fails through fail_data. The
 * invalid_type or invalid_value message it gives is built from found_value's description of what
 * was there.
 */
#include "src/json/value_source.hpp"

#include <cmath>

#include "src/json/messages.hpp"

namespace tolvane::json::detail {

// The description follows the stored type; null and any type not listed fall through to
// found_null.
std::string found_value(const nlohmann::json& value) {
    using T = nlohmann::json::value_t;
    switch (value.type()) {
        case T::boolean:
            return found_bool(value.get<bool>());
        case T::number_unsigned:
            return found_unsigned(value.get<std::uint64_t>());
        case T::number_integer:
            return found_signed(value.get<std::int64_t>());
        case T::number_float:
            return found_float(value.get<double>());
        case T::string:
            return found_string(value.get_ref<const std::string&>());
        case T::array:
            return std::string(found_sequence);
        case T::object:
            return std::string(found_map);
        default:
            return std::string(found_null);
    }
}

std::string value_string(const nlohmann::json& value, std::string_view expected) {
    if (!value.is_string()) {
        fail_data(invalid_type(found_value(value), expected));
    }
    return value.get<std::string>();
}

bool value_bool(const nlohmann::json& value, std::string_view expected) {
    if (!value.is_boolean()) {
        fail_data(invalid_type(found_value(value), expected));
    }
    return value.get<bool>();
}

// A non-negative signed integer counts as unsigned, so 70000 against a max of 65535 is an invalid
// value. A negative integer such as -1 is also an invalid value, while floats and non-numbers are
// invalid types.
std::uint64_t value_unsigned(const nlohmann::json& value, std::uint64_t max, std::string_view expected) {
    if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
        const auto n = value.get<std::uint64_t>();
        if (n > max) {
            fail_data(invalid_value(found_value(value), expected));
        }
        return n;
    }
    if (value.is_number_integer()) {
        fail_data(invalid_value(found_value(value), expected));
    }
    fail_data(invalid_type(found_value(value), expected));
}

float value_f32(const nlohmann::json& value) {
    if (!value.is_number()) {
        fail_data(invalid_type(found_value(value), "f32"));
    }
    // Finiteness is checked after narrowing to float, so the check applies to the f32 result
    // rather than to the parsed double.
    const auto f = static_cast<float>(value.get<double>());
    if (!std::isfinite(f)) {
        fail_data(invalid_value(found_value(value), "a finite f32"));
    }
    return f;
}

}  // namespace tolvane::json::detail
