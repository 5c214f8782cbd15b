/*
 * Exercises the session handshake between two runtimes on loopback, and between a vehicle and a
 * raw peer that sends session messages by hand. The two-runtime tests open a session from the
 * opener's client pool to the answerer's server and check that both sides reach Active, or how
 * refusals leave them. settle() waits by sending an authority request and counting the answers the
 * opener records, relying on in-order handling on one connection. The raw tests send chosen
 * message sequences, then check the state, the single Ready answer, the recorded UDP route, and
 * how link events move sessions to Lost.
 */
#include <gtest/gtest.h>

#include "link/runtime/runtime_test_support.hpp"
#include "link/transport/transport_limits.hpp"

namespace corvex {
namespace {

using test::eventually;

// Two runtimes on loopback: an operator and a vehicle.
struct Side {
    // Keeps the config for start(), so a test can change it before starting.
    explicit Side(RuntimeConfig c) : config(std::move(c)) {}
    void start() { ASSERT_EQ(runtime.start(config), ErrorCode::OK); }
    // Connects this side's client pool to `other`'s server.
    std::string connect_to(Side& other) {
        std::string peer_id;
        // The returned peer id is the one under which the opener later addresses the answerer.
        EXPECT_EQ(runtime.tcp_client_pool.connect_peer("127.0.0.1", other.runtime.tcp_server.local_port(), &peer_id),
                  ErrorCode::OK);
        return peer_id;
    }
    SessionState state(uint64_t session_id) {
        SessionDescriptor s;
        // Returns SessionState{0} when this side has no such session.
        return runtime.describe_session_internal(session_id, &s) ? s.state : SessionState{0};
    }
    // The opener's sessions are looked up with the peer id as well as the session id.
    SessionState state(const std::string& peer_id, uint64_t session_id) {
        SessionDescriptor s;
        return runtime.describe_session_internal(peer_id, session_id, &s) ? s.state : SessionState{0};
    }

    RuntimeConfig config;
    Runtime runtime;
};

// An opener connected to an answerer, both started.
struct Link {
    Link(const RuntimeConfig& opener_config, const RuntimeConfig& answerer_config)
        : opener(opener_config), answerer(answerer_config) {
        opener.start();
        answerer.start();
        peer_id = opener.connect_to(answerer);
    }
    // Returns the new session id, or 0 when opening fails; "ground-1" becomes the node name both
    // sides record.
    uint64_t open() { return opener.runtime.session_client.open_active_session(peer_id, "ground-1"); }

