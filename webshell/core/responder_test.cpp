/*
 * Tests Responder's settle-once behaviour, including copies, destruction without an answer and
 * racing threads. Also checks origin_of and has_origin against a table of URLs. Sink collects the
 * delivered replies so that each test can count them after the responder's scope ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "webshell/core/invocation.hpp"
#include "webshell/core/origin.hpp"

namespace {

using webshell::Reply;
using webshell::Responder;

// Captures this, so a Sink must outlive every Responder it feeds.
struct Sink {
    std::vector<Reply> replies;
    Responder::Deliver deliver() {
        return [this](Reply r) { replies.push_back(std::move(r)); };
    }
};

TEST(Responder, SettlesOnceWhateverComesAfter) {
    Sink sink;
    {
        Responder r(sink.deliver());
        EXPECT_TRUE(r.resolve("{\"a\":1}"));
        // Later calls return false and deliver nothing, and the destructor adds nothing because
        // the call is already settled.
        EXPECT_FALSE(r.reject("late"));
        EXPECT_FALSE(r.resolve("2"));
    }
    ASSERT_EQ(sink.replies.size(), 1u);
    EXPECT_TRUE(sink.replies[0].ok);
    EXPECT_EQ(sink.replies[0].text, "{\"a\":1}");
}

TEST(Responder, CopiesShareOneCall) {
    Sink sink;
    {
        Responder r(sink.deliver());
        Responder copy = r;
        EXPECT_TRUE(copy.reject("no"));
        EXPECT_FALSE(r.resolve("null"));
    }
    ASSERT_EQ(sink.replies.size(), 1u);
    EXPECT_FALSE(sink.replies[0].ok);
    EXPECT_EQ(sink.replies[0].text, "no");
}

TEST(Responder, DroppedUnansweredRejects) {
    Sink sink;
    { Responder r(sink.deliver()); }
    ASSERT_EQ(sink.replies.size(), 1u);
    EXPECT_FALSE(sink.replies[0].ok);
    EXPECT_EQ(sink.replies[0].text, webshell::unanswered_call_text);
}

TEST(Responder, RacingThreadsSettleOnce) {
    std::atomic<int> delivered{0};
    for (int round = 0; round < 50; ++round) {
        // Each of the four threads holds its own copy of r, and exactly one wins. The last copy's
        // destruction delivers nothing more, so 50 rounds give exactly 50 deliveries.
        Responder r([&](Reply) { ++delivered; });
        std::vector<std::thread> threads;
        std::atomic<int> won{0};
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([r, i, &won] { won += (i % 2 ? r.resolve("1") : r.reject("x")) ? 1 : 0; });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(won, 1);
    }
    EXPECT_EQ(delivered, 50);
}

struct OriginCase {
    const char* url;
    const char* origin;
};
class Origin : public ::testing::TestWithParam<OriginCase> {};
TEST_P(Origin, IsSchemeAndAuthority) { EXPECT_EQ(webshell::origin_of(GetParam().url), GetParam().origin); }
INSTANTIATE_TEST_SUITE_P(
    Table, Origin,
    ::testing::Values(OriginCase{"tolvane://localhost/index.html", "tolvane://localhost"},
                      OriginCase{"TOLVANE://LocalHost", "tolvane://localhost"},
                      OriginCase{"tolvane://localhost?x#y", "tolvane://localhost"},
                      OriginCase{"tolvane://localhost.evil/", "tolvane://localhost.evil"},
                      OriginCase{"tolvane://user@localhost/", ""}, OriginCase{"about:blank", ""},
                      OriginCase{"", ""}, OriginCase{"://localhost/", ""}));

TEST(Origin, OnlyTheExactOriginMatches) {
    EXPECT_TRUE(webshell::has_origin("tolvane://localhost/assets/x.js", "tolvane://localhost"));
    // A port makes the origin differ.
    EXPECT_FALSE(webshell::has_origin("tolvane://localhost:8080/", "tolvane://localhost"));
    EXPECT_FALSE(webshell::has_origin("http://localhost/", "tolvane://localhost"));
    EXPECT_FALSE(webshell::has_origin("tolvane://localhostx/", "tolvane://localhost"));
}

}  // namespace
