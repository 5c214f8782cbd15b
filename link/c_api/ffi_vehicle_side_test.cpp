// The vehicle-side functions of the C interface: a C handle as the vehicle
// grants control and publishes its core state to an in-process operator.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "link/c_api/capi_test_support.hpp"
#include "link/runtime/runtime.hpp"

namespace {

using namespace capi_test;

// The two ids differ so each assertion shows which side's identity ended up in a record:
// OPERATOR_ID in the vehicle's session info, VEHICLE_ID as the source of the operator's message.
constexpr uint32_t VEHICLE_ID = 7;
constexpr uint32_t OPERATOR_ID = 1007;

// Written by the operator's callbacks and read by the test thread through wait_until, so each
// access holds mutex.
struct OperatorLog {
    std::mutex mutex;
    std::string accepted_peer;  // the vehicle's connection, as the operator names it
    // Empty until the first core-state message arrives; the wait further down polls has_value().
    std::optional<corvex::TypedMessage<corvex::VehicleCoreState>> core;
};

TEST(FfiVehicleSide, GrantsControlAndPublishesCoreState) {
    OperatorLog log;
    corvex::Runtime op;
    // Only link-up events from the operator's TCP server are kept, so accepted_peer holds the
    // connection the vehicle opened, named as the operator sees it, which is the peer the operator
    // must use to open a session and request authority.
    op.event_bus.subscribe_link([&](const corvex::LinkEvent& e) {
        std::lock_guard lock(log.mutex);
        if (e.up && e.transport == corvex::TransportType::TcpServer) log.accepted_peer = e.peer.peer_id;
    });
    op.state_subscriber.subscribe_vehicle_core([&](const corvex::TypedMessage<corvex::VehicleCoreState>& m) {
        std::lock_guard lock(log.mutex);
        log.core = m;
    });
    corvex::RuntimeConfig op_config;
    // Port 0 leaves the choice of a free port to the system; the vehicle later connects to
    // whatever op.tcp_server.local_port() reports.
    op_config.udp_bind_port = 0;
    op_config.tcp_listen_port = 0;
    // The vehicle's session info must show these values: agent_type 1, agent_id OPERATOR_ID and
    // role 2.
    op_config.identity = {1, OPERATOR_ID, 2, {}};
    ASSERT_EQ(op.start(op_config), corvex::ErrorCode::OK);

    auto vehicle = create_handle();
    auto config = make_config(2, VEHICLE_ID, 1);
    ASSERT_EQ(corvex_runtime_start(vehicle.get(), &config), CORVEX_RESULT_OK);
    // Filled by corvex_peer_connect with the operator's peer id as the vehicle names it; the
    // session info and the lease holder are both compared with it.
    corvex_peer to_operator{};
    ASSERT_EQ(corvex_peer_connect(vehicle.get(), "127.0.0.1", op.tcp_server.local_port(), &to_operator),
              CORVEX_RESULT_OK);

    std::string from_vehicle;
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(log.mutex);
        from_vehicle = log.accepted_peer;
        return !from_vehicle.empty();
    }));
    // A zero id fails the test, so 0 is treated here as no session.
    const uint64_t session_id = op.session_client.open_active_session(from_vehicle, "operator");
    ASSERT_NE(session_id, 0u);
    ASSERT_TRUE(wait_until([&] { return op.session_server.has_active_session(session_id); }));

    corvex_session session{session_id};
    corvex_session_info info;
    // The record is zeroed so the later checks see only what corvex_session_describe wrote;
    // struct_size is then set by hand because the library only reads it.
    std::memset(&info, 0, sizeof(info));
    info.struct_size = sizeof(info);
    ASSERT_EQ(corvex_session_describe(vehicle.get(), &session, &info), CORVEX_RESULT_OK);
    // 5 is ACTIVE.
    EXPECT_EQ(info.state, 5);
    EXPECT_EQ(info.agent_type, 1);
    EXPECT_EQ(info.agent_id, OPERATOR_ID);
    EXPECT_EQ(info.role, 2);
    EXPECT_EQ(text(info.node_name), "operator");
    EXPECT_EQ(text(info.peer.peer_id), text(to_operator.peer_id));

    // Scope 1 (one entity), agent type 2, target id VEHICLE_ID, as the lease checks below expect.
    const corvex::TargetSelector vehicle_target{1, 2, 0, {VEHICLE_ID}};
    ASSERT_EQ(op.request_authority(from_vehicle, session_id, vehicle_target, corvex::ControlSource{3}, 3000, false),
              corvex::ErrorCode::OK);
    corvex_authority_lease lease;
    // corvex_authority_current succeeds only once the vehicle holds a lease, so polling it waits
    // for the grant to arrive.
    ASSERT_TRUE(wait_until([&] { return corvex_authority_current(vehicle.get(), &lease) == CORVEX_RESULT_OK; }));
    EXPECT_EQ(lease.state, 2);
    EXPECT_EQ(lease.session_id, session_id);
    // 24 is sizeof(corvex_target_selector), filled in by the library rather than the caller.
    EXPECT_EQ(lease.target.struct_size, 24u);
    EXPECT_EQ(lease.target.scope, 1);
    EXPECT_EQ(lease.target.agent_type, 2);
    EXPECT_EQ(lease.target.target_id, VEHICLE_ID);
    EXPECT_EQ(lease.control_source, 3);
    EXPECT_EQ(lease.lease_ms, 3000u);
    EXPECT_GT(lease.expires_at_ms, 0u);
    EXPECT_EQ(text(lease.holder.peer_id), text(to_operator.peer_id));

    const auto operator_target = entity_target(1, OPERATOR_ID);
    corvex_vehicle_core_state state{};
    // 5 is neither 0 nor 1, yet the operator's message reports armed as true.
    state.armed = 5;
    state.nav_mode = 4;
    state.position_z = -1.5f;
    state.battery_percent = 42;
    // Session id 0 is allowed here, and the operator's envelope carries it as 0.
    ASSERT_EQ(corvex_publish_vehicle_core_state(vehicle.get(), &to_operator, &operator_target, &state, 0),
              CORVEX_RESULT_OK);
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(log.mutex);
        return log.core.has_value();
    }));
    {
        std::lock_guard lock(log.mutex);
        EXPECT_TRUE(log.core->message.armed);
        EXPECT_EQ(log.core->message.nav_mode, 4);
        EXPECT_EQ(log.core->message.position_z, -1.5f);
        EXPECT_EQ(log.core->message.battery_percent, 42.0f);
        EXPECT_EQ(log.core->envelope.session_id, 0u);
        EXPECT_EQ(log.core->envelope.source.agent_id, VEHICLE_ID);
    }

    vehicle.reset();
    op.stop();
}

}  // namespace
