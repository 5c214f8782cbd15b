/*
 * Reads JSON into types described by the compile-time traits Record, Tagged and Words, either from
 * raw text through a TextCursor or from an already parsed nlohmann::json. Overloads of read_member
 * pick the reader for each target type. A record accepts an object, with members matched by key,
 * or an array, with elements matched by position. A tagged enum first collects its tag and the
 * remaining content, then builds the chosen variant from what it kept. Readers throw Failure, and
 * guarded turns that into a Result at each public entry point. On the text path, every nested
 * value must be wrapped in balanced enter/leave and push/pop calls so that the depth count and the
 * path prefixes in messages stay correct.
 */
#pragma once
// Reads JSON straight into records described by Record<T> / Tagged<T>
// (src/json/record.hpp), with exact failure messages:
//  - read_text: a whole JSON text in one pass; messages name the member or
//    element at fault ("port: ...") and end with " at line L column C";
//  - read_value: an already parsed value; bare messages.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "binding/result.hpp"
#include "src/json/messages.hpp"
#include "src/json/read_error.hpp"
#include "src/json/record.hpp"
#include "src/json/text_cursor.hpp"
#include "src/json/value_source.hpp"

namespace tolvane::json {

namespace detail {

// Any type whose Tagged trait has a tag member is read as an internally tagged enum by read_text
// and read_value.
template <typename T>
concept TaggedEnum = requires { Tagged<T>::tag; };

template <typename T>
concept WordEnum = requires { Words<T>::words; };

// The number of entries in the Record<R>::fields tuple; it sizes the per-field seen arrays below.
template <typename R>
inline constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(Record<R>::fields)>>;

// A Record without a variant member counts as a plain struct, which changes how record_text
// describes it in failure messages.
template <typename R>
constexpr bool is_struct_variant() {
    if constexpr (requires { Record<R>::variant; }) {
        return Record<R>::variant;
    } else {
        return false;
    }
}

template <typename R>
std::string struct_text() {
    return record_text(Record<R>::name, is_struct_variant<R>());
}

template <typename R>
std::string struct_array_text() {
    return record_array_text(Record<R>::name, is_struct_variant<R>(), field_count<R>);
}

// f(field, index) for every field in declaration order.
template <typename R, typename F>
void for_each_field(F&& f) {
    std::apply(
        [&](const auto&... fs) {
            std::size_t i = 0;
            (f(fs, i++), ...);
        },
        Record<R>::fields);
}

// f(field, index) for the field named `key`; false when there is none.
template <typename R, typename F>
bool with_named_field(std::string_view key, F&& f) {
    return std::apply(
        [&](const auto&... fs) {
            std::size_t i = 0;
            // The || fold stops at the first field whose name equals key, and i counts only the
            // fields before it, so f gets the declaration index. Example: with fields a, b, c and
            // key "b", a fails and i becomes 1, then b matches and f(b, 1) runs. If two fields
            // share a name, only the first is reachable.
            return ((fs.name == key ? (f(fs, i), true) : (++i, false)) || ...);
        },
        Record<R>::fields);
}

// Both std::optional and shared_ptr<const T> count as optional, so fields of either type may be
// left out of an object.
template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};
template <typename T>
struct is_optional<std::shared_ptr<const T>> : std::true_type {};

template <typename R>
concept IsRecord = requires { Record<R>::fields; };

// A field whose key may be missing from an object.
template <typename F>
constexpr bool may_be_absent(const F& f) {
    using M = std::remove_cvref_t<decltype(std::declval<typename F::record_type>().*(f.member))>;
    // A field marked defaulted or of an optional type may be missing; it then keeps whatever R{}
    // gave it.
    return f.defaulted || is_optional<M>::value;
}

template <typename R>
R read_record(TextCursor& c);
template <typename R>
R read_record_value(const nlohmann::json& j);

inline void read_member(TextCursor& c, std::string& v) { v = c.read_string("a string"); }
inline void read_member(TextCursor& c, std::filesystem::path& v) { v = c.read_string("path string"); }
inline void read_member(TextCursor& c, bool& v) { v = c.read_bool("a boolean"); }
inline void read_member(TextCursor& c, std::uint16_t& v) {
    // read_unsigned is bounded by UINT16_MAX, so the narrowing cast cannot drop bits.
    v = static_cast<std::uint16_t>(c.read_unsigned(UINT16_MAX, "u16"));
}
inline void read_member(TextCursor& c, std::uint32_t& v) {
    v = static_cast<std::uint32_t>(c.read_unsigned(UINT32_MAX, "u32"));
}
inline void read_member(TextCursor& c, std::uint64_t& v) { v = c.read_unsigned(UINT64_MAX, "u64"); }
inline void read_member(TextCursor& c, nlohmann::json& v) { v = c.read_any(); }
template <IsRecord R>
void read_member(TextCursor& c, R& v) {
    v = read_record<R>(c);
}
template <typename T>
void read_member(TextCursor& c, std::vector<T>& v) {
    // A sequence must start with '['; anything else fails as a wrong type that names what was
    // found.
    auto b = c.peek_ws();
    if (!b) {
        c.fail_peek("EOF while parsing a value");
    }
    if (*b != '[') {
        c.invalid_type_here("a sequence");
    }
    c.enter();
    bool first = true;
    // Each element is wrapped in a "[i]" path segment, so a failure inside the third element reads
    // like "ports[2]: ..."; elements are appended to v.
    for (std::size_t i = 0; c.next_element(first); ++i) {
        c.push_index(i);
        T element{};
        read_member(c, element);
        v.push_back(std::move(element));
        c.pop();
    }
    c.end_array();
    c.leave();
}

// These overloads mirror the text readers for parsed values; their failures carry no path or
// position.
inline void read_member(const nlohmann::json& j, std::string& v) { v = value_string(j, "a string"); }
inline void read_member(const nlohmann::json& j, std::filesystem::path& v) { v = value_string(j, "path string"); }
inline void read_member(const nlohmann::json& j, bool& v) { v = value_bool(j, "a boolean"); }
inline void read_member(const nlohmann::json& j, std::uint16_t& v) {
    v = static_cast<std::uint16_t>(value_unsigned(j, UINT16_MAX, "u16"));
}
inline void read_member(const nlohmann::json& j, std::uint32_t& v) {
    v = static_cast<std::uint32_t>(value_unsigned(j, UINT32_MAX, "u32"));
}
inline void read_member(const nlohmann::json& j, std::uint64_t& v) { v = value_unsigned(j, UINT64_MAX, "u64"); }
inline void read_member(const nlohmann::json& j, float& v) { v = value_f32(j); }
inline void read_member(const nlohmann::json& j, nlohmann::json& v) { v = j; }
template <IsRecord R>
void read_member(const nlohmann::json& j, R& v) {
    v = read_record_value<R>(j);
}

// The value of an enum whose word is `word`, if it has one.
template <WordEnum E>
std::optional<E> word_value(std::string_view word) {
    // The word at index i maps to static_cast<E>(i), so Words<E>::words must follow enum order
    // from zero. Example: with words {"off", "on"}, the text "on" gives E(1).
    const auto& words = Words<E>::words;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == word) {
            return static_cast<E>(i);
        }
    }
    return std::nullopt;
}
template <WordEnum E>
void read_member(TextCursor& c, E& v) {
    const std::string word = c.read_string("variant identifier");
    const auto value = word_value<E>(word);
    if (!value) {
        // fail_here reports the unknown word at the position of the string just read.
        c.fail_here(unknown_variant(word, Words<E>::words), ErrorKind::data);
    }
    v = *value;
}
template <WordEnum E>
void read_member(const nlohmann::json& j, E& v) {
    const std::string word = value_string(j, "variant identifier");
    const auto value = word_value<E>(word);
    if (!value) {
        fail_data(unknown_variant(word, Words<E>::words));
    }
    v = *value;
}

