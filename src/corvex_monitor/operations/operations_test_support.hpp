#pragma once
// Shared pieces of the operation tests: a simulated vehicle on loopback,
// a monitor configuration that reaches it, and polling helpers.
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "link/transport/port_test_support.hpp"
#include "src/corvex_monitor/model/config.hpp"
#include "src/corvex_monitor/model/records.hpp"
#include "src/corvex_monitor/operations/connect.hpp"
#include "src/corvex_monitor/operations/lifecycle.hpp"
#include "src/corvex_monitor/snapshot/snapshot.hpp"
#include "src/corvex_monitor/state.hpp"
#include "src/tolvane_gateway/testing/loopback_socket.hpp"
#include "tools/sim_vehicle/sim_vehicle.hpp"

namespace app_lib::corvex_monitor::test {

inline constexpr std::uint32_t vehicle_agent_id = 7;

using corvex::testing::free_port;
using tolvane_gateway::testing::LoopbackSocket;

// A free UDP port for the monitor's discovery listener, chosen once per
// process and handed over through its environment variable.
inline std::uint16_t discovery_port() {
    static const std::uint16_t port = [] {
        const std::uint16_t free = free_port(SOCK_DGRAM);
        ::setenv("TOLVANE_GCS_CORVEX_DISCOVERY_PORT", std::to_string(free).c_str(), 1);
        return free;
    }();
    return port;
}

// A configuration on ephemeral ports, aimed at `tcpPort` on loopback.
inline model::CorvexMonitorConfig loopback_config(std::uint16_t tcpPort) {
    model::CorvexMonitorConfig config;
    config.remoteIp = tcpPort == 0 ? "" : "127.0.0.1";
    config.remoteTcpPort = tcpPort;
    config.agentId = vehicle_agent_id;
    config.nodeName = "operations_test";
    return config;
}

inline std::unique_ptr<sim::SimVehicle> start_vehicle(bool announce) {
    sim::SimVehicleOptions options;
    options.agent_id = vehicle_agent_id;
    options.tcp_port = 0;
    options.udp_port = 0;
    if (announce) {
        options.announce.target_port = discovery_port();
        options.announce.period_ms = 100;
    }
    auto vehicle = std::make_unique<sim::SimVehicle>(options);
    EXPECT_EQ(vehicle->start(), corvex::ErrorCode::OK);
    return vehicle;
}

// Polls snapshots until `done` holds; false after a generous time-out.
inline bool wait_for(const SharedMonitorState& state, const std::function<bool(const model::CorvexMonitorSnapshot&)>& done,
                     std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done(snapshot::corvex_monitor_snapshot_inner(state))) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Polls `done` until it holds; false after a generous time-out.
inline bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Returns once every event the monitor's link published before this call has
// been drained: a failed connect publishes an error after them, and the
// error shows once drained.
inline void drain_everything_published(const SharedMonitorState& state) {
    LoopbackSocket closed(SOCK_STREAM, false);
    const auto runtime = state->locked([](CorvexMonitorInner& inner) { return inner.runtime; });
    ASSERT_TRUE(runtime);
    const auto events = snapshot::corvex_monitor_snapshot_inner(state).events;
    const auto before = events.empty() ? 0 : events.back().id;
    ASSERT_FALSE(runtime->peer_connect("127.0.0.1", closed.port()));
    ASSERT_TRUE(wait_for(state, [&](const model::CorvexMonitorSnapshot& s) {
        return std::any_of(s.events.begin(), s.events.end(), [&](const model::CorvexMonitorEventEntry& e) {
            return e.id > before && e.eventType == "error";
        });
    }));
}

// Log lines written by operations, leaving out the discovery listener's,
// which arrive on its own thread.
inline std::size_t operation_logs(const model::CorvexMonitorSnapshot& s) {
    return static_cast<std::size_t>(std::count_if(s.logs.begin(), s.logs.end(), [](const model::CorvexMonitorLogEntry& e) {
        return e.source != "discovery";
    }));
}

// A fresh monitor that is stopped after each test; its discovery listener
// never touches a fixed port.
class MonitorTest : public ::testing::Test {
protected:
    void SetUp() override { discovery_port(); }
    void TearDown() override { corvex_monitor_stop_inner(state); }

    model::CorvexMonitorSnapshot snap() { return snapshot::corvex_monitor_snapshot_inner(state); }

    SharedMonitorState state = create_corvex_monitor_state();
};

// A monitor started without a remote endpoint, connected by endpoints typed in.
class TypedEndpointMonitor : public MonitorTest {
protected:
    void SetUp() override {
        MonitorTest::SetUp();
        ASSERT_TRUE(corvex_monitor_start_inner(state, loopback_config(0)));
        running = snap().config;
    }

    OperationResult<model::CorvexMonitorSnapshot> connect_to(std::uint16_t tcpPort, std::uint32_t agentId) {
        auto entered = running;
        entered.remoteIp = "127.0.0.1";
        entered.remoteTcpPort = tcpPort;
        entered.agentId = agentId;
        return corvex_monitor_connect_inner(state, entered);
    }

    model::CorvexMonitorConfig running;
};

}  // namespace app_lib::corvex_monitor::test
