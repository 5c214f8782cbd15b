#pragma once
// One generic codec for every payload record. A record lists its wire fields
// once, in wire order, as member pointers:
//
//     static constexpr auto fields() { return std::tuple{&R::a, &R::b}; }
//
// and encoding, decoding and the encoded size all walk that list. Optional
// hooks on a record:
//   - `static constexpr size_t optional_tail`: that many trailing fields may be
//     absent together; they then decode as their zero value.
//   - `bool values_valid() const`: value checks, applied after all fields were
//     read and before the exact-size test.
//   - `static constexpr auto held_fields()`: fields that are only kept when the
//     value checks pass (a failed decode leaves their old values in place).
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "link/protocol/buffer.hpp"
#include "link/protocol/envelope.hpp"
#include "link/protocol/utf8.hpp"

namespace corvex {

template <typename T>
concept WireRecord = requires { T::fields(); };

// A record that travels as a whole payload, with its family and type ids.
template <typename T>
concept PayloadRecord = WireRecord<T> && requires {
    { T::family } -> std::convertible_to<MessageFamily>;
    { T::message_type } -> std::convertible_to<uint16_t>;
};

namespace wire_detail {

template <typename T>
struct is_std_array : std::false_type {};
template <typename T, size_t N>
struct is_std_array<std::array<T, N>> : std::true_type {};

template <typename T>
struct is_std_vector : std::false_type {};
template <typename T>
struct is_std_vector<std::vector<T>> : std::true_type {};

template <typename T>
inline constexpr bool always_false = false;

// Calls `f` on each wire field of `record` in order; stops at the first false.
template <typename R, typename F>
bool for_each_field(R& record, F&& f) {
    return std::apply([&](auto... member) { return (f(record.*member) && ...); },
                      std::remove_const_t<R>::fields());
}

template <typename T>
void write_value(BufferWriter& w, const T& v) {
    if constexpr (std::is_same_v<T, bool>) {
        w.write_u8(v ? 1 : 0);
    } else if constexpr (std::is_enum_v<T>) {
        write_value(w, static_cast<std::underlying_type_t<T>>(v));
    } else if constexpr (std::is_same_v<T, uint8_t>) {
        w.write_u8(v);
    } else if constexpr (std::is_same_v<T, uint16_t>) {
        w.write_u16(v);
    } else if constexpr (std::is_same_v<T, uint32_t>) {
        w.write_u32(v);
    } else if constexpr (std::is_same_v<T, uint64_t>) {
        w.write_u64(v);
    } else if constexpr (std::is_same_v<T, float>) {
        w.write_f32(v);
    } else if constexpr (std::is_same_v<T, double>) {
        w.write_f64(v);
    } else if constexpr (std::is_same_v<T, std::string>) {
        w.write_string(v);
    } else if constexpr (is_std_array<T>::value) {
        for (const auto& item : v) write_value(w, item);
    } else if constexpr (is_std_vector<T>::value) {
        w.write_count(v.size());
        if (!w.ok()) return;
        for (const auto& item : v) write_value(w, item);
    } else if constexpr (WireRecord<T>) {
        for_each_field(v, [&](const auto& field) {
            write_value(w, field);
            return true;
        });
    } else {
        static_assert(always_false<T>, "type has no wire form");
    }
}

template <typename T>
bool read_value(BufferReader& r, T& v) {
    if constexpr (std::is_same_v<T, bool>) {
        uint8_t byte;
        if (!r.read_u8(byte)) return false;
        v = byte != 0;
        return true;
    } else if constexpr (std::is_enum_v<T>) {
        std::underlying_type_t<T> raw;
        if (!read_value(r, raw)) return false;
        v = static_cast<T>(raw);
        return true;
    } else if constexpr (std::is_same_v<T, uint8_t>) {
        return r.read_u8(v);
    } else if constexpr (std::is_same_v<T, uint16_t>) {
        return r.read_u16(v);
    } else if constexpr (std::is_same_v<T, uint32_t>) {
        return r.read_u32(v);
    } else if constexpr (std::is_same_v<T, uint64_t>) {
        return r.read_u64(v);
    } else if constexpr (std::is_same_v<T, float>) {
        return r.read_f32(v);
    } else if constexpr (std::is_same_v<T, double>) {
        return r.read_f64(v);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return r.read_string(v);
    } else if constexpr (is_std_array<T>::value) {
        for (auto& item : v) {
            if (!read_value(r, item)) return false;
        }
        return true;
    } else if constexpr (is_std_vector<T>::value) {
        uint16_t count;
        if (!r.read_u16(count)) return false;
        v.clear();
        // Elements are appended as they arrive, so a lying count cannot make
        // the list grow beyond what the bytes actually hold.
        for (uint16_t i = 0; i < count; ++i) {
            typename T::value_type item{};
            if (!read_value(r, item)) return false;
            v.push_back(std::move(item));
        }
        return true;
    } else if constexpr (WireRecord<T>) {
        return for_each_field(v, [&](auto& field) { return read_value(r, field); });
    } else {
        static_assert(always_false<T>, "type has no wire form");
    }
}

template <typename T>
size_t size_of_value(const T& v) {
    if constexpr (std::is_same_v<T, bool> || std::is_enum_v<T> || std::is_arithmetic_v<T>) {
        return sizeof(T);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return 2 + utf8_clip_length(v, MAX_ENCODED_STRING_BYTES);
    } else if constexpr (is_std_array<T>::value || is_std_vector<T>::value) {
        size_t n = is_std_vector<T>::value ? 2 : 0;
        for (const auto& item : v) n += size_of_value(item);
        return n;
    } else if constexpr (WireRecord<T>) {
        size_t n = 0;
        for_each_field(v, [&](const auto& field) {
            n += size_of_value(field);
            return true;
        });
        return n;
    } else {
        static_assert(always_false<T>, "type has no wire form");
    }
}

template <typename T>
constexpr size_t optional_tail_of() {
    if constexpr (requires { T::optional_tail; }) {
        return T::optional_tail;
    } else {
        return 0;
    }
}

// Reads the top-level fields; the last `optional_tail` of them may be missing
// together, in which case they take their zero value.
template <typename T>
bool read_top_level(BufferReader& r, T& out) {
    constexpr size_t count = std::tuple_size_v<decltype(T::fields())>;
    constexpr size_t first_optional = count - optional_tail_of<T>();
    size_t index = 0;
    bool tail_absent = false;
    return for_each_field(out, [&](auto& field) {
        if (index++ == first_optional && r.at_end()) tail_absent = true;
        if (tail_absent) {
            field = std::remove_reference_t<decltype(field)>{};
            return true;
        }
        return read_value(r, field);
    });
}

template <typename T>
constexpr auto held_fields_of() {
    if constexpr (requires { T::held_fields(); }) {
        return T::held_fields();
    } else {
        return std::tuple<>{};
    }
}

template <typename T>
bool check_values(const T& record) {
    if constexpr (requires { record.values_valid(); }) {
        return record.values_valid();
    } else {
        return true;
    }
}

}  // namespace wire_detail

// Bytes a record occupies on the wire (strings counted as clipped).
template <WireRecord T>
size_t encoded_size(const T& record) {
    return wire_detail::size_of_value(record);
}

// Encodes a payload record. The bytes are the writer's; `ok()` is false when
// the record cannot be represented (a list longer than its 16-bit count), and
// the bytes must then not be sent.
template <PayloadRecord T>
BufferWriter encode_payload(const T& record) {
    BufferWriter w;
    w.reserve(encoded_size(record));
    wire_detail::write_value(w, record);
    return w;
}

// Decodes exactly one record from `bytes`. False on a null output, a short
// field, a failed value check or trailing bytes; the output may then hold the
// fields read before the failure.
template <PayloadRecord T>
bool decode_payload(const std::vector<uint8_t>& bytes, T* out) {
    if (out == nullptr) return false;
    BufferReader reader(bytes);
    constexpr auto held_members = wire_detail::held_fields_of<T>();
    const auto held = std::apply([&](auto... m) { return std::tuple{out->*m...}; }, held_members);
    if (!wire_detail::read_top_level(reader, *out) || !wire_detail::check_values(*out)) {
        std::apply([&](auto... m) { std::tie(out->*m...) = held; }, held_members);
        return false;
    }
    return reader.at_end();
}

}  // namespace corvex
