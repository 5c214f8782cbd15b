// Vehicles this station leaves armed or in the air are kept in the snapshot,
// each with the true cause, until acknowledged or linked again and reported.
#include <algorithm>
#include <memory>
#include <ostream>
#include <string>

#include <fmt/format.h>

#include "src/corvex_monitor/operations/authority.hpp"
#include "src/corvex_monitor/operations/commands.hpp"
#include "src/corvex_monitor/operations/connect.hpp"
#include "src/corvex_monitor/operations/holdable_relay.hpp"
#include "src/corvex_monitor/operations/operations_test_support.hpp"

namespace app_lib::corvex_monitor::test {
namespace {

using model::CorvexMonitorCommand;
using model::CorvexMonitorSnapshot;
using model::StopReason;

constexpr std::uint32_t agent_b = vehicle_agent_id + 1;

std::unique_ptr<sim::SimVehicle> start_sim(std::uint32_t agentId) {
    sim::SimVehicleOptions options;
    options.agent_id = agentId;
    options.tcp_port = 0;
    options.udp_port = 0;
    auto vehicle = std::make_unique<sim::SimVehicle>(options);
    EXPECT_EQ(vehicle->start(), corvex::ErrorCode::OK);
    return vehicle;
}

std::string key_of(std::uint32_t agentId, std::uint16_t tcpPort) {
    return fmt::format("{}@127.0.0.1:{}", agentId, tcpPort);
}

bool has_log(const CorvexMonitorSnapshot& s, std::string_view level, const std::string& message) {
    return std::any_of(s.logs.begin(), s.logs.end(), [&](const model::CorvexMonitorLogEntry& e) {
        return e.level == level && e.source == "connection" && e.message == message;
    });
}

bool reports_from(const CorvexMonitorSnapshot& s, std::uint16_t tcpPort, std::uint8_t landedState) {
    return s.linkState == "UP" && s.remoteEndpoint == "127.0.0.1:" + std::to_string(tcpPort) &&
           s.vehicleTelemetry && s.vehicleTelemetry->landedState == landedState;
}

// A monitor started without a remote endpoint, connected by endpoints typed in.
class LeftVehicles : public MonitorTest {
protected:
    void SetUp() override {
        MonitorTest::SetUp();
        ASSERT_TRUE(corvex_monitor_start_inner(state, loopback_config(0)));
        running = snap().config;
    }

    OperationResult<CorvexMonitorSnapshot> connect_to(std::uint16_t tcpPort, std::uint32_t agentId) {
        auto entered = running;
        entered.remoteIp = "127.0.0.1";
        entered.remoteTcpPort = tcpPort;
        entered.agentId = agentId;
        return corvex_monitor_connect_inner(state, entered);
    }

    // Connects and, when `flying`, takes control and climbs; returns once a
    // full report of the vehicle (in the air or on the ground) is taken in.
    void link(std::uint16_t tcpPort, std::uint32_t agentId, bool flying) {
        auto connected = connect_to(tcpPort, agentId);
        ASSERT_TRUE(connected) << connected.error();
        if (flying) {
            auto granted = operations::corvex_monitor_request_authority_inner(state);
            ASSERT_TRUE(granted) << granted.error();
            ASSERT_TRUE(operations::corvex_monitor_send_command_inner(state, {CorvexMonitorCommand::Takeoff{}}));
        }
        ASSERT_TRUE(wait_for(state, [&](const CorvexMonitorSnapshot& s) {
            return reports_from(s, tcpPort, flying ? 2 : 1) && (!flying || s.vehicleTelemetry->zM > 0.5f);
        })) << "no report of the vehicle " << (flying ? "in the air" : "on the ground");
    }