// Null is absent; anything else reads as T. S is a TextCursor or a const value.
inline bool take_null(TextCursor& c) { return c.take_null(); }
// A parsed value has nothing to consume, so null is only tested.
inline bool take_null(const nlohmann::json& j) { return j.is_null(); }
template <typename S, typename T>
void read_member(S& source, std::optional<T>& v) {
    // Resetting first ensures a null leaves the optional empty even if it held a value before.
    v.reset();
    if (!take_null(source)) {
        T inner{};
        read_member(source, inner);
        v = std::move(inner);
    }
}
template <typename S, typename T>
void read_member(S& source, std::shared_ptr<const T>& v) {
    std::optional<T> inner;
    read_member(source, inner);
    // Reads through std::optional, so null gives nullptr and any other value a new shared const
    // object.
    v = inner ? std::make_shared<const T>(std::move(*inner)) : nullptr;
}

template <typename T>
void read_member(const nlohmann::json& j, std::vector<T>& v) {
    if (!j.is_array()) {
        fail_data(invalid_type(found_value(j), "a sequence"));
    }
    for (const auto& element : j) {
        T out{};
        read_member(element, out);
        v.push_back(std::move(out));
    }
}
// ---- records from text ----

template <typename R>
R read_record(TextCursor& c) {
    // The seen array records which fields were read; it drives both the duplicate check and the
    // missing-field check.
    constexpr std::size_t n = field_count<R>;
    R out{};
    auto b = c.peek_ws();
    if (!b) {
        c.fail_peek("EOF while parsing a value");
    }
    // Object form: known keys are read into their fields, and unknown keys go through skip_any,
    // which still checks their form under the depth rules.
    if (*b == '{') {
        c.enter();
        std::array<bool, n> seen{};
        bool first = true;
        std::string key;
        while (c.next_member(first, key)) {
            const bool known = with_named_field<R>(key, [&](const auto& f, std::size_t i) {
                // A duplicate is detected before its colon and value are read, so nothing of the
                // second occurrence is parsed.
                if (seen[i]) {
                    c.fail_record(duplicate_field(f.name), '}');
                }
                c.member_colon();
                c.push_key(key);
                read_member(c, out.*(f.member));
                c.pop();
                seen[i] = true;
            });
            if (!known) {
                c.member_colon();
                c.push_key(key);
                c.skip_any();
                c.pop();
            }
        }
        // Required fields are checked only after the last member, so a missing field is reported
        // at the closing brace, which fail_record takes.
        for_each_field<R>([&](const auto& f, std::size_t i) {
            if (!seen[i] && !may_be_absent(f)) {
                c.fail_record(missing_field(f.name), '}');
            }
        });
        c.close_object();
        c.leave();
        return out;
    }
    // Array form fills fields by position. Example: with fields (a required, b defaulted), "[1]"
    // sets a to 1 and leaves b at its default. If a required field follows a defaulted one that
    // ran out of elements, next_element is still false and the read fails.
    if (*b == '[') {
        c.enter();
        bool first = true;
        for_each_field<R>([&](const auto& f, std::size_t i) {
            if (!c.next_element(first)) {
                if (f.defaulted) {
                    return;
                }
                // i is the number of elements read so far, which is the length invalid_length
                // reports.
                c.fail_record(invalid_length(i, struct_array_text<R>()), ']');
            }
            c.push_index(i);
            read_member(c, out.*(f.member));
            c.pop();
        });
        c.end_array();
        c.leave();
        return out;
    }
    // Any value other than an object or an array fails as a wrong type named after the record.
    c.invalid_type_here(struct_text<R>());
}

