// The record of vehicles left without this station, on a hand-built state
// fed through a real event channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <vector>

#include <fmt/format.h>

#include "src/corvex_monitor/event_draining.hpp"
#include "src/corvex_monitor/left_vehicles.hpp"

namespace app_lib::corvex_monitor {
namespace {

namespace ev = corvex::events;

constexpr std::uint64_t own_session = 8;
constexpr std::uint32_t agent = 1;
const std::string own_key = "1@10.0.0.2:9696";

// A report: a PX4 state with its landed state, or a core state (no landed state).
struct Report {
    std::optional<std::uint8_t> landed;  // absent: a core state
    bool armed = false;
};

ev::Event report_event(const Report& r) {
    if (!r.landed) {
        ev::VehicleCoreState core;
        core.session_id = own_session;
        core.agent_id = agent;
        core.armed = r.armed;
        core.position_z = 2.5f;
        return core;
    }
    ev::Px4State px4;
    px4.session_id = own_session;
    px4.agent_id = agent;
    px4.connected = true;
    px4.armed = r.armed;
    px4.landed_state = *r.landed;
    px4.position_z = 2.5f;
    return px4;
}

// A session to 10.0.0.2:9696 (agent 1), its link up.
class LeftRecord : public ::testing::Test {
protected:
    LeftRecord() {
        inner.sessionId = own_session;
        inner.sessionVehicle = SessionVehicle{"10.0.0.2", 9696, agent};
        inner.sessionReached = true;
        inner.peer = corvex::types::PeerConnection{"10.0.0.2:9696", {}};
        inner.linkState = "UP";
        inner.clock = [this] { return std::optional(now); };
        inner.eventReceiver = sender.subscribe();
    }

    void take(const std::vector<Report>& reports) {
        for (const auto& r : reports) {
            ASSERT_TRUE(sender.send(report_event(r)));
        }
        drain_events(inner);
    }

    void send(ev::Event e) {
        ASSERT_TRUE(sender.send(std::move(e)));
        drain_events(inner);
    }

    bool logged(std::string_view level, const std::string& message) const {
        return std::any_of(inner.logs.begin(), inner.logs.end(), [&](const model::CorvexMonitorLogEntry& e) {
            return e.level == level && e.source == "connection" && e.message == message;
        });
    }