    Side opener;
    Side answerer;
    std::string peer_id;
};

RuntimeConfig operator_config() { return test::loopback_config(1, 1001); }
RuntimeConfig vehicle_config() { return test::loopback_config(2, 7); }

// Authority answers the opener's gate has seen, accepted or refused.
std::size_t authority_answers_seen(Side& side) {
    std::size_t n = 0;
    for (const PacketTraceRecord& r : side.runtime.event_bus.packet_trace_snapshot()) {
        // A bool adds 0 or 1; accepted and rejected answers both count, so settle() works whether
        // the request is granted or refused.
        n += r.direction == PacketTraceDirection::Inbound &&
             (r.stage == PacketTraceStage::DispatchAccepted || r.stage == PacketTraceStage::Rejected) &&
             r.envelope.family == MessageFamily::Authority;
    }
    return n;
}

// Waits until the answering side has handled everything the opener sent on
// this connection so far: an authority request sent after it is answered.
void settle(Side& opener, const std::string& peer_id, uint64_t session_id) {
    const std::size_t before = authority_answers_seen(opener);
    // The request goes on the same connection as the handshake, so its answer comes only after the
    // answerer has handled every earlier frame.
    ASSERT_EQ(opener.runtime.request_authority(peer_id, session_id, test::entity_target(0, {7}), ControlSource{1},
                                               1000, false),
              ErrorCode::OK);
    // Comparing with the count taken before the request keeps older answers from ending the wait.
    ASSERT_TRUE(eventually([&] { return authority_answers_seen(opener) > before; }));
}

struct HandshakeCase {
    const char* name;
    uint32_t opener_flags;
    uint32_t answerer_flags;
    bool vehicle_opens;
};

TEST(SessionHandshake, CompletesInBothDirections) {
    // The opener's flags must cover the answerer's: 0x03 covers 0x01, while the refusals below
    // show 0 against 0x01 failing.
    const std::vector<HandshakeCase> cases = {
        {"operator opens", 0, 0, false},
        {"vehicle opens", 0, 0, true},
        {"opener offers more bits than required", 0x03, 0x01, false},
        {"tags required on both sides", CAPABILITY_SECURITY_TAGS, CAPABILITY_SECURITY_TAGS, false},
    };
    for (const HandshakeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Swapping the configs lets the vehicle open toward the operator under the same checks.
        RuntimeConfig opener_config = c.vehicle_opens ? vehicle_config() : operator_config();
        RuntimeConfig answerer_config = c.vehicle_opens ? operator_config() : vehicle_config();
        opener_config.capability_flags = c.opener_flags;
        answerer_config.capability_flags = c.answerer_flags;
        Link link(opener_config, answerer_config);
        Side& opener = link.opener;
        Side& answerer = link.answerer;
        const std::string& peer_id = link.peer_id;
        const uint64_t session_id = link.open();
        ASSERT_NE(session_id, 0u);
        // The answerer finds the session by id alone, while the opener also needs the peer id.
        ASSERT_TRUE(eventually([&] { return answerer.state(session_id) == SessionState::Active; }));
        ASSERT_TRUE(eventually([&] { return opener.state(peer_id, session_id) == SessionState::Active; }));

        SessionDescriptor seen;
        ASSERT_TRUE(answerer.runtime.session_server.describe_session(session_id, &seen));
        EXPECT_EQ(seen.node_name, "ground-1");
        // The answerer records the flags the opener offered, not its own.
        EXPECT_EQ(seen.capabilities, c.opener_flags);
        EXPECT_EQ(seen.peer_identity.agent_id, opener_config.identity.agent_id);
        EXPECT_EQ(seen.peer.address, "127.0.0.1");
        // opened_locally tells the answerer's record apart from the opener's.
        EXPECT_FALSE(seen.opened_locally);
        EXPECT_TRUE(answerer.runtime.session_server.has_active_session(session_id));

        SessionDescriptor own;
        ASSERT_TRUE(opener.runtime.session_server.describe_session(peer_id, session_id, &own));
        EXPECT_TRUE(own.opened_locally);
        EXPECT_EQ(own.peer.peer_id, peer_id);
        EXPECT_EQ(own.node_name, "ground-1");
        // find_active_session fills the descriptor with this side's active session, here the one
        // just opened.
        ASSERT_TRUE(opener.runtime.session_server.find_active_session(&own));
        EXPECT_EQ(own.session_id, session_id);
    }
}

struct RefusalCase {
    const char* name;
    std::function<void(RuntimeConfig& opener, RuntimeConfig& answerer)> configure;
    SessionState answerer_state;
};

TEST(SessionHandshake, RefusalsLeaveTheAnsweringSideInvalidAndTheOpenerWaiting) {
    // The prefix case shows that the whole secret must match, and the last case shows that an
    // opener requiring tags refuses the untagged Ready it gets back.
    const std::vector<RefusalCase> cases = {
        {"wrong secret", [](RuntimeConfig&, RuntimeConfig& a) { a.shared_secret = "another-secret-of-22ch"; },
         SessionState::Invalid},
        {"secret that only starts the same",
         [](RuntimeConfig& o, RuntimeConfig& a) { a.shared_secret = o.shared_secret + "x"; }, SessionState::Invalid},
        {"missing capability bit", [](RuntimeConfig&, RuntimeConfig& a) { a.capability_flags = 0x01; },
         SessionState::Invalid},
        // The answerer accepts the tagged opening but its untagged Ready is
        // refused by the opener.
        {"only the opener requires tags",
         [](RuntimeConfig& o, RuntimeConfig&) { o.capability_flags = CAPABILITY_SECURITY_TAGS; },
         SessionState::Active},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        RuntimeConfig opener_config = operator_config();
        RuntimeConfig answerer_config = vehicle_config();
        c.configure(opener_config, answerer_config);
        Link link(opener_config, answerer_config);
        Side& opener = link.opener;
        Side& answerer = link.answerer;
        const std::string& peer_id = link.peer_id;
        const uint64_t session_id = link.open();
        ASSERT_NE(session_id, 0u);
        // settle() still works after a refusal because the authority probe is answered, granted or
        // refused, whatever the session's state.
        settle(opener, peer_id, session_id);
        EXPECT_EQ(answerer.state(session_id), c.answerer_state);
        // The opener never accepts a Ready, so it stays Handshaking in every case.
        EXPECT_EQ(opener.state(peer_id, session_id), SessionState::Handshaking);
    }
}

TEST(SessionHandshake, OpeningFailsWithoutARouteToThePeer) {
    Side opener(operator_config());
    // Opening on a stopped runtime returns 0.
    EXPECT_EQ(opener.runtime.session_client.open_active_session("127.0.0.1:1", "ground-1"), 0u);  // stopped
    opener.start();
    // Once started but with no connection under that peer id, opening still returns 0.
    EXPECT_EQ(opener.runtime.session_client.open_active_session("127.0.0.1:1", "ground-1"), 0u);  // no connection
    // Nothing is recorded for the failed attempt; a null descriptor pointer is passed and false
    // comes back.
    EXPECT_FALSE(opener.runtime.describe_session_internal("127.0.0.1:1", 2, nullptr));

    // A client or server bound to no runtime opens nothing and finds nothing.
    SessionClient unbound;
    EXPECT_EQ(unbound.open_active_session("127.0.0.1:1", "ground-1"), 0u);
    SessionServer unbound_server;
    EXPECT_FALSE(unbound_server.has_active_session(1));
    EXPECT_FALSE(unbound_server.find_active_session(nullptr));
}

// Strangers that each send one valid frame and then go quiet, as many as
// the vehicle's server holds, are connected and heard.
std::vector<std::unique_ptr<test::RawPeer>> quiet_strangers(Side& vehicle, uint64_t first_id) {
    std::vector<std::unique_ptr<test::RawPeer>> strangers;
    // As many connections as the server holds, so the last stranger fills the final slot.
    for (std::size_t i = 0; i < limits::max_tcp_server_clients; ++i) {
        strangers.push_back(std::make_unique<test::RawPeer>(vehicle.runtime.tcp_server.local_port()));
        const SecureEnvelope request = test::frame_envelope(
            MessageFamily::Authority, AuthorityRequest::message_type, test::payload_of(AuthorityRequest{}),
            test::broadcast_target(), 0, first_id + i, EndpointIdentity{1, 5000, 2, {}});
        strangers.back()->send(request);
        // Waiting for each answer shows the connection was accepted and heard before the next one
        // opens.
        EXPECT_TRUE(eventually([&] { return !strangers.back()->answers_to(request.message_id).empty(); }));
    }
    return strangers;
}

// Connections without an authenticated session cannot hold the vehicle's
// slots against an operator: a newcomer takes the slot of the quietest, and
// once the operator has authenticated, its connection is never the one.
TEST(SessionHandshake, QuietStrangersMakeRoomForAnOperatorAndNeverTakeItsSlot) {
    // Both sides judge frames by a clock the test holds still: on a busy machine
    // the strangers' frames and the handshake's answers must not expire on the way.
    test::ManualClock clock;
    Side vehicle(vehicle_config());
    vehicle.runtime.set_clock(clock.function());
    vehicle.start();
    // The server is full before the operator connects, so the operator's connection has to take a
    // stranger's slot.
    const auto first = quiet_strangers(vehicle, 1000);

    Side opener(operator_config());
    opener.runtime.set_clock(clock.function());
    opener.start();
    const std::string peer_id = opener.connect_to(vehicle);
    // The handshake must succeed even though the server was full when it began.
    const uint64_t session_id = opener.runtime.session_client.open_active_session(peer_id, "ground-1");
    ASSERT_NE(session_id, 0u);
    ASSERT_TRUE(eventually([&] { return opener.state(peer_id, session_id) == SessionState::Active; }));

    // A second full set of strangers must push out the remaining strangers and never the
    // authenticated operator's connection.
    const auto second = quiet_strangers(vehicle, 2000);
    // settle() uses ASSERTs, so it is wrapped; its success shows the operator's connection is
    // still open and answered.
    ASSERT_NO_FATAL_FAILURE(settle(opener, peer_id, session_id));
    EXPECT_EQ(vehicle.state(session_id), SessionState::Active);
}

// A peer that speaks the session messages by hand.
class RawSessionTest : public ::testing::Test {
public:
    // Each test gets a fresh vehicle and one raw TCP connection to its server, and every session
    // in a test shares that connection.
    void SetUp() override {
        config_ = vehicle_config();
        // Frames are built ahead of sending; on a slow machine they must not
        // outlive their time to live before the vehicle reads them.
        vehicle_.set_clock(clock_.function());
        ASSERT_EQ(vehicle_.start(config_), ErrorCode::OK);
        peer_ = std::make_unique<test::RawPeer>(vehicle_.tcp_server.local_port());
    }

