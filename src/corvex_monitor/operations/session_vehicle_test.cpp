// A session stays with the vehicle it was opened to: selecting another
// vehicle, or failing to connect to it, changes nothing for the session in
// control; only a connect that succeeds moves the monitor to the new one.
#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "src/corvex_monitor/operations/authority.hpp"
#include "src/corvex_monitor/operations/commands.hpp"
#include "src/corvex_monitor/operations/connect.hpp"
#include "src/corvex_monitor/operations/device_selection.hpp"
#include "src/corvex_monitor/operations/operations_test_support.hpp"

namespace app_lib::corvex_monitor::test {
namespace {

using model::CorvexMonitorCommand;
using model::CorvexMonitorSnapshot;

constexpr std::uint32_t agent_a = vehicle_agent_id;
constexpr std::uint32_t agent_b = vehicle_agent_id + 1;

// What reached one vehicle: flight commands, and authority requests with the
// agent id they address.
class VehicleEar {
public:
    void command(std::string_view kind) {
        std::lock_guard lock(mutex_);
        commands_.emplace_back(kind);
    }
    void authority(std::string_view action, std::uint32_t target) {
        std::lock_guard lock(mutex_);
        authority_.emplace_back(std::string(action), target);
    }
    std::size_t commands(std::string_view kind) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count(commands_.begin(), commands_.end(), kind));
    }
    std::size_t requests(std::string_view action, std::uint32_t target) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(
            std::count(authority_.begin(), authority_.end(), std::pair{std::string(action), target}));
    }
    // Requests addressed to any other agent than `target`.
    std::size_t requests_not_to(std::uint32_t target) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(
            std::count_if(authority_.begin(), authority_.end(), [&](const auto& r) { return r.second != target; }));
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> commands_;
    std::vector<std::pair<std::string, std::uint32_t>> authority_;
};

std::unique_ptr<sim::SimVehicle> start_heard_vehicle(std::uint32_t agentId, VehicleEar& ear) {
    sim::SimVehicleOptions options;
    options.agent_id = agentId;
    options.tcp_port = 0;
    options.udp_port = 0;
    options.announce.target_port = discovery_port();
    options.announce.period_ms = 100;
    options.on_command = [&ear](std::string_view kind, const corvex::SecureEnvelope&) {
        ear.command(kind);
    };
    options.on_arrival = [&ear](std::string_view kind, const corvex::SecureEnvelope& frame) {
        if (kind != "hello" && kind.substr(0, 8) != "command:") {
            const std::vector<std::uint32_t>& targets = frame.target.target_ids;
            ear.authority(kind, targets.empty() ? 0 : targets.front());
        }
    };
    auto vehicle = std::make_unique<sim::SimVehicle>(options);
    EXPECT_EQ(vehicle->start(), corvex::ErrorCode::OK);
    return vehicle;
}

std::string listed(const CorvexMonitorSnapshot& s, std::uint16_t tcpPort, std::uint32_t agentId) {
    for (const auto& d : s.discoveredDevices) {
        if (d.tcpListenPort == tcpPort && d.agentId == agentId) {
            return d.id;
        }
    }
    return "";
}

std::optional<std::uint32_t> telemetry_source(const CorvexMonitorSnapshot& s) {
    if (!s.vehicleTelemetry) {
        return std::nullopt;
    }
    return s.vehicleTelemetry->sourceId;
}

// Vehicle A in the air under this monitor's control, vehicle B listed.
class TwoVehicles : public MonitorTest {
protected:
    void SetUp() override {
        MonitorTest::SetUp();
        a = start_heard_vehicle(agent_a, earA);
        b = start_heard_vehicle(agent_b, earB);
        ASSERT_TRUE(corvex_monitor_start_inner(state, loopback_config(0)));
        ASSERT_TRUE(wait_for(state, [&](const CorvexMonitorSnapshot& s) {
            idA = listed(s, a->tcp_port(), agent_a);
            idB = listed(s, b->tcp_port(), agent_b);
            return !idA.empty() && !idB.empty();
        })) << "both vehicles must be listed";
        ASSERT_TRUE(corvex_monitor_select_discovered_device_inner(state, idA));
        auto connected = corvex_monitor_connect_inner(state);
        ASSERT_TRUE(connected) << connected.error();
        auto granted = operations::corvex_monitor_request_authority_inner(state);
        ASSERT_TRUE(granted) << granted.error();
        auto ack = operations::corvex_monitor_send_command_inner(state, {CorvexMonitorCommand::Takeoff{}});
        ASSERT_TRUE(ack) << ack.error();
        ASSERT_TRUE(wait_for(state, [](const CorvexMonitorSnapshot& s) {
            return s.vehicleTelemetry && s.vehicleTelemetry->sourceId == agent_a && s.vehicleTelemetry->zM > 0.5f;
        })) << "vehicle A never climbed";
        flying = snap();
    }
    void TearDown() override {
        MonitorTest::TearDown();
        a.reset();
        b.reset();
    }