    model::CorvexMonitorConfig running;
};

enum class Leaving { Switch, Stop, SessionEnd, Restart, LinkCut };

struct LeavingCase {
    const char* name;
    Leaving leaving;
    const char* cause;
};
void PrintTo(const LeavingCase& c, std::ostream* os) { *os << c.name; }

class EachLeaving : public LeftVehicles, public ::testing::WithParamInterface<std::tuple<LeavingCase, bool>> {};

// Vehicle A, behind a relay that can cut its link, is left in one of the
// ways a station leaves a vehicle. Flying, it is kept with the cause, its
// endpoint and its last report, and a later stop changes nothing of it; on
// the ground and disarmed it is not kept.
TEST_P(EachLeaving, KeepsAFlyingVehicleWithItsCause) {
    const auto& [c, flying] = GetParam();
    auto a = start_sim(vehicle_agent_id);
    auto b = start_sim(agent_b);
    auto relay = std::make_unique<HoldableRelay>(a->tcp_port());
    const std::uint16_t port = relay->port();
    ASSERT_NO_FATAL_FAILURE(link(port, vehicle_agent_id, flying));
    const auto before = snap();
    ASSERT_TRUE(before.vehiclesLeft.empty());

    switch (c.leaving) {
        case Leaving::Switch:
            ASSERT_TRUE(connect_to(b->tcp_port(), agent_b));
            break;
        case Leaving::Stop:
            corvex_monitor_stop_inner(state);
            break;
        case Leaving::SessionEnd:
            corvex_monitor_stop_inner(state, StopReason::SessionEnd);
            break;
        case Leaving::Restart:
            ASSERT_TRUE(corvex_monitor_start_inner(state, running));
            break;
        case Leaving::LinkCut:
            relay.reset();
            ASSERT_TRUE(wait_for(state, [](const CorvexMonitorSnapshot& s) { return s.linkState == "DOWN"; }));
            break;
    }
    const auto left = snap();
    if (!flying) {
        EXPECT_TRUE(left.vehiclesLeft.empty()) << "a vehicle on the ground and disarmed was kept as left";
        return;
    }
    ASSERT_EQ(left.vehiclesLeft.size(), 1u);
    const auto& entry = left.vehiclesLeft.front();
    EXPECT_EQ(entry.key, key_of(vehicle_agent_id, port));
    EXPECT_EQ(entry.remoteIp, "127.0.0.1");
    EXPECT_EQ(entry.remoteTcpPort, port);
    EXPECT_EQ(entry.agentId, vehicle_agent_id);
    EXPECT_EQ(entry.cause, c.cause);
    EXPECT_TRUE(entry.inAir);
    EXPECT_TRUE(entry.armed);
    EXPECT_EQ(entry.lastState.sourceId, vehicle_agent_id);
    EXPECT_TRUE(entry.lastState.armed);
    EXPECT_GT(entry.lastState.zM, 0.5f);
    EXPECT_GE(entry.lastState.receivedAtMs, before.vehicleTelemetry->receivedAtMs);
    EXPECT_GE(entry.leftAtMs, entry.lastState.receivedAtMs);
    EXPECT_TRUE(has_log(left, "warn", fmt::format("已离开仍在空中或已解锁的飞行器 {} cause={}", entry.key, c.cause)));

    corvex_monitor_stop_inner(state);
    const auto stopped = snap();
    ASSERT_EQ(stopped.vehiclesLeft.size(), 1u) << "a stop ended the entry or left the vehicle twice";
    EXPECT_EQ(stopped.vehiclesLeft.front().cause, c.cause);
    EXPECT_EQ(stopped.vehiclesLeft.front().leftAtMs, entry.leftAtMs);
}

INSTANTIATE_TEST_SUITE_P(
    Monitor, EachLeaving,
    ::testing::Combine(::testing::Values(LeavingCase{"SwitchToAnotherVehicle", Leaving::Switch, "released"},
                                         LeavingCase{"Stop", Leaving::Stop, "stopped"},
                                         LeavingCase{"StopAtSessionEnd", Leaving::SessionEnd, "session-ended"},
                                         LeavingCase{"StartReplacingTheRuntime", Leaving::Restart, "released"},
                                         LeavingCase{"LinkCut", Leaving::LinkCut, "link-lost"}),
                       ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Flying" : "Grounded");
    });

// A and B answer to the same agent id at different ports: they are two
// vehicles. Linking B, and B's reports, leave A's entry as it is.
TEST_F(LeftVehicles, SameAgentIdElsewhereIsAnotherVehicle) {
    auto a = start_sim(vehicle_agent_id);
    auto b = start_sim(vehicle_agent_id);
    ASSERT_NO_FATAL_FAILURE(link(a->tcp_port(), vehicle_agent_id, true));
    auto switched = connect_to(b->tcp_port(), vehicle_agent_id);
    ASSERT_TRUE(switched) << switched.error();
    ASSERT_EQ(switched->vehiclesLeft.size(), 1u);
    const auto entry = switched->vehiclesLeft.front();
    EXPECT_EQ(entry.key, key_of(vehicle_agent_id, a->tcp_port()));

    ASSERT_TRUE(wait_for(state, [&](const CorvexMonitorSnapshot& s) { return reports_from(s, b->tcp_port(), 1); }))
        << "vehicle B never reported";
    const auto after = snap();
    ASSERT_EQ(after.vehiclesLeft.size(), 1u) << "B's report ended A's entry";
    EXPECT_EQ(after.vehiclesLeft.front().key, entry.key);
    EXPECT_EQ(after.vehiclesLeft.front().lastState.receivedAtMs, entry.lastState.receivedAtMs);
}

enum class AfterRelink { Reports, LeftAgain };

class Relinked : public LeftVehicles, public ::testing::WithParamInterface<AfterRelink> {};

// A, released in flight, is linked again while its reports are stalled: its
// entry stays, and the end of the connection the release closed is no loss
// of the new one. Once A reports on the new session, the entry ends; left
// again before that, it stays with the new cause and its old last report.
TEST_P(Relinked, VehicleStaysLeftUntilItReports) {
    auto a = start_sim(vehicle_agent_id);
    auto b = start_sim(agent_b);
    ASSERT_NO_FATAL_FAILURE(link(a->tcp_port(), vehicle_agent_id, true));
    auto released = connect_to(b->tcp_port(), agent_b);
    ASSERT_TRUE(released) << released.error();
    ASSERT_EQ(released->vehiclesLeft.size(), 1u);
    const auto entry = released->vehiclesLeft.front();
    ASSERT_EQ(entry.cause, "released");

    a->stall_state(true);
    auto relinked = connect_to(a->tcp_port(), vehicle_agent_id);
    ASSERT_TRUE(relinked) << relinked.error();
    // The end of A's replaced connection is drained while A is linked again.
    ASSERT_NO_FATAL_FAILURE(drain_everything_published(state));
    const auto linked = snap();
    ASSERT_EQ(linked.vehiclesLeft.size(), 1u) << "linking A again ended its entry before A reported";
    EXPECT_EQ(linked.vehiclesLeft.front().key, entry.key);
    EXPECT_EQ(linked.vehiclesLeft.front().cause, "released") << "the replaced connection's end taken for A's loss";
    EXPECT_EQ(linked.linkState, "UP");
    EXPECT_NE(linked.lastNote, "与飞行器的链路已断开");
    EXPECT_FALSE(has_log(linked, "warn", "与飞行器的链路已断开 peer=127.0.0.1:" + std::to_string(a->tcp_port())));

    if (GetParam() == AfterRelink::Reports) {
        a->stall_state(false);
        ASSERT_TRUE(wait_for(state, [](const CorvexMonitorSnapshot& s) { return s.vehiclesLeft.empty(); }))
            << "A reported on its new session and is still kept as left";
        const auto back = snap();
        EXPECT_TRUE(back.vehicleTelemetry);
        EXPECT_TRUE(has_log(back, "info", fmt::format("离开的飞行器 {} 已重新连接并报告状态", entry.key)));
        return;
    }
    const auto stopped = corvex_monitor_stop_inner(state);
    ASSERT_EQ(stopped.vehiclesLeft.size(), 1u) << "A, left again before it reported, was forgotten";
    const auto& kept = stopped.vehiclesLeft.front();
    EXPECT_EQ(kept.key, entry.key);
    EXPECT_EQ(kept.cause, "stopped");
    EXPECT_GE(kept.leftAtMs, entry.leftAtMs);
    EXPECT_TRUE(kept.inAir);
    EXPECT_EQ(kept.lastState.receivedAtMs, entry.lastState.receivedAtMs);
    EXPECT_EQ(kept.lastState.zM, entry.lastState.zM);
}

INSTANTIATE_TEST_SUITE_P(Monitor, Relinked, ::testing::Values(AfterRelink::Reports, AfterRelink::LeftAgain),
                         [](const auto& info) {
                             return info.param == AfterRelink::Reports ? "ThenReports" : "ThenLeftAgain";
                         });

}  // namespace
}  // namespace app_lib::corvex_monitor::test