// ---- records from parsed values ----

using MemberList = std::vector<std::pair<std::string_view, const nlohmann::json*>>;

// Keys that match no field are ignored here, without the form check the text path does. A parsed
// nlohmann::json object holds each key once, so duplicates only arise from Content lists, which
// keep repeated keys.
template <typename R>
R read_members(const MemberList& members) {
    R out{};
    std::array<bool, field_count<R>> seen{};
    for (const auto& member : members) {
        with_named_field<R>(member.first, [&](const auto& f, std::size_t i) {
            if (seen[i]) {
                fail_data(duplicate_field(f.name));
            }
            read_member(*member.second, out.*(f.member));
            seen[i] = true;
        });
    }
    for_each_field<R>([&](const auto& f, std::size_t i) {
        if (!seen[i] && !may_be_absent(f)) {
            fail_data(missing_field(f.name));
        }
    });
    return out;
}

// `too_many` names what an overlong array was expected to be.
template <typename R>
R read_elements(std::span<const nlohmann::json> elements, std::string_view too_many) {
    // Fields are filled by position, and a short array is accepted only while the remaining fields
    // are defaulted. Example: with two fields and three elements, both fields are read and then
    // invalid_length(3, too_many) is thrown.
    R out{};
    for_each_field<R>([&](const auto& f, std::size_t i) {
        if (i >= elements.size()) {
            if (f.defaulted) {
                return;
            }
            fail_data(invalid_length(i, struct_array_text<R>()));
        }
        read_member(elements[i], out.*(f.member));
    });
    if (elements.size() > field_count<R>) {
        fail_data(invalid_length(elements.size(), too_many));
    }
    return out;
}

