#pragma once
#include <utility>
#include <variant>

namespace tolvane {

// Wrapper that marks a value as the error alternative of a Result.
template <typename E>
struct Err {
    E error;
};
template <typename E>
Err<std::decay_t<E>> err(E&& e) {
    return {std::forward<E>(e)};
}

// A value or an error (g++ 12 has no std::expected).
template <typename T, typename E>
class Result {
public:
    Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
    template <typename U>
    Result(Err<U> e) : data_(std::in_place_index<1>, E(std::move(e.error))) {}

    bool ok() const { return data_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(data_); }
    const T& value() const& { return std::get<0>(data_); }
    T&& value() && { return std::get<0>(std::move(data_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    E& error() & { return std::get<1>(data_); }
    const E& error() const& { return std::get<1>(data_); }

private:
    std::variant<T, E> data_;
};

// Success without a value.
struct Unit {};

template <typename E>
using Status = Result<Unit, E>;

}  // namespace tolvane
