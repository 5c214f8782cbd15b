/*
 * Checks a Runtime's start and stop through its public members and counters. A second start while
 * running returns OK but keeps the first configuration and TCP port. Stop can be repeated and
 * leaves nothing listening. A start that fails to bind undoes what it had started. Stop forgets
 * sessions and leases learned while running. The message and session id counters are read before,
 * between and after starts to show they carry on across a restart.
 */
#include <gtest/gtest.h>

#include "link/runtime/runtime_test_support.hpp"

namespace corvex {
namespace {

using test::eventually;

TEST(RuntimeLifecycle, ASecondStartKeepsTheFirstConfigurationAndIdsOutliveARestart) {
    Runtime runtime;
    runtime.stop();  // never started: nothing happens
    EXPECT_FALSE(runtime.running);
    // On a fresh, never-started runtime both counters hand out 1 first.
    EXPECT_EQ(runtime.allocate_message_id(), 1u);
    EXPECT_EQ(runtime.allocate_session_id(), 1u);

    RuntimeConfig first = test::loopback_config(2, 7);
    ASSERT_EQ(runtime.start(first), ErrorCode::OK);
    EXPECT_TRUE(runtime.running);
    const uint16_t tcp_port = runtime.tcp_server.local_port();
    RuntimeConfig second = test::loopback_config(2, 8);
    // The runtime is already running, so the second configuration is ignored: the agent id stays 7
    // and the listening port is unchanged.
    EXPECT_EQ(runtime.start(second), ErrorCode::OK);
    EXPECT_EQ(runtime.config.identity.agent_id, 7u);
    EXPECT_EQ(runtime.tcp_server.local_port(), tcp_port);

    const uint64_t last = runtime.allocate_message_id();
    runtime.stop();
    // Stopping an already stopped runtime changes nothing, and afterwards the TCP server reports
    // port 0.
    runtime.stop();
    EXPECT_FALSE(runtime.running);
    EXPECT_EQ(runtime.tcp_server.local_port(), 0);
    ASSERT_EQ(runtime.start(second), ErrorCode::OK);
    EXPECT_EQ(runtime.config.identity.agent_id, 8u);
    // Stop does not reset the counters. The next message id follows `last`. The session counter,
    // used once before the first start, gives 2.
    EXPECT_EQ(runtime.allocate_message_id(), last + 1);
    EXPECT_EQ(runtime.allocate_session_id(), 2u);
}

TEST(RuntimeLifecycle, AFailedStartStopsWhatItStartedAndALaterStartSucceeds) {
    test::RawUdp udp_holder;  // holds a UDP port without address reuse
    asio::io_context io;
    // An acceptor bound to an ephemeral loopback port keeps that TCP port busy, so a runtime told
    // to listen there fails to bind.
    asio::ip::tcp::acceptor tcp_holder(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));

    struct Case {
        const char* name;
        std::function<void(RuntimeConfig&)> take_port;
    };
    const std::vector<Case> cases = {
        {"UDP port in use", [&](RuntimeConfig& c) { c.udp_bind_port = udp_holder.port(); }},
        {"TCP port in use", [&](RuntimeConfig& c) { c.tcp_listen_port = tcp_holder.local_endpoint().port(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Runtime runtime;
        RuntimeConfig config = test::loopback_config(2, 7);
        // Only the port named by the case is taken, so the other transport starts first and must
        // then be stopped again by the failing start.
        c.take_port(config);
        EXPECT_EQ(runtime.start(config), ErrorCode::BIND_ERROR);
        EXPECT_FALSE(runtime.running);
        // After BIND_ERROR no half-started part remains: UDP is not running, TCP has no port, and
        // the client pool refuses new connections.
        EXPECT_FALSE(runtime.udp_transport.is_running());
        EXPECT_EQ(runtime.tcp_server.local_port(), 0);
        EXPECT_EQ(runtime.tcp_client_pool.connect_peer("127.0.0.1", 1), ErrorCode::RUNTIME_STOPPED);

        // The same Runtime object starts normally once it is given free ports.
        ASSERT_EQ(runtime.start(test::loopback_config(2, 7)), ErrorCode::OK);
        EXPECT_TRUE(runtime.udp_transport.is_running());
    }
}

TEST(RuntimeLifecycle, StopForgetsSessionsAndLeasesAndNoLongerListens) {
    Runtime vehicle;
    Runtime op;
    ASSERT_EQ(vehicle.start(test::loopback_config(2, 7)), ErrorCode::OK);
    ASSERT_EQ(op.start(test::loopback_config(1, 1001)), ErrorCode::OK);
    std::string peer_id;
    ASSERT_EQ(op.tcp_client_pool.connect_peer("127.0.0.1", vehicle.tcp_server.local_port(), &peer_id), ErrorCode::OK);
    const uint64_t session_id = op.session_client.open_active_session(peer_id, "op");
    ASSERT_TRUE(eventually([&] { return op.session_server.has_active_session(session_id); }));
    const TargetSelector target = test::entity_target(2, {7});
    ASSERT_EQ(op.request_authority(peer_id, session_id, target, ControlSource{1}, 60000, false), ErrorCode::OK);
    // Before stop the vehicle knows the operator's session and holds a lease for the target, so
    // what follows shows that stop dropped both.
    ASSERT_TRUE(eventually([&] { return vehicle.current_authority_for_target(target, nullptr); }));

    vehicle.stop();
    EXPECT_FALSE(vehicle.describe_session_internal(session_id, nullptr));
    EXPECT_FALSE(vehicle.current_authority(nullptr));
    EXPECT_EQ(vehicle.send_envelope_to_peer(peer_id, SecureEnvelope{}), ErrorCode::RUNTIME_STOPPED);
}

}  // namespace
}  // namespace corvex
