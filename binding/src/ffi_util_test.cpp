/*
 * Checks the text helpers against small tables: how many replacement characters each malformed
 * UTF-8 input yields, where a fixed C field ends, how list pieces are trimmed and split, and the
 * exact error text when a NUL is refused.
 */
#include "binding/src/ffi_util.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace corvex::ffi_util {
namespace {

TEST(Utf8Lossy, ReplacesEachInvalidSequence) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "plain"},
        {"h\xC3\xA9", "h\xC3\xA9"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xC3", "\xEF\xBF\xBD"},                          // cut two-byte character
        {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},              // cut three-byte character: one replacement
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: not a valid start
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong form
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

TEST(StringFromCBuf, StopsAtNulOrTakesTheWholeField) {
    char with_nul[8] = "ab";
    EXPECT_EQ(string_from_c_buf(with_nul), "ab");
    // full has no NUL at all, so the whole four-byte field must be taken.
    char full[4];
    std::memcpy(full, "wxyz", 4);
    EXPECT_EQ(string_from_c_buf(full), "wxyz");
}

TEST(SplitList, TrimsAndDropsEmptyPieces) {
    const struct {
        std::string in;
        std::vector<std::string> out;
    } cases[] = {
        {" a, ,b  ,,", {"a", "b"}},
        {"", {}},
        {"one", {"one"}},
        {"\t x y \n,z", {"x y", "z"}},
        {"\xE3\x80\x80wide\xC2\xA0,b", {"wide", "b"}},  // ideographic and no-break spaces
    };
    for (const auto& c : cases) EXPECT_EQ(split_list(c.in), c.out) << c.in;
}

TEST(ToCString, RefusesInteriorNul) {
    EXPECT_EQ(to_c_string("abc").value(), "abc");
    // The explicit length keeps the NUL inside the view; a plain literal would end at it.
    const auto refused = to_c_string(std::string_view("ab\0c", 4));
    ASSERT_FALSE(refused.ok());
    // The reported position, 2, is the NUL's offset within the text.
    EXPECT_EQ(refused.error().to_string(), "nul byte found in provided data at position: 2");
}

}  // namespace
}  // namespace corvex::ffi_util
