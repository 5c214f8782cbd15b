#pragma once
// Taking a page command's data arguments from its payload, with the texts the
// page sees when one cannot be taken.
#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "binding/result.hpp"
#include "src/json/typed_reader.hpp"
#include "webshell/core/invocation.hpp"

namespace app_lib::desktop {

// A data argument of type T under `key` of the payload object; a
// std::optional<T> one may be left out.
template <typename T>
struct Arg {
    std::string_view key;
};

template <typename T>
inline constexpr bool is_optional_arg = false;
template <typename T>
inline constexpr bool is_optional_arg<std::optional<T>> = true;

inline std::string invalid_args_text(std::string_view command, std::string_view key,
                                     std::string_view message) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, message);
}

template <typename T>
tolvane::Result<T, tolvane::json::ReadError> read_arg_value(const nlohmann::json& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        return tolvane::json::detail::guarded(
            [&] { return tolvane::json::detail::value_string(value, "a string"); });
    } else if constexpr (requires { T::from_value(value); }) {
        return T::from_value(value);
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        return tolvane::json::detail::guarded(
            [&] { return tolvane::json::detail::value_unsigned(value, UINT64_MAX, "u64"); });
    } else {
        return tolvane::json::read_value<T>(value);
    }
}

template <typename T>
tolvane::Result<T, std::string> take_required_arg(std::string_view command, std::string_view key,
                                                  const webshell::Payload& payload) {
    const auto* json = std::get_if<nlohmann::json>(&payload);
    if (!json) {
        return tolvane::err(invalid_args_text(
            command, key,
            fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                        command, key)));
    }
    const auto found = json->is_object() ? json->find(key) : json->end();
    if (found == json->end()) {
        return tolvane::err(
            invalid_args_text(command, key, fmt::format("command {} missing required key {}", command, key)));
    }
    auto value = read_arg_value<T>(*found);
    if (!value) return tolvane::err(invalid_args_text(command, key, value.error().message));
    return std::move(value).value();
}

// An optional argument is absent when its key is missing or null, and in a
// bytes payload, which has no keys.
template <typename T>
tolvane::Result<T, std::string> take_arg(std::string_view command, std::string_view key,
                                         const webshell::Payload& payload) {
    if constexpr (is_optional_arg<T>) {
        const auto* json = std::get_if<nlohmann::json>(&payload);
        if (!json || !json->is_object() || !json->contains(key) || json->at(key).is_null()) {
            return T();
        }
        auto value = take_required_arg<typename T::value_type>(command, key, payload);
        if (!value) return tolvane::err(std::move(value.error()));
        return T(std::move(value).value());
    } else {
        return take_required_arg<T>(command, key, payload);
    }
}

// Takes the arguments in order; the first that cannot be taken is the error.
template <typename... A>
tolvane::Result<std::tuple<A...>, std::string> take_args(std::string_view command,
                                                         const webshell::Payload& payload,
                                                         const Arg<A>&... args) {
    std::optional<std::string> failure;
    auto take = [&]<typename T>(const Arg<T>& arg) -> T {
        if (failure) return T{};
        auto value = take_arg<T>(command, arg.key, payload);
        if (!value) {
            failure = std::move(value.error());
            return T{};
        }
        return std::move(value).value();
    };
    // Braced initialisation runs left to right.
    std::tuple<A...> values{take(args)...};
    (void)take;  // unused when the command takes no data argument
    if (failure) return tolvane::err(std::move(*failure));
    return values;
}

}  // namespace app_lib::desktop
