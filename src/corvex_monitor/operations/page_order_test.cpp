// A page's go-to that passed its checks before the page's Land, but whose
// send is held up until the Land has gone out, never reaches the vehicle:
// it was numbered as it was checked, so the Land overtook it on the link.
#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/corvex_monitor/operations/authority.hpp"
#include "src/corvex_monitor/operations/commands.hpp"
#include "src/corvex_monitor/operations/link_terms.hpp"
#include "src/corvex_monitor/operations/operations_test_support.hpp"

namespace app_lib::corvex_monitor::test {
namespace {

using model::CorvexCommandOrder;
using model::CorvexMonitorCommand;

// The flight commands the vehicle flew, in the order they came.
class FlownLog {
public:
    sim::SimVehicleOptions options() {
        sim::SimVehicleOptions o;
        o.agent_id = vehicle_agent_id;
        o.tcp_port = 0;
        o.udp_port = 0;
        o.on_command = [this](std::string_view kind, const corvex::SecureEnvelope&) {
            const std::lock_guard lock(mutex_);
            flown_.emplace_back(kind);
        };
        return o;
    }
    std::vector<std::string> flown() const {
        const std::lock_guard lock(mutex_);
        return flown_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> flown_;
};

// Holds a go-to's send, after its checks, until let go; then sends it on its route.
class HeldGoto {
public:
    ~HeldGoto() { let_go(); }
    operations::CommandPublisher publisher() {
        return [this, go = go_](const operations::CommandRoute& route, const CorvexMonitorCommand&) {
            checked_ = true;
            go.wait();
            return route.runtime->publish_goto(route.peer, route.sessionId, operations::vehicle_target(route.agentId),
                                               corvex_goto_command{5, 0, 2, 0}, route.messageId);
        };
    }
    bool checked() const { return checked_.load(); }
    void let_go() {
        if (!let_go_.exchange(true)) promise_.set_value();
    }

private:
    std::promise<void> promise_;
    std::shared_future<void> go_ = promise_.get_future().share();
    std::atomic<bool> checked_{false};
    std::atomic<bool> let_go_{false};
};

class PageOrder : public MonitorTest {};

TEST_F(PageOrder, AGotoCheckedBeforeItsPagesLandButSentAfterItIsRefused) {
    FlownLog log;
    sim::SimVehicle vehicle(log.options());
    ASSERT_EQ(vehicle.start(), corvex::ErrorCode::OK);
    ASSERT_TRUE(corvex_monitor_start_inner(state, loopback_config(vehicle.tcp_port())));
    auto connected = corvex_monitor_connect_inner(state);
    ASSERT_TRUE(connected) << connected.error();
    auto granted = operations::corvex_monitor_request_authority_inner(state);
    ASSERT_TRUE(granted) << granted.error();
    ASSERT_TRUE(operations::corvex_monitor_send_command_inner(state, {CorvexMonitorCommand::Takeoff{}},
                                                              CorvexCommandOrder{"page-a", 1, std::nullopt}));

    std::future<OperationResult<model::CorvexMonitorCommandAck>> going;
    HeldGoto held;  // let go before the future waits for its thread
    going = std::async(std::launch::async, [&, publish = held.publisher()] {
        return operations::send_command_with(state, {CorvexMonitorCommand::Goto{5, 0, 2, 0}}, publish,
                                             CorvexCommandOrder{"page-a", 2, std::nullopt});
    });
    ASSERT_TRUE(eventually([&] { return held.checked(); }));
    auto landed = operations::corvex_monitor_send_command_inner(state, {CorvexMonitorCommand::Land{}},
                                                                CorvexCommandOrder{"page-a", 3, std::nullopt});
    ASSERT_TRUE(landed) << landed.error();
    ASSERT_TRUE(eventually([&] { return log.flown().size() == 2; })) << "the Land did not reach the vehicle";

    held.let_go();
    const auto went = going.get();
    ASSERT_FALSE(went) << "sent after the Land, correlation " << went->correlationId;
    EXPECT_EQ(went.error(), "superseded by Land");
    // A command the page issued after its Land goes as usual, after it.
    ASSERT_TRUE(operations::corvex_monitor_send_command_inner(state, {CorvexMonitorCommand::Return{}},
                                                              CorvexCommandOrder{"page-a", 4, std::nullopt}));
    ASSERT_TRUE(eventually([&] { return log.flown().size() == 3; }));
    EXPECT_EQ(log.flown(), (std::vector<std::string>{"takeoff", "land", "return"}));
    // The record of what was sent names each command by its page's order.
    std::vector<std::pair<std::string, std::uint64_t>> listed;
    for (const auto& c : snap().commandsSent) listed.emplace_back(c.page.value_or(""), c.seq.value_or(0));
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::uint64_t>>{
                          {"page-a", 1}, {"page-a", 3}, {"page-a", 4}}));
}

}  // namespace
}  // namespace app_lib::corvex_monitor::test
