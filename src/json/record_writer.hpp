#pragma once
// Writes records described by Record<T> (src/json/record.hpp) as JSON values
// whose members follow the declaration order; absent optional values are null
// and no key is ever left out.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/json/record.hpp"

namespace tolvane::json {

template <typename R>
    requires requires { Record<R>::fields; }
nlohmann::ordered_json write_record(const R& record);

namespace detail {

inline nlohmann::ordered_json write_member(const std::string& v) { return v; }
inline nlohmann::ordered_json write_member(bool v) { return v; }
inline nlohmann::ordered_json write_member(std::uint32_t v) { return v; }
inline nlohmann::ordered_json write_member(std::uint64_t v) { return v; }
// A free-form value keeps its objects' members in ascending key order.
inline nlohmann::ordered_json write_member(const nlohmann::json& v) { return nlohmann::ordered_json(v); }
template <typename R>
    requires requires { Record<R>::fields; }
nlohmann::ordered_json write_member(const R& v) {
    return write_record(v);
}
template <typename T>
nlohmann::ordered_json write_member(const std::optional<T>& v) {
    return v ? write_member(*v) : nlohmann::ordered_json(nullptr);
}
template <typename T>
nlohmann::ordered_json write_member(const std::shared_ptr<const T>& v) {
    return v ? write_member(*v) : nlohmann::ordered_json(nullptr);
}
template <typename T>
nlohmann::ordered_json write_member(const std::vector<T>& v) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& element : v) {
        out.push_back(write_member(element));
    }
    return out;
}

}  // namespace detail

template <typename R>
    requires requires { Record<R>::fields; }
nlohmann::ordered_json write_record(const R& record) {
    auto out = nlohmann::ordered_json::object();
    std::apply([&](const auto&... fs) { ((out[std::string(fs.name)] = detail::write_member(record.*(fs.member))), ...); },
               Record<R>::fields);
    return out;
}

// A record, a list or an optional value, as write_record writes members.
template <typename T>
nlohmann::ordered_json write_json(const T& value) {
    return detail::write_member(value);
}

// No whitespace anywhere; only the quote, the backslash and control
// characters are escaped. Invalid UTF-8 (never produced by the reader) is
// replaced rather than thrown on.
inline std::string compact_text(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Two blanks per level, "key": value, no line feed at the end.
template <typename J>
std::string pretty_text(const J& value) {
    return value.dump(2, ' ', false, J::error_handler_t::replace);
}

}  // namespace tolvane::json