    VehicleEar earA;
    VehicleEar earB;
    std::unique_ptr<sim::SimVehicle> a;
    std::unique_ptr<sim::SimVehicle> b;
    std::string idA;
    std::string idB;
    CorvexMonitorSnapshot flying;
};

// Lists an endpoint at `tcpPort` on loopback, announced under agent id 9;
// returns its device id.
std::string announce_endpoint(const SharedMonitorState& state, std::uint16_t tcpPort) {
    LoopbackSocket sender(SOCK_DGRAM);
    sockaddr_in listener{};
    listener.sin_family = AF_INET;
    listener.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    listener.sin_port = htons(discovery_port());
    const std::string text = "CORVEX_ENDPOINT_DISCOVERY_V1\nendpoint_id=silent\nagent_id=9\ntcp_listen_port=" +
                             std::to_string(tcpPort) + "\nudp_bind_port=1\n";
    const std::string key = "silent|127.0.0.1|" + std::to_string(tcpPort);
    ::sendto(sender.fd(), text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&listener), sizeof listener);
    EXPECT_TRUE(eventually([&] {
        return state->locked([&](CorvexMonitorInner& inner) { return inner.discoveredDevices.contains(key); });
    }));
    return key;
}

// SilentVehicle: the chosen endpoint takes the connection but never answers
// the session handshake. EnteredDeadEndpoint: B's endpoint typed in, no selection.
enum class Retarget { SelectOnly, FailedConnect, SilentVehicle, EnteredDeadEndpoint };

const char* retarget_name(Retarget retarget) {
    switch (retarget) {
        case Retarget::SelectOnly:
            return "SelectOnly";
        case Retarget::FailedConnect:
            return "FailedConnect";
        case Retarget::SilentVehicle:
            return "SilentVehicle";
        case Retarget::EnteredDeadEndpoint:
            break;
    }
    return "EnteredDeadEndpoint";
}

// The running configuration aimed at `tcpPort` on loopback and `agentId`, as
// a manual entry sends it.
model::CorvexMonitorConfig entered_endpoint(const CorvexMonitorSnapshot& running, std::uint16_t tcpPort,
                                            std::uint32_t agentId) {
    auto entered = running.config;
    entered.remoteIp = "127.0.0.1";
    entered.remoteTcpPort = tcpPort;
    entered.agentId = agentId;
    return entered;
}

void PrintTo(Retarget retarget, std::ostream* os) { *os << retarget_name(retarget); }

class SessionKeepsItsVehicle : public TwoVehicles, public ::testing::WithParamInterface<Retarget> {};

