// The pages' order of their commands: what a page issued before its Land or
// Return is refused once that has been accepted, and nothing else is.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "src/corvex_monitor/command_orders.hpp"

namespace app_lib::corvex_monitor {
namespace {

using Kind = CommandOrders::Kind;

constexpr std::uint64_t kNow = 1'800'000'000'000;

struct Step {
    std::string page;
    std::uint64_t seq;
    Kind kind;
    std::optional<Kind> refusedBy;  // nothing: admitted
};

struct OrderCase {
    const char* name;
    std::vector<Step> steps;
};
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class PageOrder : public ::testing::TestWithParam<OrderCase> {};

// Each step in turn; an admitted one is numbered in its turn, a refused one never.
TEST_P(PageOrder, RefusesOnlyWhatThePageIssuedBeforeItsAcceptedLandOrReturn) {
    CommandOrders orders;
    for (const Step& step : GetParam().steps) {
        SCOPED_TRACE(fmt::format("{} seq {}", step.page, step.seq));
        bool ran = false;
        const auto refused = orders.admit({step.page, step.seq, std::nullopt}, step.kind, kNow, [&] { ran = true; });
        EXPECT_EQ(refused, step.refusedBy);
        EXPECT_EQ(ran, !step.refusedBy);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, PageOrder,
    ::testing::Values(
        OrderCase{"GotoIssuedBeforeALandArrivingAfterIt",
                  {{"p", 2, Kind::Land, {}}, {"p", 1, Kind::Other, Kind::Land}}},
        OrderCase{"GotoIssuedBeforeAReturn", {{"p", 5, Kind::Return, {}}, {"p", 4, Kind::Other, Kind::Return}}},
        OrderCase{"CommandsIssuedAfterTheLandGo",
                  {{"p", 2, Kind::Land, {}}, {"p", 3, Kind::Other, {}}, {"p", 2, Kind::Other, {}}}},
        OrderCase{"EarlierLandAfterALaterReturn",
                  {{"p", 7, Kind::Return, {}}, {"p", 6, Kind::Land, Kind::Return}, {"p", 8, Kind::Land, {}},
                   {"p", 7, Kind::Other, Kind::Land}}},
        OrderCase{"AnotherPageIsNotHeldBack", {{"p", 9, Kind::Land, {}}, {"q", 1, Kind::Other, {}}}},
        OrderCase{"OnlyLandAndReturnHoldBack",
                  {{"p", 9, Kind::Other, {}}, {"p", 3, Kind::Other, {}}, {"p", 2, Kind::Land, {}},
                   {"p", 1, Kind::Other, Kind::Land}}}),
    [](const auto& info) { return std::string(info.param.name); });

// However many other pages land meanwhile, a page's Land holds back what
// the page issued before it for as long as that could still be inside its
// answer window.
TEST(PageOrderKeep, OtherPagesNeverPushAPageOut) {
    CommandOrders orders;
    const auto nothing = [] {};
    ASSERT_FALSE(orders.admit({"page", 10, kNow + 5'000}, Kind::Land, kNow, nothing));
    for (int i = 0; i < 1'000; ++i) {
        ASSERT_FALSE(orders.admit({fmt::format("other-{}", i), 1, kNow + 5'000}, Kind::Return, kNow + 100, nothing));
    }
    EXPECT_EQ(orders.admit({"page", 9, kNow + 4'900}, Kind::Other, kNow + 200, nothing), Kind::Land);
}

struct KeepCase {
    const char* name;
    std::optional<std::int64_t> landAnswerBy;  // relative to the Land's arrival at kNow
    std::uint64_t lastRefusedAt;                // relative to kNow: refused up to here, forgotten after
};
void PrintTo(const KeepCase& c, std::ostream* os) { *os << c.name; }

class PageOrderAge : public ::testing::TestWithParam<KeepCase> {};

// Entries leave by age alone: the later of the Land's window and its
// arrival, plus the margin, at most the farthest window taken.
TEST_P(PageOrderAge, KeepsAPagesLandUntilItsWindowAndTheMarginHavePassed) {
    const KeepCase& c = GetParam();
    const auto at = [](std::uint64_t after) { return kNow + after; };
    for (const bool probeAfter : {false, true}) {
        SCOPED_TRACE(probeAfter ? "just after" : "at the last moment");
        CommandOrders orders;
        const auto nothing = [] {};
        const std::optional<std::uint64_t> answerBy =
            c.landAnswerBy ? std::optional<std::uint64_t>(static_cast<std::int64_t>(kNow) + *c.landAnswerBy) : std::nullopt;
        ASSERT_FALSE(orders.admit({"page", 10, answerBy}, Kind::Land, kNow, nothing));
        // Another page's admission after the time is up is what makes it go.
        const std::uint64_t probe = at(c.lastRefusedAt + (probeAfter ? 1 : 0));
        ASSERT_FALSE(orders.admit({"other", 1, std::nullopt}, Kind::Other, probe, nothing));
        EXPECT_EQ(orders.pages(), probeAfter ? 0U : 1U);
        EXPECT_EQ(orders.admit({"page", 9, std::nullopt}, Kind::Other, probe, nothing),
                  probeAfter ? std::nullopt : std::optional(Kind::Land));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ages, PageOrderAge,
    ::testing::Values(
        KeepCase{"WindowAhead", 5'000, 5'000 + command_order_keep_margin_ms},
        // A page whose clock was stepped back sends a window already past.
        KeepCase{"WindowAlreadyPast", -600'000, command_order_keep_margin_ms},
        KeepCase{"WindowFarAhead", 3'600'000, command_order_max_window_ms + command_order_keep_margin_ms},
        KeepCase{"NoWindow", std::nullopt, command_order_max_window_ms + command_order_keep_margin_ms}),
    [](const auto& info) { return std::string(info.param.name); });

// A later Land with a nearer window still holds back what the page issued
// before the earlier one for that one's whole time.
TEST(PageOrderKeep, ALaterLandNeverShortensTheTimeKept) {
    CommandOrders orders;
    const auto nothing = [] {};
    ASSERT_FALSE(orders.admit({"page", 10, kNow + 60'000}, Kind::Land, kNow, nothing));
    ASSERT_FALSE(orders.admit({"page", 12, kNow + 1'000}, Kind::Return, kNow + 500, nothing));
    const std::uint64_t late = kNow + 60'000 + command_order_keep_margin_ms;
    EXPECT_EQ(orders.admit({"page", 9, std::nullopt}, Kind::Other, late, nothing), Kind::Return);
}

TEST(PageOrderBound, RefusesOrdersWithoutAPageOrAPlace) {
    const struct {
        model::CorvexCommandOrder order;
        std::optional<std::string> text;
    } rows[] = {
        {{"", 1, std::nullopt}, "command order page must be 1 to 64 bytes"},
        {{std::string(65, 'p'), 1, std::nullopt}, "command order page must be 1 to 64 bytes"},
        {{std::string(64, 'p'), 1, std::nullopt}, std::nullopt},
        {{"p", 0, std::nullopt}, "command order seq must be at least 1"},
        {{"p", UINT64_MAX, 0}, std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(malformed_command_order(row.order), row.text) << row.order.page.size() << " " << row.order.seq;
    }
}

}  // namespace
}  // namespace app_lib::corvex_monitor
