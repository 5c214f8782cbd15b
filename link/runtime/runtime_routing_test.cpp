/*
 * Checks how the runtime routes what it sends: which transport each class takes and when UDP falls
 * back to TCP. It also covers how a channel policy overrides class and transport, what unreachable
 * peers and a stopped runtime return, that an answer goes back the way its request came, and that
 * tracing can be turned off. Each case starts a vehicle runtime and opens a session from a raw
 * peer over TCP. It then compares the outbound trace records of one message id with the expected
 * stages, transports and details.
 */
#include <gtest/gtest.h>

#include "link/runtime/runtime_test_support.hpp"

namespace corvex {
namespace {

using test::eventually;

// The runtime under test is a vehicle with a raw operator that opened a
// session over TCP and announced a UDP socket of its own as the UDP route.
class RoutingTest : public ::testing::Test {
public:
    // Rebuilds the config on every call so one case's changes don't leak into the next; a reused
    // vehicle must be stopped first.
    void start(const std::function<void(RuntimeConfig&)>& configure = {}) {
        config_ = test::loopback_config(2, 7);
        if (configure) {
            configure(config_);
        }
        ASSERT_EQ(vehicle_.start(config_), ErrorCode::OK);
        // The raw peer connects to the vehicle's TCP server, so the vehicle has no client-pool
        // connection to it.
        tcp_ = std::make_unique<test::RawPeer>(vehicle_.tcp_server.local_port());
    }

    // Opens session `session_id`; `complete` false stops after the Hello.
    void open(uint64_t session_id, uint16_t udp_port, bool complete = true) {
        // The UDP port announced in Hello and Capabilities becomes the session's UDP route; port 0
        // leaves it unusable.
        send_session(session_id, SessionHello{"raw", config_.capability_flags, udp_port});
        if (complete) {
            send_session(session_id, SessionAuthenticate{config_.shared_secret});
            send_session(session_id, SessionCapabilities{config_.capability_flags, udp_port});
            send_session(session_id, SessionReady{});
        }
        // Waits for Active, or for Handshaking when the opening is cut short, before reading the
        // peer id the vehicle gave this connection.
        ASSERT_TRUE(eventually([&] {
            SessionDescriptor s;
            return vehicle_.describe_session_internal(session_id, &s) &&
                   s.state == (complete ? SessionState::Active : SessionState::Handshaking);
        }));
        SessionDescriptor s;
        vehicle_.describe_session_internal(session_id, &s);
        peer_id_ = s.peer.peer_id;
    }

    template <typename Record>
    void send_session(uint64_t session_id, const Record& record) {
        // Each frame takes the next message id after 100 and is tagged with the test's config, so
        // the vehicle accepts it when tags are required.
        SecureEnvelope e = test::frame_envelope(MessageFamily::Session, Record::message_type, test::payload_of(record),
                                                test::broadcast_target(), session_id, ++last_id_, kOperator);
        tag(e);
        tcp_->send(e);
    }
    void tag(SecureEnvelope& e) const { apply_runtime_security_tag(config_, &e); }

    // A vehicle state message of the given class, ready to send.
    SecureEnvelope outbound(QosClass qos, uint64_t session_id, MessageFamily family = MessageFamily::StateEvent,
                            uint16_t type = 1) {
        SecureEnvelope e = make_runtime_envelope(config_.identity, test::entity_target(1, {1001}), session_id, 0, qos,
                                                 family, type, {1, 2, 3}, 0);
        // The vehicle allocates the id, so sends() can pick out this message's trace records
        // alone.
        e.message_id = vehicle_.allocate_message_id();
        return e;
    }

    // Outbound send records of one message: (stage, transport, detail).
    std::vector<std::tuple<PacketTraceStage, TransportType, std::string>> sends(uint64_t message_id) const {
        std::vector<std::tuple<PacketTraceStage, TransportType, std::string>> out;
        // Inbound records and those of other messages are skipped; the order is that of the
        // snapshot.
        for (const PacketTraceRecord& r : vehicle_.event_bus.packet_trace_snapshot()) {
            if (r.direction == PacketTraceDirection::Outbound && r.envelope.message_id == message_id) {
                out.emplace_back(r.stage, r.transport, r.detail);
            }
        }
        return out;
    }

