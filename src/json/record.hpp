#pragma once
#include <string_view>
#include <tuple>

namespace tolvane::json {

// One member of a record: its key and where it lives. A defaulted member
// keeps the value the record was built with when its key or array element is
// missing; an optional member only when its key is missing.
template <typename R, typename M>
struct Field {
    using record_type = R;
    std::string_view name;
    M R::*member;
    bool defaulted = false;
};

template <typename R, typename M>
constexpr Field<R, M> field(std::string_view name, M R::*member) {
    return {name, member};
}

template <typename R, typename M>
constexpr Field<R, M> defaulted_field(std::string_view name, M R::*member) {
    return {name, member, true};
}

// Describes a record to the typed reader. Specialise with
//   static constexpr std::string_view name;   // as named in messages
//   static constexpr auto fields = std::tuple{field(...), ...};  // declaration order
// and optionally `static constexpr bool variant = true;` for the struct
// variant of a tagged enum. A record without fields is a unit variant.
template <typename R>
struct Record;

// One alternative of an internally tagged enum and the tag word naming it.
template <typename T>
struct Variant {
    using type = T;
    std::string_view word;
};

template <typename T>
constexpr Variant<T> variant(std::string_view word) {
    return {word};
}

// Describes an enum written as one of its words. Specialise with `words`, an
// array of the words in the order of the enum's values (from 0).
template <typename E>
struct Words;

// Describes an internally tagged enum E (constructible as E{alternative}).
// Specialise with `name`, `tag` (the key holding the tag word) and
// `variants`, a tuple of variant<T>(word).
template <typename E>
struct Tagged;

}  // namespace tolvane::json
