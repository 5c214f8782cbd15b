/*
 * Checks that Writer produces byte for byte what nlohmann's compact dump with the replace handler
 * produces: first for text, over every one- and two-byte string and over three- and four-byte
 * mixes of edge bytes, then for each kind of value and for nesting through a record with its own
 * write_json.
 */
#include "src/json/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using tolvane::json::Writer;

// The reference: compact, without ASCII escaping, replacing invalid UTF-8 instead of throwing.
std::string nlohmann_text(const std::string& s) {
    return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string writer_text(const std::string& s) {
    std::string out;
    Writer(out).value(s);
    return out;
}

// Bytes at the edges of every UTF-8 rule: controls, escapes, continuation
// ranges, leads of each length and the bytes that never occur.
const std::vector<unsigned char> kEdgeBytes = {0x00, 0x08, 0x0A, 0x1F, '"', '\\', 'A', 0x7F, 0x80, 0x8F, 0x90,
                                               0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xED, 0xEF,
                                               0xF0, 0xF1, 0xF4, 0xF5, 0xFF};

TEST(JsonWriter, EscapesAndReplacesTextExactlyAsNlohmannDoes) {
    // Every string of one and two bytes...
    for (unsigned a = 0; a < 256; ++a) {
        const std::string one(1, static_cast<char>(a));
        ASSERT_EQ(writer_text(one), nlohmann_text(one)) << "byte " << a;
        // 256 strings of one byte and 65536 of two.
        for (unsigned b = 0; b < 256; ++b) {
            const std::string two = one + static_cast<char>(b);
            ASSERT_EQ(writer_text(two), nlohmann_text(two)) << "bytes " << a << " " << b;
        }
    }
    // ...and of three and four edge bytes, after and between plain text.
    std::vector<std::size_t> at;
    // The 27 edge bytes give 19683 strings of three and 531441 of four, each tested after "x" and
    // again followed by "yz".
    for (std::size_t length = 3; length <= 4; ++length) {
        at.assign(length, 0);
        for (;;) {
            std::string s = "x";
            for (const std::size_t i : at) s += static_cast<char>(kEdgeBytes[i]);
            ASSERT_EQ(writer_text(s), nlohmann_text(s)) << testing::PrintToString(s);
            ASSERT_EQ(writer_text(s + "yz"), nlohmann_text(s + "yz")) << testing::PrintToString(s);
            std::size_t k = 0;
            while (k < length && ++at[k] == kEdgeBytes.size()) at[k++] = 0;
            if (k == length) break;
        }
    }
}

struct Item {
    std::string name;
    std::optional<std::uint64_t> count;
};

// Found by Writer's record overload, which requires a write_json for the type.
void write_json(Writer& w, const Item& item) {
    w.begin_object();
    w.field("name", item.name);
    w.field("count", item.count);
    w.end_object();
}

TEST(JsonWriter, WritesValuesAndNestingAsNlohmannDoes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::string out;
    Writer w(out);
    w.begin_object();
    w.field("max", std::numeric_limits<std::uint64_t>::max());
    w.field("small", std::uint8_t{255});
    w.field("yes", true);
    w.field("no", false);
    w.field("none", nullptr);
    // Includes -0.0, a subnormal, and NaN and -inf, which both sides write as null.
    w.field("doubles", std::vector<double>{0.0, -0.0, 2.0, 0.1, 1e-7, 1e16, 1e15, 3.4e38, nan, -inf, 4.9e-324});
    w.field("empty", std::vector<std::string>{});
    w.field("items", std::vector<Item>{{"a", 1}, {"", std::nullopt}});
    w.field("absent", std::optional<std::string>{});
    w.end_object();

    // ordered_json keeps insertion order, matching the order in which the fields were written.
    nlohmann::ordered_json j;
    j["max"] = std::numeric_limits<std::uint64_t>::max();
    j["small"] = std::uint8_t{255};
    j["yes"] = true;
    j["no"] = false;
    j["none"] = nullptr;
    j["doubles"] = std::vector<double>{0.0, -0.0, 2.0, 0.1, 1e-7, 1e16, 1e15, 3.4e38, nan, -inf, 4.9e-324};
    j["empty"] = nlohmann::ordered_json::array();
    j["items"] = {{{"name", "a"}, {"count", 1}}, {{"name", ""}, {"count", nullptr}}};
    j["absent"] = nullptr;
    EXPECT_EQ(out, j.dump());
}

}  // namespace