    std::uint64_t now = 50'000;
    corvex::broadcast::Sender<ev::Event> sender{corvex::runtime::EVENT_CHANNEL_CAPACITY};
    CorvexMonitorInner inner;
};

struct WordCase {
    const char* name;
    std::vector<Report> reports;
    bool kept;
    bool inAir;
    bool armed;
};
void PrintTo(const WordCase& c, std::ostream* os) { *os << c.name; }

class InTheAirWord : public LeftRecord, public ::testing::WithParamInterface<WordCase> {};

// Landed states 2 to 4 say in the air, 1 on the ground, any other (a core
// state has none) keeps the earlier word. A vehicle is kept when its last
// report has it armed or in the air.
TEST_P(InTheAirWord, DecidesWhetherAndHowTheVehicleIsKept) {
    const WordCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(take(c.reports));
    const auto last = inner.vehicleTelemetry;
    leave_session_vehicle(inner, LeavingCause::Stopped);
    if (!c.kept) {
        EXPECT_TRUE(inner.vehiclesLeft.empty());
        return;
    }
    ASSERT_EQ(inner.vehiclesLeft.size(), 1u);
    const auto& entry = inner.vehiclesLeft.front();
    EXPECT_EQ(entry.key, own_key);
    EXPECT_EQ(entry.remoteIp, "10.0.0.2");
    EXPECT_EQ(entry.remoteTcpPort, 9696);
    EXPECT_EQ(entry.agentId, agent);
    EXPECT_EQ(entry.cause, "stopped");
    EXPECT_EQ(entry.inAir, c.inAir);
    EXPECT_EQ(entry.armed, c.armed);
    EXPECT_EQ(entry.leftAtMs, now);
    EXPECT_EQ(entry.lastState.landedState, last->landedState);
    EXPECT_EQ(entry.lastState.armed, last->armed);
    EXPECT_TRUE(logged("warn", "已离开仍在空中或已解锁的飞行器 1@10.0.0.2:9696 cause=stopped"));
}

INSTANTIATE_TEST_SUITE_P(
    Reports, InTheAirWord,
    ::testing::Values(WordCase{"NeverReported", {}, false, false, false},
                      WordCase{"InTheAir", {{2, true}}, true, true, true},
                      WordCase{"TakingOff", {{3, true}}, true, true, true},
                      WordCase{"LandingDisarmed", {{4, false}}, true, true, false},
                      WordCase{"ArmedOnTheGround", {{1, true}}, true, false, true},
                      WordCase{"OnTheGroundDisarmed", {{1, false}}, false, false, false},
                      WordCase{"CoreStateKeepsInTheAir", {{2, false}, {std::nullopt, false}}, true, true, false},
                      WordCase{"CoreStateKeepsOnTheGround", {{1, false}, {std::nullopt, false}}, false, false, false},
                      WordCase{"UnknownLandedStateKeepsInTheAir", {{2, true}, {9, false}}, true, true, false},
                      WordCase{"OnlyCoreStatesArmed", {{std::nullopt, true}}, true, false, true},
                      WordCase{"LandedAfterFlying", {{2, true}, {1, false}}, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The link lost under a flying vehicle keeps it as "link-lost"; a stop or a
// loss of the session that follows leaves nothing more and keeps that cause.
TEST_F(LeftRecord, ALostLinkKeepsItsCause) {
    ASSERT_NO_FATAL_FAILURE(take({{2, true}}));
    ASSERT_NO_FATAL_FAILURE(send(ev::Link{"10.0.0.2:9696", false}));
    ASSERT_EQ(inner.vehiclesLeft.size(), 1u);
    EXPECT_EQ(inner.vehiclesLeft.front().cause, "link-lost");
    EXPECT_TRUE(inner.sessionVehicle) << "the vehicle stays the session's";

    now += 1000;
    leave_session_vehicle(inner, LeavingCause::Stopped);
    ASSERT_EQ(inner.vehiclesLeft.size(), 1u);
    EXPECT_EQ(inner.vehiclesLeft.front().cause, "link-lost");
    EXPECT_EQ(inner.vehiclesLeft.front().leftAtMs, now - 1000);
}

// An entry ends by a report of its vehicle on the session only with the
// link up; the link coming back and a report then end it.
TEST_F(LeftRecord, AReportEndsTheEntryOnlyWithTheLinkUp) {
    ASSERT_NO_FATAL_FAILURE(take({{2, true}}));
    ASSERT_NO_FATAL_FAILURE(send(ev::Link{"10.0.0.2:9696", false}));
    ASSERT_NO_FATAL_FAILURE(take({{2, true}}));
    ASSERT_EQ(inner.vehiclesLeft.size(), 1u) << "a report with the link down ended the entry";

    ASSERT_NO_FATAL_FAILURE(send(ev::Link{"10.0.0.2:9696", true}));
    ASSERT_EQ(inner.vehiclesLeft.size(), 1u) << "the link alone ended the entry";
    ASSERT_NO_FATAL_FAILURE(take({{std::nullopt, true}}));
    EXPECT_TRUE(inner.vehiclesLeft.empty());
    EXPECT_TRUE(logged("info", "离开的飞行器 1@10.0.0.2:9696 已重新连接并报告状态"));
    EXPECT_TRUE(inner.vehicleInAir) << "a core state after the entry's report keeps its word";
}

// Acknowledging ends the named entry only, with a log line; a key that names
// none changes nothing.
TEST_F(LeftRecord, AcknowledgeEndsTheNamedEntry) {
    ASSERT_NO_FATAL_FAILURE(take({{2, true}}));
    leave_session_vehicle(inner, LeavingCause::Released);
    const auto logs = inner.logs.size();
    EXPECT_FALSE(acknowledge_left_vehicle(inner, "1@10.0.0.2:9697"));
    EXPECT_EQ(inner.vehiclesLeft.size(), 1u);
    EXPECT_EQ(inner.logs.size(), logs);
    EXPECT_TRUE(acknowledge_left_vehicle(inner, own_key));
    EXPECT_TRUE(inner.vehiclesLeft.empty());
    EXPECT_TRUE(logged("info", "已确认离开的飞行器 1@10.0.0.2:9696"));
}

// An acknowledgement that names the time of the leaving it was shown ends
// that leaving only: the vehicle linked and left again since stays.
TEST_F(LeftRecord, AcknowledgeWithATimeEndsOnlyThatLeaving) {
    ASSERT_NO_FATAL_FAILURE(take({{2, true}}));
    leave_session_vehicle(inner, LeavingCause::Released);
    const std::uint64_t first = now;
    now += 7000;
    inner.sessionVehicleLeft = false;  // linked again; left before it reported
    leave_session_vehicle(inner, LeavingCause::LinkLost);
    ASSERT_EQ(inner.vehiclesLeft.size(), 1u);
    ASSERT_EQ(inner.vehiclesLeft.front().leftAtMs, now);

    EXPECT_FALSE(acknowledge_left_vehicle(inner, own_key, first));
    ASSERT_EQ(inner.vehiclesLeft.size(), 1u);
    EXPECT_EQ(inner.vehiclesLeft.front().cause, "link-lost");
    EXPECT_TRUE(acknowledge_left_vehicle(inner, own_key, now));
    EXPECT_TRUE(inner.vehiclesLeft.empty());
}

// Left by a lost link, then a new session to it that never reached it (its
// handshake never confirmed), then a switch: the vehicle was never had back,
// so it stays as the lost link left it; once a session reaches it, a later
// leaving is its last.
TEST_F(LeftRecord, ASessionThatNeverReachedItKeepsTheEarlierLeaving) {
    ASSERT_NO_FATAL_FAILURE(take({{2, true}}));
    leave_session_vehicle(inner, LeavingCause::LinkLost);
    const std::uint64_t lost = now;
    now += 7000;
    inner.sessionVehicleLeft = false;  // a new session to it opened
    inner.sessionReached = false;
    leave_session_vehicle(inner, LeavingCause::Released);
    ASSERT_EQ(inner.vehiclesLeft.size(), 1u);
    EXPECT_EQ(inner.vehiclesLeft.front().cause, "link-lost");
    EXPECT_EQ(inner.vehiclesLeft.front().leftAtMs, lost);

    now += 7000;
    inner.sessionVehicleLeft = false;
    inner.sessionReached = true;  // its handshake confirmed, no report yet
    leave_session_vehicle(inner, LeavingCause::Released);
    ASSERT_EQ(inner.vehiclesLeft.size(), 1u);
    EXPECT_EQ(inner.vehiclesLeft.front().cause, "released");
    EXPECT_EQ(inner.vehiclesLeft.front().leftAtMs, now);
}

// 33 vehicles left in flight: the oldest goes, with a warning naming it.
TEST_F(LeftRecord, KeepsTheNewest32) {
    model::CorvexVehicleTelemetry flying;
    flying.sourceId = agent;
    flying.armed = true;
    for (std::uint16_t i = 0; i <= left_vehicle_capacity; ++i) {
        inner.sessionVehicle = SessionVehicle{"10.0.0.2", static_cast<std::uint16_t>(9000 + i), agent};
        inner.sessionVehicleLeft = false;
        inner.vehicleTelemetry = flying;
        leave_session_vehicle(inner, LeavingCause::Released);
    }
    ASSERT_EQ(inner.vehiclesLeft.size(), left_vehicle_capacity);
    EXPECT_EQ(inner.vehiclesLeft.front().key, "1@10.0.0.2:9001");
    EXPECT_EQ(inner.vehiclesLeft.back().key, fmt::format("1@10.0.0.2:{}", 9000 + left_vehicle_capacity));
    EXPECT_TRUE(logged("warn", "离开的飞行器记录已满，移除最早的 1@10.0.0.2:9000"));
}

}  // namespace
}  // namespace app_lib::corvex_monitor