// The pointers refer into object, so the list is valid only while object lives.
inline MemberList members_of(const nlohmann::json& object) {
    MemberList list;
    for (const auto& [key, value] : object.items()) {
        list.emplace_back(key, &value);
    }
    return list;
}

template <typename R>
R read_record_value(const nlohmann::json& j) {
    if (j.is_object()) {
        return read_members<R>(members_of(j));
    }
    if (j.is_array()) {
        // get_ref exposes the underlying array_t vector without copying, and that vector converts
        // to the span.
        return read_elements<R>(j.get_ref<const nlohmann::json::array_t&>(), fewer_elements);
    }
    fail_data(invalid_type(found_value(j), struct_text<R>()));
}

// ---- internally tagged enums ----

// Everything of a tagged enum's JSON except its tag, kept until the variant
// is known: object members (duplicates kept) or the array elements after it.
struct Content {
    // object tells read_variant_body whether to read members or elements; the other vector stays
    // empty.
    bool object = false;
    std::vector<std::pair<std::string, nlohmann::json>> members;
    std::vector<nlohmann::json> elements;
};

template <typename E>
constexpr auto variant_words() {
    // Builds one word per entry of Tagged<E>::variants, in order, so a word's index is its
    // variant's position.
    return std::apply([](const auto&... vs) { return std::array<std::string_view, sizeof...(vs)>{vs.word...}; },
                      Tagged<E>::variants);
}

template <typename E>
std::string tagged_text() {
    return "internally tagged enum " + std::string(Tagged<E>::name);
}

template <typename E>
std::optional<std::size_t> variant_index(std::string_view word) {
    static constexpr auto words = variant_words<E>();
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == word) {
            return i;
        }
    }
    return std::nullopt;
}

template <typename T>
T read_variant_body(const Content& content) {
    // A variant without fields ignores the content entirely, so any extra members or elements are
    // accepted.
    if constexpr (field_count<T> == 0) {
        return T{};
    } else if (content.object) {
        MemberList list;
        for (const auto& [key, value] : content.members) {
            list.emplace_back(key, &value);
        }
        return read_members<T>(list);
    } else {
        return read_elements<T>(content.elements, struct_array_text<T>());
    }
}

template <typename E>
E build_variant(std::size_t which, const Content& content) {
    std::optional<E> out;
    std::apply(
        [&](const auto&... vs) {
            std::size_t i = 0;
            ((i++ == which ? (out.emplace(E{read_variant_body<typename std::decay_t<decltype(vs)>::type>(content)}), 0)
                           : 0),
             ...);
        },
        Tagged<E>::variants);
    return std::move(*out);
}

template <typename E>
std::size_t read_variant_word(TextCursor& c) {
    // Unknown words fail at the string's position with the full list of variant words.
    const std::string word = c.read_string("variant identifier");
    const auto which = variant_index<E>(word);
    if (!which) {
        static constexpr auto words = variant_words<E>();
        c.fail_here(unknown_variant(word, words), ErrorKind::data);
    }
    return *which;
}

