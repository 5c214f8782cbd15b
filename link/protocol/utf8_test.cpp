/*
 * Table-tests utf8_clip_length on ASCII, multi-byte characters split at each inner offset and
 * malformed bytes, then checks that utf8_clip keeps a long text as a byte-for-byte prefix.
 */
#include "link/protocol/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvex {
namespace {

struct ClipCase {
    const char* name;
    std::string text;
    size_t max_bytes;
    size_t expected;
};

// In "cut inside a 3-byte char", the bytes are a b E2 82 AC and the budget is 4, so the cut falls
// on AC. Stepping back reaches E2 at 2, whose character ends at 5, past the cut, so 2 is returned.
TEST(Utf8ClipTest, CutsOnlyOnCharacterBoundaries) {
    const std::string euro = "\xE2\x82\xAC";         // 3 bytes
    const std::string grin = "\xF0\x9F\x98\x80";     // 4 bytes
    const ClipCase cases[] = {
        {"short text is kept", "abc", 10, 3},
        {"exact fit", "abcd", 4, 4},
        {"ascii cut", "abcdef", 4, 4},
        {"zero budget", "abc", 0, 0},
        {"cut before a 2-byte char", "a\xC3\xA9", 2, 1},
        {"cut inside a 3-byte char", "ab" + euro, 4, 2},
        {"cut after a 3-byte char", euro + "x", 3, 3},
        {"cut inside a 4-byte char at every offset 1", grin + grin, 5, 4},
        {"cut inside a 4-byte char at every offset 2", grin + grin, 6, 4},
        {"cut inside a 4-byte char at every offset 3", grin + grin, 7, 4},
        {"stray continuation bytes cut at the limit", "\x80\x80\x80\x80\x80", 3, 3},
        {"truncated sequence is binary, cut at the limit", "a\xE2\x82z", 2, 2},
        {"invalid lead byte is binary", "ab\xFF\x80\x80", 3, 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_clip_length(c.text, c.max_bytes), c.expected) << c.name;
    }
}

TEST(Utf8ClipTest, ClippedLongTextIsValidPrefix) {
    std::string text;
    for (int i = 0; i < 400; ++i) text += "\xE4\xB8\xAD";  // 1200 bytes of 3-byte characters
    const auto clipped = utf8_clip(text, 1024);
    // 1024 = 3 × 341 + 1, so the cut lands on the second byte of character 341, and clipping drops
    // back to its lead byte at 1023.
    EXPECT_EQ(clipped.size(), 1023u);
    EXPECT_EQ(text.compare(0, clipped.size(), clipped), 0);
}

}  // namespace
}  // namespace corvex