    template <typename Record>
    SecureEnvelope message(uint64_t session_id, const Record& record) {
        SecureEnvelope e = test::frame_envelope(MessageFamily::Session, Record::message_type, test::payload_of(record),
                                                test::broadcast_target(), session_id, ++last_id_, kOperator);
        // Every frame carries correlation id 900, so the answer's echo of it can be checked.
        e.correlation_id = 900;
        return e;
    }
    // Hello and Capabilities both announce UDP port 4242, which becomes the session's UDP route;
    // flags 0 offer no capability bits.
    SessionHello hello() const { return SessionHello{"raw", 0, 4242}; }
    SessionAuthenticate authenticate() const { return SessionAuthenticate{config_.shared_secret}; }
    SessionCapabilities capabilities() const { return SessionCapabilities{0, 4242}; }

    // Frames on one connection are handled in order: once a later authority
    // request is answered, every earlier frame has been handled.
    void settle() {
        // The probe takes the next message id, so answers_to finds only its own answer.
        SecureEnvelope probe = test::frame_envelope(MessageFamily::Authority, AuthorityRequest::message_type,
                                                    test::payload_of(AuthorityRequest{}), test::broadcast_target(),
                                                    0, ++last_id_, kOperator);
        peer_->send(probe);
        ASSERT_TRUE(eventually([&] { return !peer_->answers_to(probe.message_id).empty(); }));
    }
    SessionDescriptor session(uint64_t session_id) {
        SessionDescriptor s;
        // Fails the test when the vehicle has no record of the session, and then returns a default
        // descriptor.
        EXPECT_TRUE(vehicle_.describe_session_internal(session_id, &s));
        return s;
    }
    std::vector<SecureEnvelope> session_answers(uint64_t session_id) const {
        std::vector<SecureEnvelope> out;
        for (const SecureEnvelope& e : peer_->received()) {
            // Only Session-family frames of this session count, which leaves settle()'s authority
            // answers out.
            if (e.family == MessageFamily::Session && e.session_id == session_id) {
                out.push_back(e);
            }
        }
        return out;
    }

