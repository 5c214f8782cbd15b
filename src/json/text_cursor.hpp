#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/json/messages.hpp"

namespace tolvane::json {

// How a whole text is read. The defaults are those of the gateway's request
// bodies.
struct TextRules {
    // Containers may nest this deep; one more fails.
    std::size_t max_depth = 128;
    // Messages start with the member or element at fault ("port: ...").
    bool member_paths = true;
    // The values of undeclared keys count toward max_depth; when false they
    // are checked for form at any depth.
    bool skipped_depth_counts = true;
};

}  // namespace tolvane::json

namespace tolvane::json::detail {

// A parsed JSON number, kept in the kind the text had.
struct Number {
    enum class Kind { unsigned_int, signed_int, floating } kind;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;

    std::string found() const;
};

// One pass over a JSON text with line/column tracking and the path of
// members and elements being read. Every failure throws a Failure whose
// message carries the path prefix and the position.
class TextCursor {
public:
    explicit TextCursor(std::string_view text, TextRules rules = {}) : s_(text), rules_(rules) {}

    // Skips whitespace and returns the next byte without taking it.
    std::optional<unsigned char> peek_ws();
    void eat() { ++i_; }
    // How far into the text the cursor is, in bytes.
    std::size_t offset() const { return i_; }

    // Opens the container at the cursor ('[' or '{'), counting its depth.
    void enter();
    void leave() { --depth_; }

    // Object members: false at the closing brace (left for end_object),
    // else the key is read. `first` tracks the comma rules.
    bool next_member(bool& first, std::string& key);
    void member_colon();
    void close_object();
    // Array elements: false at the closing bracket (left for end_array).
    bool next_element(bool& first);
    void end_array();
    // After the top-level value only whitespace may follow.
    void finish();

    void push_key(std::string key) { path_.push_back({std::move(key), false}); }
    void push_index(std::size_t index) { path_.push_back({"[" + std::to_string(index) + "]", true}); }
    void pop() { path_.pop_back(); }

    // Typed scalars; anything else fails as a wrong type naming `expected`.
    std::string read_string(std::string_view expected);
    bool read_bool(std::string_view expected);
    std::uint64_t read_unsigned(std::uint64_t max, std::string_view expected);

    // Takes a null at the cursor; false (taking nothing) for anything else.
    bool take_null();

    // Any well-formed value, kept (read_any) or checked and dropped (skip_any).
    nlohmann::json read_any();
    void skip_any();

    // A data failure about the value just read, or about the enclosing record
    // (`close` is its closing byte, taken when it is next).
    [[noreturn]] void fail_here(std::string_view message, ErrorKind kind);
    [[noreturn]] void fail_record(std::string_view message, char close);
    [[noreturn]] void fail_peek(std::string_view message);
    // Reads the value at the cursor to name it in a wrong-type failure.
    [[noreturn]] void invalid_type_here(std::string_view expected);

private:
    struct Segment {
        std::string text;
        bool index;
    };

    [[noreturn]] void fail_at(std::size_t index, std::string_view message, ErrorKind kind);
    unsigned char next_or_eof(std::string_view eof_message);
    void ident(std::string_view rest);
    Number number();
    void scan_number_syntax();
    std::string string_body();
    void skip_string_body();
    void escape(std::string* out);
    std::uint16_t hex4();
    void any(nlohmann::json* out);
    void any_container(nlohmann::json* out);
    void skip_uncounted();

    std::string_view s_;
    std::size_t i_ = 0;
    TextRules rules_;
    std::size_t depth_ = 0;
    std::vector<Segment> path_;
};

}  // namespace tolvane::json::detail