// B's process is gone; choosing B (and trying to reach it, or a vehicle
// that never answers) leaves A flying under control: renewals and the land command still go to A by A's id, and
// A's state still comes in.
TEST_P(SessionKeepsItsVehicle, WhileAnotherVehicleIsChosen) {
    const std::uint16_t portB = b->tcp_port();
    b->stop();
    LoopbackSocket silent(SOCK_STREAM);
    if (GetParam() == Retarget::EnteredDeadEndpoint) {
        auto failed = corvex_monitor_connect_inner(state, entered_endpoint(flying, portB, agent_b));
        ASSERT_FALSE(failed) << "a connect to a dead vehicle cannot succeed";
        EXPECT_EQ(failed.error(), "CORVEX_RESULT_CONNECT_ERROR");
        EXPECT_EQ(snap().config.remoteTcpPort, portB) << "the entry is what the next connect dials";
    } else {
        const std::string chosen =
            GetParam() == Retarget::SilentVehicle ? announce_endpoint(state, silent.port()) : idB;
        auto selected = corvex_monitor_select_discovered_device_inner(state, chosen);
        ASSERT_TRUE(selected) << selected.error();
        EXPECT_NE(selected->config.agentId, agent_a) << "the selection is what the next connect dials";
        EXPECT_EQ(selected->sessionState, "ACTIVE");
        EXPECT_EQ(selected->authorityState, "CONTROLLER");
    }
    if (GetParam() == Retarget::FailedConnect) {
        auto failed = corvex_monitor_connect_inner(state);
        ASSERT_FALSE(failed) << "a connect to a dead vehicle cannot succeed";
        EXPECT_EQ(failed.error(), "CORVEX_RESULT_CONNECT_ERROR");
    }
    if (GetParam() == Retarget::SilentVehicle) {
        auto failed = corvex_monitor_connect_inner(state);
        ASSERT_FALSE(failed) << "a vehicle that never answers cannot be connected";
        EXPECT_EQ(failed.error(), "Corvex session handshake did not reach ACTIVE");
    }

    const std::size_t renewals = earA.requests("renew", agent_a);
    ASSERT_TRUE(eventually([&] { return earA.requests("renew", agent_a) >= renewals + 3; }))
        << "renewals stopped reaching vehicle A";
    EXPECT_EQ(earA.requests_not_to(agent_a), 0u) << "an authority request reached A addressed to another vehicle";

    const auto after = snap();
    EXPECT_EQ(after.authorityState, "CONTROLLER");
    EXPECT_EQ(after.sessionState, "ACTIVE");
    EXPECT_TRUE(after.canSendCommands);
    EXPECT_EQ(after.sessionId, flying.sessionId);
    EXPECT_EQ(after.peerId, flying.peerId);
    EXPECT_EQ(after.remoteEndpoint, flying.remoteEndpoint) << "the session's endpoint, not the selection's";
    ASSERT_TRUE(after.sessionVehicle);
    EXPECT_EQ(after.sessionVehicle->agentId, agent_a);
    EXPECT_FALSE(after.lastError) << *after.lastError;
    ASSERT_EQ(telemetry_source(after), agent_a);
    ASSERT_TRUE(wait_for(state, [&](const CorvexMonitorSnapshot& s) {
        return telemetry_source(s) == agent_a &&
               s.vehicleTelemetry->receivedAtMs > after.vehicleTelemetry->receivedAtMs;
    })) << "vehicle A's state stopped coming in";

    auto land = operations::corvex_monitor_send_command_inner(state, {CorvexMonitorCommand::Land{}});
    ASSERT_TRUE(land) << land.error();
    ASSERT_TRUE(eventually([&] { return earA.commands("land") == 1; })) << "the land command never reached A";
    ASSERT_TRUE(wait_for(state, [&](const CorvexMonitorSnapshot& s) {
        return std::any_of(s.events.begin(), s.events.end(), [&](const model::CorvexMonitorEventEntry& e) {
            return e.correlationId == land->correlationId && e.commandPhase == "succeeded";
        });
    })) << "vehicle A did not carry out the land command";
}

INSTANTIATE_TEST_SUITE_P(Retargets, SessionKeepsItsVehicle,
                         ::testing::Values(Retarget::SelectOnly, Retarget::FailedConnect, Retarget::SilentVehicle,
                                           Retarget::EnteredDeadEndpoint),
                         [](const auto& info) { return std::string(retarget_name(info.param)); });

// How the operator names vehicle B: picked from the discovered devices, or
// its endpoint typed in.
enum class Naming { Selected, Entered };

void PrintTo(Naming naming, std::ostream* os) { *os << (naming == Naming::Selected ? "Selected" : "Entered"); }

class VehicleChange : public TwoVehicles, public ::testing::WithParamInterface<Naming> {
protected:
    OperationResult<CorvexMonitorSnapshot> connect_to_b() {
        if (GetParam() == Naming::Entered) {
            return corvex_monitor_connect_inner(state, entered_endpoint(flying, b->tcp_port(), agent_b));
        }
        EXPECT_TRUE(corvex_monitor_select_discovered_device_inner(state, idB));
        return corvex_monitor_connect_inner(state);
    }
};

// A connect that reaches B moves the monitor to B: A's lease is handed back
// to A by A's id, A's telemetry goes, and A's state, which A still sends on
// its old session, is not taken for B's.
TEST_P(VehicleChange, ConnectToAnotherVehicleLeavesNoStateOfTheFormer) {
    auto connected = connect_to_b();
    ASSERT_TRUE(connected) << connected.error();
    EXPECT_NE(telemetry_source(*connected), std::optional<std::uint32_t>(agent_a));
    EXPECT_EQ(connected->remoteEndpoint, "127.0.0.1:" + std::to_string(b->tcp_port()));
    ASSERT_TRUE(connected->sessionVehicle);
    EXPECT_EQ(connected->sessionVehicle->agentId, agent_b);
    EXPECT_TRUE(eventually([&] { return earA.requests("release", agent_a) == 1; }))
        << "A's lease was not handed back to A";
    EXPECT_EQ(earA.requests_not_to(agent_a), 0u);

    std::uint64_t seen = 0;
    int updates = 0;
    ASSERT_TRUE(wait_for(state, [&](const CorvexMonitorSnapshot& s) {
        EXPECT_NE(telemetry_source(s), std::optional<std::uint32_t>(agent_a));
        if (telemetry_source(s) == agent_b && s.vehicleTelemetry->receivedAtMs > seen) {
            seen = s.vehicleTelemetry->receivedAtMs;
            ++updates;
        }
        return updates >= 5;
    })) << "vehicle B's state never came in";
}