    const EndpointIdentity kOperator{1, 1001, 2, {}};
    test::ManualClock clock_;
    RuntimeConfig config_;
    Runtime vehicle_;
    std::unique_ptr<test::RawPeer> peer_;
    uint64_t last_id_ = 500;
};

TEST_F(RawSessionTest, TheAnsweringSideBecomesActiveOnlyAfterTheSecret) {
    struct Sequence {
        const char* name;
        std::vector<SecureEnvelope> messages;
        SessionState expected;
        bool answered;
    };
    // Version 2 is refused, while the default Ready is accepted and answered with version 1.
    SessionReady ready_v2;
    ready_v2.protocol_version = 2;
    // Each case uses its own session id on the same connection, taken from its first message.
    uint64_t id = 10;
    // The secret must come after Hello and before Ready; Capabilities is needed too, and without
    // it the session stops at Authenticated.
    const std::vector<Sequence> cases = {
        {"complete opening", {message(++id, hello()), message(id, authenticate()), message(id, capabilities()),
                              message(id, SessionReady{})},
         SessionState::Active, true},
        {"Hello then Ready skips the secret", {message(++id, hello()), message(id, SessionReady{})},
         SessionState::Invalid, false},
        {"Hello, Capabilities, Ready skips the secret",
         {message(++id, hello()), message(id, capabilities()), message(id, SessionReady{})}, SessionState::Invalid,
         false},
        {"Ready with protocol version 2",
         {message(++id, hello()), message(id, authenticate()), message(id, capabilities()), message(id, ready_v2)},
         SessionState::Invalid, false},
        {"Authenticate without Capabilities", {message(++id, hello()), message(id, authenticate()),
                                                message(id, SessionReady{})},
         SessionState::Authenticated, false},
        {"a second Hello on an active session starts over",
         {message(++id, hello()), message(id, authenticate()), message(id, capabilities()),
          message(id, SessionReady{}), message(id, hello())},
         SessionState::Handshaking, true},
        {"nothing after a refusal counts",
         {message(++id, hello()), message(id, SessionAuthenticate{"wrong"}), message(id, capabilities()),
          message(id, SessionReady{})},
         SessionState::Invalid, false},
        {"undecodable Hello", {[&] {
             SecureEnvelope e = message(++id, hello());
             // Cutting the payload to three bytes leaves a Hello that can't be decoded, and the
             // session becomes Invalid.
             e.payload.resize(3);
             return e;
         }()},
         SessionState::Invalid, false},
    };
    for (const Sequence& c : cases) {
        SCOPED_TRACE(c.name);
        // Every message of a case shares the first message's session id.
        const uint64_t session_id = c.messages.front().session_id;
        for (const SecureEnvelope& m : c.messages) {
            peer_->send(m);
        }
        // All messages go out before settle(), so the state read is the one after the whole
        // sequence.
        settle();
        EXPECT_EQ(session(session_id).state, c.expected);
        const auto answers = session_answers(session_id);
        // Exactly one Session answer: in the restart case the Ready answer precedes the second
        // Hello, which gets no Session answer of its own.
        ASSERT_EQ(answers.size(), c.answered ? 1u : 0u);
        if (c.answered) {
            EXPECT_EQ(answers[0].message_type, SessionReady::message_type);
            EXPECT_EQ(test::decoded<SessionReady>(answers[0]).protocol_version, 1);
            // The answer echoes the request's correlation id and goes as ReliableOrdered with a
            // one-second time to live.
            EXPECT_EQ(answers[0].correlation_id, 900u);
            EXPECT_EQ(answers[0].qos, QosClass::ReliableOrdered);
            EXPECT_EQ(answers[0].ttl_ms, 1000u);
        }
    }
}

TEST_F(RawSessionTest, TheSessionRecordsThePeerAndItsUdpRoute) {
    for (const SecureEnvelope& m : {message(1, hello()), message(1, authenticate()), message(1, capabilities()),
                                    message(1, SessionReady{})}) {
        peer_->send(m);
    }
    settle();
    const SessionDescriptor s = session(1);
    EXPECT_EQ(s.state, SessionState::Active);
    EXPECT_EQ(s.node_name, "raw");
    EXPECT_EQ(s.peer_identity.agent_id, kOperator.agent_id);
    EXPECT_EQ(s.peer_identity.agent_type, kOperator.agent_type);
    // The UDP address is the TCP connection's address and the port the one announced; the route
    // shares the TCP peer id.
    EXPECT_EQ(s.udp_peer.address, "127.0.0.1");
    EXPECT_EQ(s.udp_peer.port, 4242);
    EXPECT_EQ(s.udp_peer.peer_id, s.peer.peer_id);

    // Without a UDP port announced, a Ready over TCP leaves a route of port 0.
    SessionHello no_port = hello();
    no_port.udp_port = 0;
    SessionCapabilities caps = capabilities();
    caps.udp_port = 0;
    for (const SecureEnvelope& m :
         {message(2, no_port), message(2, authenticate()), message(2, caps), message(2, SessionReady{})}) {
        peer_->send(m);
    }
    settle();
    EXPECT_EQ(session(2).state, SessionState::Active);
    // The session still becomes Active, but a route with port 0 can't carry UDP sends.
    EXPECT_EQ(session(2).udp_peer.port, 0);
}

TEST_F(RawSessionTest, LinkDownLosesThatPeersSessionsAndAHelloRestartsThem) {
    for (const SecureEnvelope& m : {message(1, hello()), message(1, authenticate()), message(1, capabilities()),
                                    message(1, SessionReady{})}) {
        peer_->send(m);
    }
    peer_->send(message(2, SessionHello{"raw", 0x7, 0}));  // accepted: no bits required
    // An Authenticate with no Hello and a wrong secret leaves session 3 Invalid.
    peer_->send(message(3, SessionAuthenticate{"wrong"}));
    settle();
    ASSERT_EQ(session(1).state, SessionState::Active);
    ASSERT_EQ(session(3).state, SessionState::Invalid);
    const PeerInfo peer = session(1).peer;

    // A link down for a different peer id leaves this peer's sessions alone.
    vehicle_.handle_link_event(LinkEvent{TransportType::TcpServer, PeerInfo{"127.0.0.9:1", "127.0.0.9", 1}, false});
    EXPECT_EQ(session(1).state, SessionState::Active);  // another peer's link
    vehicle_.handle_link_event(LinkEvent{TransportType::TcpServer, peer, true});
    EXPECT_EQ(session(1).state, SessionState::Active);  // link up changes nothing

    // Link down moves this peer's Active and Handshaking sessions to Lost, while the Invalid one
    // stays Invalid.
    vehicle_.handle_link_event(LinkEvent{TransportType::TcpServer, peer, false});
    EXPECT_EQ(session(1).state, SessionState::Lost);
    EXPECT_EQ(session(2).state, SessionState::Lost);
    EXPECT_EQ(session(3).state, SessionState::Invalid);
    // With session 1 lost, no active session is found; only the result matters, so a null pointer
    // is passed.
    EXPECT_FALSE(vehicle_.find_active_session_internal(nullptr));

    peer_->send(message(1, SessionReady{}));  // ignored while LOST
    settle();
    EXPECT_EQ(session(1).state, SessionState::Lost);
    // Only a new Hello restarts a lost session, taking it back to Handshaking.
    peer_->send(message(1, hello()));
    settle();
    EXPECT_EQ(session(1).state, SessionState::Handshaking);
}

}  // namespace
}  // namespace corvex
