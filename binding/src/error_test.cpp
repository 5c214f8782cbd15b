/*
 * Checks the display text of every CorvexError alternative, with result codes going through ensure
 * the same way the binding's calls do.
 */
#include "binding/src/error.hpp"

#include <gtest/gtest.h>

namespace corvex::error {
namespace {

TEST(CorvexErrorText, ResultCodesShowTheirNames) {
    // Covers each numbered code and the separate NotFound code 100. It also covers the code just
    // past the numbered run, a negative code and the code just below 100, which must all show as
    // unknown with their number.
    const struct {
        int32_t code;
        const char* text;
    } cases[] = {
        {1, "CORVEX_RESULT_INVALID_ARGUMENT"},  {2, "CORVEX_RESULT_SOCKET_ERROR"},
        {3, "CORVEX_RESULT_BIND_ERROR"},        {4, "CORVEX_RESULT_LISTEN_ERROR"},
        {5, "CORVEX_RESULT_CONNECT_ERROR"},     {6, "CORVEX_RESULT_TIMEOUT"},
        {7, "CORVEX_RESULT_ENCODE_ERROR"},      {8, "CORVEX_RESULT_DECODE_ERROR"},
        {9, "CORVEX_RESULT_CHECKSUM_MISMATCH"}, {10, "CORVEX_RESULT_INVALID_HEADER"},
        {11, "CORVEX_RESULT_RUNTIME_STOPPED"},  {12, "CORVEX_RESULT_PROTOCOL_MISMATCH"},
        {13, "CORVEX_RESULT_UNAUTHORIZED"},     {14, "CORVEX_RESULT_REJECTED"},
        {15, "CORVEX_RESULT_INTERNAL"},         {16, "CORVEX_RESULT_SUPERSEDED_BY_LAND"},
        {17, "CORVEX_RESULT_SUPERSEDED_BY_RETURN"}, {18, "CORVEX_RESULT_LINK_BUSY"},
        {100, "CORVEX_RESULT_NOT_FOUND"},
        {19, "CORVEX_RESULT_UNKNOWN(19)"},      {-3, "CORVEX_RESULT_UNKNOWN(-3)"},
        {99, "CORVEX_RESULT_UNKNOWN(99)"},
    };
    for (const auto& c : cases) {
        const Status status = ensure(c.code);
        // Streaming the code names the failing case, because the assertion alone only reports
        // false.
        ASSERT_FALSE(status.ok()) << c.code;
        EXPECT_EQ(status.error().to_string(), c.text);
    }
    // Zero is the only code that gives success, and that status carries no error.
    EXPECT_TRUE(ensure(0).ok());
}

TEST(CorvexErrorText, OtherErrorsShowTheirFixedTexts) {
    EXPECT_EQ(CorvexError(NulByte{5}).to_string(), "nul byte found in provided data at position: 5");
    EXPECT_EQ(CorvexError(EventChannelClosed{}).to_string(), "event channel closed");
    EXPECT_EQ(CorvexError(ThreadSpawnFailed{}).to_string(), "failed to spawn thread");
}

}  // namespace
}  // namespace corvex::error
