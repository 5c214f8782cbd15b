/*
 * Builds the text of data errors: a description of what was found is composed into invalid type,
 * invalid value, missing or duplicate field, length and unknown variant messages, and fail_data
 * throws such a message as a data Failure. Floating point numbers are printed without an exponent
 * and always with a decimal point, from the shortest digits that read back to the same double.
 */
#include "src/json/messages.hpp"

#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tolvane::json::detail {

void fail_data(std::string message) {
    throw Failure{std::move(message), ErrorKind::data};
}

std::string found_string(std::string_view text) {
    // Quoted and escaped through nlohmann's dump with replacement, so text with invalid UTF-8 is
    // still described rather than throwing.
    return "string " + nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string found_unsigned(std::uint64_t value) {
    return fmt::format("integer `{}`", value);
}

std::string found_signed(std::int64_t value) {
    return fmt::format("integer `{}`", value);
}

namespace {

// Shortest round-trip digits written out without an exponent, always with a
// decimal point: 5175.0, 0.0001, 100000000000000000000.0.
std::string positional(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    char buf[64];
    // Scientific form yields the shortest round-trip digits and a power of ten: 5175.0 gives
    // 5.175e+03, so digits 5175 and exponent 3.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    std::string sign;
    if (!sci.empty() && sci.front() == '-') {
        sign = "-";
        sci.remove_prefix(1);
    }
    auto e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e)) {
        if (c != '.') {
            digits.push_back(c);
        }
    }
    int exponent = 0;
    auto exp_text = sci.substr(e + 1);
    // from_chars takes no plus sign, so it is removed first.
    if (!exp_text.empty() && exp_text.front() == '+') {
        exp_text.remove_prefix(1);
    }
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    // point counts the digits before the decimal point: for 5175.0 it is 4, equal to count, so
    // nothing is padded and .0 is added; 0.0001 gives 1e-04 and point -3, hence "0." and three
    // zeros before 1; 1.5 gives point 1 below count 2, hence 1.5.
    const int point = exponent + 1;
    const int count = static_cast<int>(digits.size());
    if (point >= count) {
        return sign + digits + std::string(static_cast<std::size_t>(point - count), '0') + ".0";
    }
    if (point <= 0) {
        return sign + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    }
    return sign + digits.substr(0, static_cast<std::size_t>(point)) + "." +
           digits.substr(static_cast<std::size_t>(point));
}

}  // namespace

std::string found_float(double value) {
    return "floating point `" + positional(value) + "`";
}

std::string found_bool(bool value) {
    return value ? "boolean `true`" : "boolean `false`";
}

std::string invalid_type(std::string_view found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string missing_field(std::string_view key) {
    return fmt::format("missing field `{}`", key);
}

std::string duplicate_field(std::string_view key) {
    return fmt::format("duplicate field `{}`", key);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string unknown_variant(std::string_view word, std::span<const std::string_view> words) {
    std::string text = fmt::format("unknown variant `{}`, expected one of ", word);
    for (std::size_t i = 0; i < words.size(); ++i) {
        // Words are backquoted and joined by commas; an empty list leaves the text ending in "one
        // of ".
        text += fmt::format("{}`{}`", i == 0 ? "" : ", ", words[i]);
    }
    return text;
}

std::string record_text(std::string_view name, bool variant) {
    return fmt::format("{} {}", variant ? "struct variant" : "struct", name);
}

std::string record_array_text(std::string_view name, bool variant, std::size_t fields) {
    // Singular only for exactly one field: "1 element" but "0 elements".
    return fmt::format("{} with {} element{}", record_text(name, variant), fields, fields == 1 ? "" : "s");
}

}  // namespace tolvane::json::detail