    const EndpointIdentity kOperator{1, 1001, 2, {}};
    RuntimeConfig config_;
    test::RawUdp udp_;
    Runtime vehicle_;
    std::unique_ptr<test::RawPeer> tcp_;
    std::string peer_id_;
    uint64_t last_id_ = 100;
};

using Stage = PacketTraceStage;
using T = TransportType;

// Each case gives a config, a class, whether the session is active and has a UDP port, and expects
// a result, the inbox that gets the frame and the exact trace.
TEST_F(RoutingTest, QosClassChoosesTheTransportAndUdpFallsBackToTcp) {
    struct Case {
        const char* name;
        std::function<void(RuntimeConfig&)> configure;
        QosClass qos;
        bool session_active;
        bool announce_udp_port;
        ErrorCode expected;
        bool arrives_by_udp;
        std::vector<std::tuple<Stage, T, std::string>> trace;
    };
    // The usual TCP trace: the client pool has no connection to the raw peer and fails, and the
    // server carries the frame.
    const auto tcp_ok = std::vector<std::tuple<Stage, T, std::string>>{{Stage::Encoded, T::TcpClient, ""},
                                                                        {Stage::SendFailed, T::TcpClient,
                                                                         "tcp-client-send-failed"},
                                                                        {Stage::Encoded, T::TcpServer, ""},
                                                                        {Stage::Sent, T::TcpServer, ""}};
    const auto udp_ok =
        std::vector<std::tuple<Stage, T, std::string>>{{Stage::Encoded, T::Udp, ""}, {Stage::Sent, T::Udp, ""}};
    // With the fixture's default table, class 2 goes by TCP and classes 3 and 4 by UDP; the
    // all-UDP table shows that class 1 ignores the table.
    const std::vector<Case> cases = {
        {"class 1 always TCP", [](RuntimeConfig& c) { c.qos_transport = {2, 2, 2, 2}; }, QosClass::ReliableOrdered,
         true, true, ErrorCode::OK, false, tcp_ok},
        {"class 2 by default TCP", {}, QosClass::LatestValue, true, true, ErrorCode::OK, false, tcp_ok},
        {"class 2 mapped to UDP", [](RuntimeConfig& c) { c.qos_transport = {1, 2, 2, 2}; }, QosClass::LatestValue,
         true, true, ErrorCode::OK, true, udp_ok},
        {"class 3 by default UDP", {}, QosClass::Event, true, true, ErrorCode::OK, true, udp_ok},
        {"class 4 by default UDP", {}, QosClass::Class4, true, true, ErrorCode::OK, true, udp_ok},
        {"class 3 mapped to TCP", [](RuntimeConfig& c) { c.qos_transport = {1, 1, 1, 2}; }, QosClass::Event, true,
         true, ErrorCode::OK, false, tcp_ok},
        {"unknown class 9 goes by TCP", {}, static_cast<QosClass>(9), true, true, ErrorCode::OK, false, tcp_ok},
        {"handshaking session: no UDP attempt, TCP fallback", {}, QosClass::Event, false, true, ErrorCode::OK, false,
         tcp_ok},
        {"handshaking session without fallback", [](RuntimeConfig& c) { c.tcp_fallback = false; }, QosClass::Event,
         false, true, ErrorCode::CONNECT_ERROR, false, {}},
        {"active session with UDP port 0: TCP fallback", {}, QosClass::Event, true, false, ErrorCode::OK, false,
         tcp_ok},
        {"active session with UDP port 0 without fallback", [](RuntimeConfig& c) { c.tcp_fallback = false; },
         QosClass::Event, true, false, ErrorCode::CONNECT_ERROR, false, {}},
    };
    uint64_t session_id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case restarts the vehicle and opens the next session id on the new connection.
        vehicle_.stop();
        start(c.configure);
        // A session left handshaking, or one announced with port 0, is not routable by UDP.
        open(++session_id, c.announce_udp_port ? udp_.port() : 0, c.session_active);

        const SecureEnvelope e = outbound(c.qos, session_id);
        EXPECT_EQ(vehicle_.send_envelope_to_peer(peer_id_, e), c.expected);
        EXPECT_EQ(sends(e.message_id), c.trace);
        // A refused send traces nothing, since the UDP route is unroutable and fallback is off.
        if (c.expected != ErrorCode::OK) {
            continue;
        }
        // The frame must arrive at the inbox of the route the trace names.
        test::Inbox& where = c.arrives_by_udp ? static_cast<test::Inbox&>(udp_) : *tcp_;
        ASSERT_TRUE(eventually([&] {
            for (const SecureEnvelope& got : where.received()) {
                if (got.message_id == e.message_id) {
                    return true;
                }
            }
            return false;
        }));
    }
}

TEST_F(RoutingTest, AFailedUdpSendIsTracedThenRetriedOverTcpOrRefused) {
    // Both runs use session 1, each on a freshly started vehicle.
    for (const bool fallback : {true, false}) {
        SCOPED_TRACE(fallback ? "with fallback" : "without fallback");
        vehicle_.stop();
        start([&](RuntimeConfig& c) { c.tcp_fallback = fallback; });
        open(1, udp_.port());
        // Stopping the UDP transport makes the unicast fail while the session still holds a valid
        // route.
        vehicle_.udp_transport.stop();  // the route exists but the socket is gone

        const SecureEnvelope e = outbound(QosClass::Event, 1);
        std::vector<std::tuple<Stage, T, std::string>> expected = {{Stage::Encoded, T::Udp, ""},
                                                                   {Stage::SendFailed, T::Udp, "udp-send-failed"}};
        // With fallback, the UDP failure is followed by the same TCP sequence as a plain TCP send.
        if (fallback) {
            expected.insert(expected.end(), {{Stage::Encoded, T::TcpClient, ""},
                                             {Stage::SendFailed, T::TcpClient, "tcp-client-send-failed"},
                                             {Stage::Encoded, T::TcpServer, ""},
                                             {Stage::Sent, T::TcpServer, ""}});
        }
        EXPECT_EQ(vehicle_.send_envelope_to_peer(peer_id_, e), fallback ? ErrorCode::OK : ErrorCode::CONNECT_ERROR);
        EXPECT_EQ(sends(e.message_id), expected);
    }
}

TEST_F(RoutingTest, APolicyOverridesClassAndTransportAndTheTagCoversTheNewClass) {
    start([](RuntimeConfig& c) {
        c.capability_flags = CAPABILITY_SECURITY_TAGS;
        c.qos_channel_policies = {{5, 1, 1, 2}, {5, 1, 2, 1}};  // only the first counts
    });
    open(1, udp_.port());

    // StateSnapshot type 1 matches the first policy; the assertions below show it leaves as
    // ReliableOrdered by UDP, a route that class 1 never takes without a policy.
    const SecureEnvelope e = outbound(QosClass::LatestValue, 1, MessageFamily::StateSnapshot, 1);
    ASSERT_EQ(vehicle_.send_envelope_to_peer(peer_id_, e), ErrorCode::OK);
    ASSERT_TRUE(eventually([&] { return !udp_.received().empty(); }));
    const SecureEnvelope got = udp_.received().back();
    EXPECT_EQ(got.message_id, e.message_id);
    EXPECT_EQ(got.qos, QosClass::ReliableOrdered);
    // The tag is checked against the received envelope, whose class is the overridden one.
    EXPECT_EQ(got.auth_tag, make_runtime_auth_tag(config_, got));
    EXPECT_EQ(e.qos, QosClass::LatestValue);  // the caller's envelope is untouched
    EXPECT_TRUE(e.auth_tag.empty());

    // Another type of the same family keeps its class and goes by TCP.
    const SecureEnvelope other = outbound(QosClass::LatestValue, 1, MessageFamily::StateSnapshot, 2);
    ASSERT_EQ(vehicle_.send_envelope_to_peer(peer_id_, other), ErrorCode::OK);
    // Type 2 matches no policy, so the default TCP route for LatestValue ends at the server.
    EXPECT_EQ(std::get<1>(sends(other.message_id).back()), T::TcpServer);
}

TEST_F(RoutingTest, UnreachablePeersAndAStoppedRuntimeAreRefused) {
    start();
    // Class 1 goes by TCP and session 0 needs no session record.
    const SecureEnvelope e = outbound(QosClass::ReliableOrdered, 0);
    // Nothing is connected under this peer id, so both TCP routes fail and CONNECT_ERROR is
    // returned.
    EXPECT_EQ(vehicle_.send_envelope_to_peer("127.0.0.1:1", e), ErrorCode::CONNECT_ERROR);
    EXPECT_EQ(sends(e.message_id),
              (std::vector<std::tuple<Stage, T, std::string>>{{Stage::Encoded, T::TcpClient, ""},
                                                              {Stage::SendFailed, T::TcpClient, "tcp-client-send-failed"},
                                                              {Stage::Encoded, T::TcpServer, ""},
                                                              {Stage::SendFailed, T::TcpServer, "tcp-send-failed"}}));

    vehicle_.stop();
    const SecureEnvelope later = outbound(QosClass::ReliableOrdered, 0);
    // A stopped runtime refuses before any trace, for sends and replies alike.
    EXPECT_EQ(vehicle_.send_envelope_to_peer("127.0.0.1:1", later), ErrorCode::RUNTIME_STOPPED);
    EXPECT_EQ(vehicle_.reply_on_route(EnvelopeEvent{}, later), ErrorCode::RUNTIME_STOPPED);
    EXPECT_TRUE(sends(later.message_id).empty());
}

TEST_F(RoutingTest, AnAnswerGoesBackTheWayTheRequestCame) {
    start();
    open(1, udp_.port());
    struct Case {
        const char* name;
        bool by_udp;
    };
    for (const Case& c : {Case{"request by UDP", true}, Case{"request by TCP", false}}) {
        SCOPED_TRACE(c.name);
        // Dispatched authority requests are always answered by reply_on_route.
        SecureEnvelope request = test::frame_envelope(MessageFamily::Authority, AuthorityRequest::message_type,
                                                      test::payload_of(AuthorityRequest{}),
                                                      test::entity_target(2, {7}), 1, ++last_id_, kOperator);
        if (c.by_udp) {
            // Sent to the vehicle's own UDP port, so the request arrives by UDP.
            udp_.send_to(request, vehicle_.udp_transport.local_port());
        } else {
            tcp_->send(request);
        }
        test::Inbox& way_back = c.by_udp ? static_cast<test::Inbox&>(udp_) : *tcp_;
        test::Inbox& other_way = c.by_udp ? static_cast<test::Inbox&>(*tcp_) : udp_;
        ASSERT_TRUE(eventually([&] { return !way_back.answers_to(request.message_id).empty(); }));
        // The answer must not also come by the other route.
        EXPECT_TRUE(other_way.answers_to(request.message_id).empty());
    }
}

TEST_F(RoutingTest, WithTracingOffNothingIsRecorded) {
    // Mode 0 turns packet tracing off.
    start([](RuntimeConfig& c) { c.packet_trace.mode = 0; });
    open(1, udp_.port());
    EXPECT_EQ(vehicle_.send_envelope_to_peer(peer_id_, outbound(QosClass::Event, 1)), ErrorCode::OK);
    EXPECT_TRUE(vehicle_.event_bus.packet_trace_snapshot().empty());
}

}  // namespace
}  // namespace corvex
