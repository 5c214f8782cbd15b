// The pages' order of their commands: what a page issued before its Land or
// Return is refused once that has been accepted, and nothing else is.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "src/corvex_monitor/command_orders.hpp"

namespace app_lib::corvex_monitor {
namespace {

using Kind = CommandOrders::Kind;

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
        const auto refused = orders.admit({step.page, step.seq, std::nullopt}, step.kind, [&] { ran = true; });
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

// With every place taken, a new page's Land pushes out the page met least
// recently: its late commands go again, while a page met since stays.
TEST(PageOrderBound, ForgetsTheLeastRecentlyUsedPage) {
    CommandOrders orders;
    const auto nothing = [] {};
    for (std::size_t i = 0; i < command_order_page_capacity; ++i) {
        ASSERT_FALSE(orders.admit({fmt::format("page-{}", i), 10, std::nullopt}, Kind::Land, nothing));
    }
    // page-0 is met again: page-1 is now the least recently used.
    EXPECT_EQ(orders.admit({"page-0", 11, std::nullopt}, Kind::Other, nothing), std::nullopt);
    ASSERT_FALSE(orders.admit({"newcomer", 10, std::nullopt}, Kind::Return, nothing));
    EXPECT_EQ(orders.pages(), command_order_page_capacity);
    EXPECT_EQ(orders.admit({"page-1", 9, std::nullopt}, Kind::Other, nothing), std::nullopt) << "page-1 was kept";
    EXPECT_EQ(orders.admit({"page-0", 9, std::nullopt}, Kind::Other, nothing), Kind::Land) << "page-0 was forgotten";
    EXPECT_EQ(orders.admit({"newcomer", 9, std::nullopt}, Kind::Other, nothing), Kind::Return);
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