INSTANTIATE_TEST_SUITE_P(Namings, VehicleChange, ::testing::Values(Naming::Selected, Naming::Entered),
                         [](const auto& info) { return info.param == Naming::Selected ? "Selected" : "Entered"; });

using CommandRefusal = MonitorTest;

// A command the vehicle refuses is not lost: its failed result, with the
// vehicle's reason, shows in the events. Here the agent id typed in is not the one of the vehicle at the
// endpoint, which grants the lease asked for but takes no command for another.
TEST_F(CommandRefusal, ShowsAsAFailedResult) {
    VehicleEar ear;
    auto vehicle = start_heard_vehicle(agent_a, ear);
    auto config = loopback_config(vehicle->tcp_port());
    config.agentId = agent_b;
    ASSERT_TRUE(corvex_monitor_start_inner(state, config));
    auto connected = corvex_monitor_connect_inner(state);
    ASSERT_TRUE(connected) << connected.error();
    auto granted = operations::corvex_monitor_request_authority_inner(state);
    ASSERT_TRUE(granted) << granted.error();

    auto land = operations::corvex_monitor_send_command_inner(state, {CorvexMonitorCommand::Land{}});
    ASSERT_TRUE(land) << land.error();
    ASSERT_TRUE(wait_for(state, [&](const CorvexMonitorSnapshot& s) {
        return std::any_of(s.events.begin(), s.events.end(), [&](const model::CorvexMonitorEventEntry& e) {
            return e.correlationId == land->correlationId && e.commandPhase == "failed" && e.resultCode == 14u &&
                   e.detail == "wrong-target";
        });
    })) << "the refusal never showed";
    EXPECT_EQ(ear.commands("land"), 0u);
}

// The device selection in a hand-built state: telemetry of another vehicle
// than the one addressed afterwards goes; a recorded session keeps its own.
struct SelectionCase {
    const char* name;
    bool session;              // a session to agent A is recorded
    std::uint32_t chosen;      // agent id of the device selected
    bool telemetryKept;
    const char* sessionState;  // afterwards
};

void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }

class SelectionTelemetry : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(SelectionTelemetry, FollowsTheAddressedVehicle) {
    const SelectionCase& c = GetParam();
    auto state = create_corvex_monitor_state();
    state->locked([&](CorvexMonitorInner& inner) {
        inner.config.agentId = agent_a;
        inner.sessionState = "ACTIVE";
        if (c.session) {
            inner.sessionId = 4;
            inner.sessionVehicle = SessionVehicle{"127.0.0.1", 9000, agent_a};
        }
        model::CorvexVehicleTelemetry telemetry;
        telemetry.sourceId = agent_a;
        inner.vehicleTelemetry = telemetry;
        model::CorvexDiscoveryDevice device;
        device.id = "chosen";
        device.sourceIp = "127.0.0.1";
        device.tcpListenPort = 9100;
        device.agentId = c.chosen;
        inner.discoveredDevices.emplace(device.id, device);
    });
    auto selected = corvex_monitor_select_discovered_device_inner(state, "chosen");
    ASSERT_TRUE(selected) << selected.error();
    EXPECT_EQ(selected->vehicleTelemetry.has_value(), c.telemetryKept);
    EXPECT_EQ(selected->sessionState, c.sessionState);
    EXPECT_EQ(selected->config.agentId, c.chosen);
    EXPECT_EQ(selected->remoteEndpoint, c.session ? "127.0.0.1:9000" : "127.0.0.1:9100");
}

INSTANTIATE_TEST_SUITE_P(Cases, SelectionTelemetry,
                         ::testing::Values(SelectionCase{"OtherVehicleNoSession", false, agent_b, false,
                                                         "DISCOVERY_SELECTED"},
                                           SelectionCase{"SameVehicleNoSession", false, agent_a, true,
                                                         "DISCOVERY_SELECTED"},
                                           SelectionCase{"OtherVehicleDuringSession", true, agent_b, true, "ACTIVE"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace app_lib::corvex_monitor::test