// The tag and the other members are collected first; the variant is then read
// from what was collected, so its failures carry neither location nor position.
template <typename E>
E read_tagged(TextCursor& c) {
    // The tag may appear anywhere in the object. The other members are kept as values through
    // read_any, so they pass the depth rules before the variant is known.
    constexpr std::string_view tag = Tagged<E>::tag;
    auto b = c.peek_ws();
    if (!b) {
        c.fail_peek("EOF while parsing a value");
    }
    std::optional<std::size_t> which;
    Content content;
    if (*b == '{') {
        content.object = true;
        c.enter();
        bool first = true;
        std::string key;
        while (c.next_member(first, key)) {
            // Only a repeated tag fails here. Repeated non-tag keys are all kept, and read_members
            // later reports them as duplicate fields.
            if (key == tag && which) {
                c.fail_record(duplicate_field(tag), '}');
            }
            c.member_colon();
            c.push_key(key);
            if (key == tag) {
                which = read_variant_word<E>(c);
            } else {
                content.members.emplace_back(key, c.read_any());
            }
            c.pop();
        }
        if (!which) {
            c.fail_record(missing_field(tag), '}');
        }
        c.close_object();
        c.leave();
    } else if (*b == '[') {
        c.enter();
        bool first = true;
        // The first element must be the tag word, so an empty array fails as a missing tag at its
        // closing bracket.
        if (!c.next_element(first)) {
            c.fail_record(missing_field(tag), ']');
        }
        c.push_index(0);
        which = read_variant_word<E>(c);
        c.pop();
        for (std::size_t i = 1; c.next_element(first); ++i) {
            c.push_index(i);
            content.elements.push_back(c.read_any());
            c.pop();
        }
        c.end_array();
        c.leave();
    } else {
        c.invalid_type_here(tagged_text<E>());
    }
    // which is set on every branch that reaches this line, because the other branches throw.
    return build_variant<E>(*which, content);
}

template <typename E>
std::size_t value_variant_word(const nlohmann::json& word) {
    const std::string text = value_string(word, "variant identifier");
    const auto which = variant_index<E>(text);
    if (!which) {
        static constexpr auto words = variant_words<E>();
        fail_data(unknown_variant(text, words));
    }
    return *which;
}

template <typename E>
E read_tagged_value(const nlohmann::json& j) {
    constexpr std::string_view tag = Tagged<E>::tag;
    Content content;
    std::size_t which = 0;
    if (j.is_object()) {
        content.object = true;
        // The tag is looked up before anything else, so a missing or unknown tag is reported
        // before any problem in the body.
        const auto found = j.find(tag);
        if (found == j.end()) {
            fail_data(missing_field(tag));
        }
        which = value_variant_word<E>(*found);
        for (const auto& [key, value] : j.items()) {
            if (key != tag) {
                content.members.emplace_back(key, value);
            }
        }
    } else if (j.is_array()) {
        if (j.empty()) {
            fail_data(missing_field(tag));
        }
        which = value_variant_word<E>(j.front());
        // Everything after the tag word is copied as the variant's elements.
        content.elements.assign(j.begin() + 1, j.end());
    } else {
        fail_data(invalid_type(found_value(j), tagged_text<E>()));
    }
    return build_variant<E>(which, content);
}

template <typename F>
auto guarded(F&& f) -> Result<decltype(f()), ReadError> {
    // Only a Failure becomes an error Result, with its message moved in; any other exception
    // propagates.
    try {
        return f();
    } catch (Failure& failure) {
        return err(ReadError{std::move(failure.message), failure.kind});
    }
}

}  // namespace detail

// Reads a whole JSON text into T.
template <typename T>
Result<T, ReadError> read_text(std::string_view text, TextRules rules = {}) {
    return detail::guarded([&] {
        detail::TextCursor cursor(text, rules);
        // The immediately invoked lambda lets if constexpr choose the reader while out is still
        // initialised in one statement.
        T out = [&] {
            if constexpr (detail::TaggedEnum<T>) {
                return detail::read_tagged<T>(cursor);
            } else {
                return detail::read_record<T>(cursor);
            }
        }();
        // finish runs after the value, so anything but whitespace after it fails the whole read.
        cursor.finish();
        return out;
    });
}

// Reads a whole JSON text as any value.
inline Result<nlohmann::json, ReadError> read_any_text(std::string_view text, TextRules rules = {}) {
    return detail::guarded([&] {
        detail::TextCursor cursor(text, rules);
        // Depth limits and position tracking from rules apply even though no type is imposed.
        nlohmann::json out = cursor.read_any();
        cursor.finish();
        return out;
    });
}

// Reads an already parsed JSON value into T.
template <typename T>
Result<T, ReadError> read_value(const nlohmann::json& value) {
    return detail::guarded([&] {
        // Unlike read_text, a word enum can also be read directly as the top-level value here.
        if constexpr (detail::TaggedEnum<T>) {
            return detail::read_tagged_value<T>(value);
        } else if constexpr (detail::WordEnum<T>) {
            T out{};
            detail::read_member(value, out);
            return out;
        } else {
            return detail::read_record_value<T>(value);
        }
    });
}

}  // namespace tolvane::json
