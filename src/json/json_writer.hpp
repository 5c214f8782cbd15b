#pragma once
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::json {

// Writes compact JSON straight onto the end of a string, the same bytes as
// nlohmann's dump(-1, ' ', false, error_handler_t::replace): text that is not
// UTF-8 (it may come from the network) is replaced by U+FFFD, never refused,
// and non-finite numbers are written as null.
//
// A record type R is written by a `void write_json(Writer&, const R&)` found
// next to it.
class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}

    void begin_object() {
        separate();
        out_ += '{';
        first_ = true;
    }
    void end_object() {
        out_ += '}';
        first_ = false;
    }
    void begin_array() {
        separate();
        out_ += '[';
        first_ = true;
    }
    void end_array() {
        out_ += ']';
        first_ = false;
    }

    // The key of the next value; keys are the program's own words and are
    // written unescaped.
    void key(std::string_view name) {
        separate();
        out_ += '"';
        out_ += name;
        out_ += "\":";
        first_ = true;
    }

    // Room for `more` bytes, so that a large text grows once (growing it
    // step by step costs more than writing it).
    void reserve(std::size_t more) { out_.reserve(out_.size() + more); }

    template <typename T>
    void field(std::string_view name, const T& v) {
        key(name);
        value(v);
    }

    void value(std::string_view text);
    void value(const std::string& text) { value(std::string_view(text)); }
    void value(const char* text) { value(std::string_view(text)); }
    void value(std::nullptr_t);
    void value(double number);
    template <std::same_as<bool> B>
    void value(B flag) {
        separate();
        out_ += flag ? "true" : "false";
    }
    template <std::unsigned_integral U>
        requires(!std::same_as<U, bool>)
    void value(U number) {
        unsigned_number(number);
    }
    template <typename T>
    void value(const std::optional<T>& v) {
        if (v) {
            value(*v);
        } else {
            value(nullptr);
        }
    }
    template <typename T>
    void value(const std::vector<T>& items) {
        begin_array();
        for (const auto& item : items) value(item);
        end_array();
    }
    template <typename R>
        requires requires(Writer& w, const R& r) { write_json(w, r); }
    void value(const R& record) {
        write_json(*this, record);
    }

private:
    void separate() {
        if (!first_) out_ += ',';
        first_ = false;
    }
    void unsigned_number(std::uint64_t number);

    std::string& out_;
    bool first_ = true;
};

}  // namespace tolvane::json
