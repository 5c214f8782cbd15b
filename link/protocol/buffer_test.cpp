/*
 * Table-driven tests fix the byte layout of each BufferWriter write, the clipping of long strings
 * on a UTF-8 character boundary, the failure of counts above 65,535, full round trips through
 * BufferReader, and the reader's failure rules. Short fixed-width reads must change neither the
 * output nor the position, while short strings and lists must simply fail.
 */
#include "link/protocol/buffer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace corvex {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(BufferWriterTest, WritesLittleEndianValues) {
    struct Case {
        const char* name;
        std::function<void(BufferWriter&)> write;
        Bytes expected;
    };
    // Expected bytes are lowest first; f32 1.0 has bit pattern 0x3F800000 and so appears as 00 00
    // 80 3F, and the vector {"a", ""} is count 2 0, then 1 0 'a', then 0 0.
    const Case cases[] = {
        {"u8", [](BufferWriter& w) { w.write_u8(0xAB); }, {0xAB}},
        {"u16", [](BufferWriter& w) { w.write_u16(0x1234); }, {0x34, 0x12}},
        {"u32", [](BufferWriter& w) { w.write_u32(0x12345678); }, {0x78, 0x56, 0x34, 0x12}},
        {"u64", [](BufferWriter& w) { w.write_u64(0x0102030405060708ull); }, {8, 7, 6, 5, 4, 3, 2, 1}},
        {"f32 1.0", [](BufferWriter& w) { w.write_f32(1.0f); }, {0x00, 0x00, 0x80, 0x3F}},
        {"string", [](BufferWriter& w) { w.write_string("ab"); }, {2, 0, 'a', 'b'}},
        {"empty string", [](BufferWriter& w) { w.write_string(""); }, {0, 0}},
        {"string vector", [](BufferWriter& w) { w.write_string_vector({"a", ""}); }, {2, 0, 1, 0, 'a', 0, 0}},
        {"count", [](BufferWriter& w) { w.write_count(65535); }, {0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        BufferWriter w;
        c.write(w);
        EXPECT_TRUE(w.ok()) << c.name;
        EXPECT_EQ(w.bytes(), c.expected) << c.name;
    }
}

TEST(BufferWriterTest, LongStringsAreClippedOnCharacterBoundary) {
    struct Case {
        const char* name;
        std::string text;
        size_t expected_len;
    };
    const Case cases[] = {
        {"1500 ascii bytes", std::string(1500, 'x'), 1024},
        {"exactly 1024", std::string(1024, 'y'), 1024},
        {"2-byte char across the limit", std::string(1023, 'z') + "\xC3\xA9" + "tail", 1023},
    };
    for (const auto& c : cases) {
        BufferWriter w;
        w.write_string(c.text);
        // The 2 is the u16 length prefix in front of the clipped body.
        ASSERT_EQ(w.size(), 2 + c.expected_len) << c.name;
        BufferReader r(w.bytes());
        std::string back;
        ASSERT_TRUE(r.read_string(back)) << c.name;
        EXPECT_EQ(back, c.text.substr(0, c.expected_len)) << c.name;
        EXPECT_TRUE(r.at_end()) << c.name;
    }
}

TEST(BufferWriterTest, CountsBeyondSixteenBitsFailTheWriter) {
    BufferWriter count;
    // 65,536 is one past MAX_WIRE_COUNT; a size of 0 shows nothing at all was written.
    count.write_count(65536);
    EXPECT_FALSE(count.ok());
    EXPECT_EQ(count.size(), 0u);

    BufferWriter list;
    // The count check fails before any of the 65,536 empty strings would be appended.
    list.write_string_vector(std::vector<std::string>(65536));
    EXPECT_FALSE(list.ok());
    EXPECT_EQ(list.size(), 0u);
}

TEST(BufferReaderTest, RoundTripsEveryWidth) {
    BufferWriter w;
    w.write_u8(7);
    w.write_u16(0xBEEF);
    w.write_u32(0xDEADBEEF);
    w.write_u64(0xFEEDFACECAFEBEEFull);
    w.write_f32(-2.5f);
    w.write_string("héllo");
    w.write_string_vector({"one", "two"});

    BufferReader r(w.bytes());
    uint8_t a = 0;
    uint16_t b = 0;
    uint32_t c = 0;
    uint64_t d = 0;
    float f = 0;
    std::string s;
    // v starts with a stale entry so the check shows read_string_vector replaces the contents
    // rather than appending.
    std::vector<std::string> v{"stale"};
    ASSERT_TRUE(r.read_u8(a) && r.read_u16(b) && r.read_u32(c) && r.read_u64(d) && r.read_f32(f) &&
                r.read_string(s) && r.read_string_vector(v));
    EXPECT_EQ(a, 7);
    EXPECT_EQ(b, 0xBEEF);
    EXPECT_EQ(c, 0xDEADBEEFu);
    EXPECT_EQ(d, 0xFEEDFACECAFEBEEFull);
    EXPECT_EQ(f, -2.5f);
    EXPECT_EQ(s, "héllo");
    EXPECT_EQ(v, (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(r.at_end());
}

TEST(BufferReaderTest, ShortFixedReadsLeaveOutputAndPositionUntouched) {
    struct Case {
        const char* name;
        size_t available;
        std::function<bool(BufferReader&)> read;
    };
    // Each lambda returns true on a wrong outcome, meaning the read succeeded or the sentinel
    // changed, so EXPECT_FALSE demands a failed read with the value untouched; each available
    // count is one byte short of the width.
    const Case cases[] = {
        {"u8 of 0", 0, [](BufferReader& r) { uint8_t v = 0x5A; return r.read_u8(v) || v != 0x5A; }},
        {"u16 of 1", 1, [](BufferReader& r) { uint16_t v = 0x5A; return r.read_u16(v) || v != 0x5A; }},
        {"u32 of 3", 3, [](BufferReader& r) { uint32_t v = 0x5A; return r.read_u32(v) || v != 0x5A; }},
        {"u64 of 7", 7, [](BufferReader& r) { uint64_t v = 0x5A; return r.read_u64(v) || v != 0x5A; }},
        {"f32 of 3", 3, [](BufferReader& r) { float v = 1.5f; return r.read_f32(v) || v != 1.5f; }},
    };
    for (const auto& c : cases) {
        // One extra byte is read first so the position starts at 1, and the check proves a failed
        // read neither advances it nor resets it to 0.
        const Bytes bytes(c.available + 1, 0xEE);
        BufferReader r(bytes.data(), bytes.size());
        uint8_t skip = 0;
        ASSERT_TRUE(r.read_u8(skip));
        EXPECT_FALSE(c.read(r)) << c.name;
        EXPECT_EQ(r.position(), 1u) << c.name;
    }
}

TEST(BufferReaderTest, ShortStringsAndListsFail) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case strings[] = {
        {"no length", {5}},
        {"length without body", {3, 0, 'a', 'b'}},
    };
    for (const auto& c : strings) {
        BufferReader r(c.bytes);
        std::string s;
        EXPECT_FALSE(r.read_string(s)) << c.name;
    }
    const Case lists[] = {
        {"no count", {1}},
        {"count beyond the strings", {2, 0, 1, 0, 'a'}},
        {"short string inside", {1, 0, 4, 0, 'a'}},
    };
    for (const auto& c : lists) {
        BufferReader r(c.bytes);
        std::vector<std::string> v;
        EXPECT_FALSE(r.read_string_vector(v)) << c.name;
    }
}

}  // namespace
}  // namespace corvex
