/*
 * Tests the inbound gate of a vehicle runtime by sending hand-made frames from a raw TCP peer, and
 * in one test a raw UDP socket, under a manual clock. Each case alters one field of an otherwise
 * valid frame and sends it. It then calls settle(), which sends an authority probe and waits for
 * that probe's answer; because a connection's frames are handled in order, everything about the
 * altered frame has happened by then. The test then reads the error events, the inbound gate trace
 * records and any answers addressed back to the operator. The cases cover version, schema and TTL
 * checks, target matching, session and unknown-family frames, security tags, and replay keys
 * across link loss and expiry.
 */
#include <gtest/gtest.h>

#include <optional>

#include "link/runtime/runtime_test_support.hpp"

namespace corvex {
namespace {

using test::eventually;

constexpr uint8_t kVehicleType = 2;
constexpr uint32_t kVehicleId = 7;
// The source claimed by every hand-made frame; answers are checked to come back to its agent type
// and id.
const EndpointIdentity kOperator{1, 1001, 2, {}};

// A vehicle runtime and a raw TCP peer that sends it hand-made frames.
class GateTest : public ::testing::Test {
public:
    // Runs once per test. The flags decide whether security tags are required, so it must precede
    // any tagging.
    void start(uint32_t flags) {
        config_ = test::loopback_config(kVehicleType, kVehicleId);
        config_.capability_flags = flags;
        // The clock is installed before start so the gate's TTL checks compare against clock_.now,
        // which tests move by hand.
        vehicle_.set_clock(clock_.function());
        // The error recorder is attached before start so no gate error can be missed.
        vehicle_.event_bus.subscribe_error(errors_.handler());
        ASSERT_EQ(vehicle_.start(config_), ErrorCode::OK);
        // Attached after start, so the runtime's own link handler runs before this recorder sees a
        // link event.
        vehicle_.event_bus.subscribe_link(links_.handler());
        // The raw peer connects to the port the TCP server bound on start.
        peer_ = std::make_unique<test::RawPeer>(vehicle_.tcp_server.local_port());
    }

    SecureEnvelope envelope(MessageFamily family, uint16_t type, const std::vector<uint8_t>& payload,
                            const TargetSelector& target) {
        // ++last_id_ gives every frame a distinct id, starting at 101, so answers and traces can
        // be matched to one frame, and so the only replays are frames sent twice on purpose.
        SecureEnvelope e = test::frame_envelope(family, type, payload, target, 0, ++last_id_, kOperator);
        // Stamped with the manual clock so the frame is fresh unless a case moves the time.
        e.created_at_ms = clock_.now;
        return e;
    }
    // A takeoff aimed at the given vehicle id; any id other than kVehicleId makes the frame
    // addressed elsewhere.
    SecureEnvelope command_for(uint32_t vehicle_id) {
        return envelope(MessageFamily::Command, TakeoffCommand::message_type, test::payload_of(TakeoffCommand{}),
                        test::entity_target(kVehicleType, {vehicle_id}));
    }
    // Dispatched authority requests are always answered (here: the source is
    // invalid), so they show whether the gate let a frame through.
    SecureEnvelope authority_probe(const TargetSelector& target) {
        return envelope(MessageFamily::Authority, AuthorityRequest::message_type,
                        test::payload_of(AuthorityRequest{}), target);
    }

    // Tags as a peer with the same secret would when tags are required.
    void tag(SecureEnvelope& e) const { apply_runtime_security_tag(config_, &e); }

    void send(const SecureEnvelope& e) { peer_->send(e); }

    // Frames on one connection are handled in order: once a later probe is
    // answered, everything about the earlier frames has happened.
    void settle() {
        SecureEnvelope probe = authority_probe(test::entity_target(kVehicleType, {kVehicleId}));
        // Tagging only when required keeps the probe acceptable either way; an untagged probe
        // under required tags would never be answered and settle would time out.
        if (runtime_security_tags_required(config_)) {
            tag(probe);
        }
        send(probe);
        // The failing ASSERT returns only from this helper, so callers go on and fail on their own
        // checks.
        ASSERT_TRUE(eventually([&] { return !answers_to(probe.message_id).empty(); }));
    }

    std::vector<SecureEnvelope> answers_to(uint64_t message_id) const { return peer_->answers_to(message_id); }
    std::vector<ErrorEvent> errors() const { return errors_.items(); }
    // Replays show only as error events, so they are counted by their message.
    std::size_t replays_refused() const {
        std::size_t n = 0;
        for (const ErrorEvent& e : errors()) {
            n += e.message == "security-replay-detected" ? 1 : 0;
        }
        return n;
    }

    // Link handlers run in the order they subscribed, the runtime's first:
    // once ours has seen the link go down, the runtime has handled it too.
    void wait_link_down(const std::string& peer_id) {
        // Looks for a down event for this exact peer id; events for other peers do not count.
        ASSERT_TRUE(eventually([&] {
            for (const LinkEvent& e : links_.items()) {
                if (!e.up && e.peer.peer_id == peer_id) {
                    return true;
                }
            }
            return false;
        }));
    }
    // Keeps only inbound records at the two gate stages, so each gated frame yields exactly one
    // record whatever later stages trace.
    std::vector<PacketTraceRecord> gate_traces(uint64_t message_id) const {
        std::vector<PacketTraceRecord> out;
        for (const PacketTraceRecord& r : vehicle_.event_bus.packet_trace_snapshot()) {
            if (r.direction == PacketTraceDirection::Inbound &&
                (r.stage == PacketTraceStage::DispatchAccepted || r.stage == PacketTraceStage::Rejected) &&
                r.envelope.message_id == message_id) {
                out.push_back(r);
            }
        }
        return out;
    }

    // Declared so that the peer goes first and the vehicle before what its
    // handlers use.
    test::ManualClock clock_;
    RuntimeConfig config_;
    test::Recorder<ErrorEvent> errors_;
    test::Recorder<LinkEvent> links_;
    Runtime vehicle_;
    test::RawUdp udp_;
    std::unique_ptr<test::RawPeer> peer_;
    // Ids start above 100 and only grow, so no two frames in a test share one.
    uint64_t last_id_ = 100;
};

// One gate rejection: how the frame is altered, whether it is addressed to this vehicle, and the
// code, text and (for commands addressed here) answer phase expected.
struct Rejection {
    const char* name;
    std::function<void(SecureEnvelope&)> spoil;
    bool addressed_to_us;
    ErrorCode code;
    const char* text;
    std::optional<CommandPhase> answer_phase;  // for commands addressed to us
};

TEST_F(GateTest, VersionAndExpiryRejectionsReportTraceAndAnswerCommandsAddressedHere) {
    // No security flags, so only version, schema and TTL checks can refuse these frames.
    start(0);
    // The default TTL is 1000 ms: a frame created 1001 ms before now has age 1001 > 1000 and is
    // expired, while one exactly 1000 ms old passes in the next test. Only protocol 1.1 and schema
    // 1 pass, so 1.0, 1.2 and 2.1 are all refused.
    const std::vector<Rejection> cases = {
        {"protocol 1.2", [](SecureEnvelope& e) { e.protocol_minor = 2; }, true, ErrorCode::PROTOCOL_MISMATCH,
         "runtime-protocol-version-mismatch", CommandPhase::Failed},
        {"protocol 2.1", [](SecureEnvelope& e) { e.protocol_major = 2; }, true, ErrorCode::PROTOCOL_MISMATCH,
         "runtime-protocol-version-mismatch", CommandPhase::Failed},
        {"protocol 1.0 to another vehicle", [](SecureEnvelope& e) { e.protocol_minor = 0; }, false,
         ErrorCode::PROTOCOL_MISMATCH, "runtime-protocol-version-mismatch", std::nullopt},
        {"schema 2", [](SecureEnvelope& e) { e.schema_version = 2; }, true, ErrorCode::PROTOCOL_MISMATCH,
         "runtime-schema-version-mismatch", CommandPhase::Failed},
        {"one ms past its time to live", [this](SecureEnvelope& e) { e.created_at_ms = clock_.now - 1001; }, true,
         ErrorCode::TIMEOUT, "runtime-ttl-expired", CommandPhase::Expired},
        {"expired, to another vehicle", [this](SecureEnvelope& e) { e.created_at_ms = clock_.now - 5000; }, false,
         ErrorCode::TIMEOUT, "runtime-ttl-expired", std::nullopt},
    };
    for (const Rejection& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case so the error count covers only this case's frame.
        errors_.clear();
        // For cases not addressed here the frame goes to the next vehicle id, which shows that
        // version and TTL checks run before the target check.
        SecureEnvelope command = command_for(c.addressed_to_us ? kVehicleId : kVehicleId + 1);
        c.spoil(command);
        send(command);
        settle();

        const std::vector<ErrorEvent> reported = errors();
        // Exactly one error: the settle probe is valid and adds none.
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_EQ(reported[0].code, c.code);
        EXPECT_EQ(reported[0].message, c.text);
        EXPECT_EQ(reported[0].transport, TransportType::TcpServer);
        // The error names the TCP server transport and a non-empty peer id, so a report can be
        // traced to its connection.
        EXPECT_FALSE(reported[0].peer.peer_id.empty());

        const auto traces = gate_traces(command.message_id);
        ASSERT_EQ(traces.size(), 1u);
        EXPECT_EQ(traces[0].stage, PacketTraceStage::Rejected);
        EXPECT_EQ(traces[0].error_code, c.code);
        EXPECT_EQ(traces[0].detail, c.text);

        // The gate's answer is the only one: the command never reached its handler.
        const auto answers = answers_to(command.message_id);
        // Frames addressed to another vehicle are reported and traced, but they are never
        // answered.
        if (!c.answer_phase) {
            EXPECT_TRUE(answers.empty());
            continue;
        }
        ASSERT_EQ(answers.size(), 1u);
        const SecureEnvelope& answer = answers[0];
        EXPECT_EQ(answer.family, MessageFamily::CommandResult);
        // The refusal goes back to the operator by entity scope, not to the frame's target.
        EXPECT_EQ(answer.target.target_ids, std::vector<uint32_t>{kOperator.agent_id});
        EXPECT_EQ(answer.target.agent_type, kOperator.agent_type);
        // The answer is stamped with a creation time and the 1000 ms TTL of runtime answers.
        EXPECT_NE(answer.created_at_ms, 0u);
        EXPECT_EQ(answer.ttl_ms, 1000u);
        const auto result = test::decoded<CommandResult>(answer);
        // An expired command gets phase Expired; a version or schema mismatch gets Failed. Either
        // way progress is 0 and the takeoff type is echoed.
        EXPECT_EQ(result.phase, *c.answer_phase);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.detail, c.text);
        EXPECT_EQ(result.command_kind, TakeoffCommand::message_type);
        EXPECT_EQ(result.progress, 0);
    }
}

// One frame that reaches dispatch, with the gate trace stage, code and detail it must leave.
struct Passage {
    const char* name;
    std::function<SecureEnvelope(GateTest&)> make;
    PacketTraceStage stage;
    ErrorCode code;
    const char* detail;
};

TEST_F(GateTest, AcceptedFramesAreTracedByTheTargetTestAndDispatchedEitherWay) {
    // Without security tags the only gate checks left for a fresh frame are the version, TTL and
    // target tests.
    start(0);
    const TargetSelector us = test::entity_target(kVehicleType, {kVehicleId});
    // Rows with time to live 0 or creation time 0 never expire, and a creation time in the future
    // passes too. The last four rows are traced Rejected with "target-mismatch", yet each still
    // gets an answer, so this trace does not stop dispatch.
    const std::vector<Passage> cases = {
        {"addressed here", [&](GateTest& t) { return t.authority_probe(us); }, PacketTraceStage::DispatchAccepted,
         ErrorCode::OK, "dispatch-accepted"},
        {"exactly its time to live old",
         [&](GateTest& t) {
             SecureEnvelope e = t.authority_probe(us);
             e.created_at_ms = t.clock_.now - 1000;
             return e;
         },
         PacketTraceStage::DispatchAccepted, ErrorCode::OK, "dispatch-accepted"},
        {"time to live 0 never expires",
         [&](GateTest& t) {
             SecureEnvelope e = t.authority_probe(us);
             // Creation time 1 is far in the past, and still the frame passes because its TTL is
             // 0.
             e.created_at_ms = 1;
             e.ttl_ms = 0;
             return e;
         },
         PacketTraceStage::DispatchAccepted, ErrorCode::OK, "dispatch-accepted"},
        {"no creation time never expires",
         [&](GateTest& t) {
             SecureEnvelope e = t.authority_probe(us);
             e.created_at_ms = 0;
             return e;
         },
         PacketTraceStage::DispatchAccepted, ErrorCode::OK, "dispatch-accepted"},
        {"created in the future",
         [&](GateTest& t) {
             SecureEnvelope e = t.authority_probe(us);
             e.created_at_ms = t.clock_.now + 60000;
             return e;
         },
         PacketTraceStage::DispatchAccepted, ErrorCode::OK, "dispatch-accepted"},
        {"any agent type, broadcast",
         [&](GateTest& t) { return t.authority_probe(test::broadcast_target()); },
         PacketTraceStage::DispatchAccepted, ErrorCode::OK, "dispatch-accepted"},
        {"another vehicle id",
         [&](GateTest& t) { return t.authority_probe(test::entity_target(kVehicleType, {kVehicleId + 1})); },
         PacketTraceStage::Rejected, ErrorCode::REJECTED, "target-mismatch"},
        {"another agent type",
         [&](GateTest& t) { return t.authority_probe(test::entity_target(kVehicleType + 1, {kVehicleId})); },
         PacketTraceStage::Rejected, ErrorCode::REJECTED, "target-mismatch"},
        {"empty id list", [&](GateTest& t) { return t.authority_probe(test::entity_target(0, {})); },
         PacketTraceStage::Rejected, ErrorCode::REJECTED, "target-mismatch"},
        {"a group this vehicle is not in",
         [&](GateTest& t) {
             TargetSelector group;
             // Group scope with group 4 and no ids; the vehicle is not in that group, so the
             // target test fails.
             group.scope = static_cast<uint8_t>(TargetScope::Group);
             group.group_id = 4;
             return t.authority_probe(group);
         },
         PacketTraceStage::Rejected, ErrorCode::REJECTED, "target-mismatch"},
    };
    for (const Passage& c : cases) {
        SCOPED_TRACE(c.name);
        const SecureEnvelope e = c.make(*this);
        send(e);
        ASSERT_TRUE(eventually([&] { return !answers_to(e.message_id).empty(); }));  // dispatched
        const auto traces = gate_traces(e.message_id);
        ASSERT_EQ(traces.size(), 1u);
        EXPECT_EQ(traces[0].stage, c.stage);
        EXPECT_EQ(traces[0].error_code, c.code);
        EXPECT_EQ(traces[0].detail, c.detail);
    }
    // Target mismatches are only traced; none is reported as an error.
    EXPECT_TRUE(errors().empty());
}

TEST_F(GateTest, SessionMessagesPassWhoeverTheyAddressAndUnknownFamiliesAreDropped) {
    start(0);
    // A hello aimed at agent type 9 and an id that is not ours still passes, since session frames
    // skip the target test.
    SecureEnvelope hello = envelope(MessageFamily::Session, SessionHello::message_type,
                                    test::payload_of(SessionHello{"op", 0, 0}),
                                    test::entity_target(9, {kVehicleId + 50}));
    // The hello opens session 77, found afterwards in Handshaking state.
    hello.session_id = 77;
    SecureEnvelope unknown = authority_probe(test::entity_target(kVehicleType, {kVehicleId}));
    // A family value with no handler in the runtime: it is traced as accepted, then dropped with
    // no answer and no error.
    unknown.family = static_cast<MessageFamily>(9);
    send(hello);
    send(unknown);
    settle();

    const auto hello_traces = gate_traces(hello.message_id);
    ASSERT_EQ(hello_traces.size(), 1u);
    EXPECT_EQ(hello_traces[0].detail, "dispatch-accepted");
    SessionDescriptor session;
    EXPECT_TRUE(vehicle_.describe_session_internal(77, &session));
    EXPECT_EQ(session.state, SessionState::Handshaking);

    const auto unknown_traces = gate_traces(unknown.message_id);
    ASSERT_EQ(unknown_traces.size(), 1u);
    EXPECT_EQ(unknown_traces[0].stage, PacketTraceStage::DispatchAccepted);
    EXPECT_TRUE(answers_to(unknown.message_id).empty());
    EXPECT_TRUE(errors().empty());
}

TEST_F(GateTest, SecurityRejectionsWhenTagsAreRequired) {
    // Tags are now required, so every case below is refused before dispatch.
    start(CAPABILITY_SECURITY_TAGS);
    // A copy that differs only in shared_secret, so its tags are well formed but do not match.
    RuntimeConfig other_secret = config_;
    other_secret.shared_secret = "another-secret-of-22ch";
    // An untagged frame fails on its key epoch rather than its tag, which shows the epoch check
    // comes first for such a frame.
    const std::vector<std::pair<const char*, std::function<void(SecureEnvelope&)>>> cases = {
        {"security-key-epoch-mismatch", [](SecureEnvelope&) {}},  // untagged: epoch 0
        {"security-key-epoch-mismatch",
         [&](SecureEnvelope& e) {
             // A tag that is valid for epoch 2 is still refused, because the epoch differs from
             // the vehicle's.
             RuntimeConfig epoch2 = config_;
             epoch2.key_epoch = 2;
             apply_runtime_security_tag(epoch2, &e);
         }},
        {"security-auth-tag-mismatch", [&](SecureEnvelope& e) { apply_runtime_security_tag(other_secret, &e); }},
        {"security-auth-tag-mismatch",
         [&](SecureEnvelope& e) {
             tag(e);
             // Dropping the last byte leaves a tag of the wrong length.
             e.auth_tag.pop_back();
         }},
        {"security-auth-tag-mismatch",
         [&](SecureEnvelope& e) {
             tag(e);
             e.payload.push_back(0);  // altered after tagging
         }},
    };
    for (const auto& [text, spoil] : cases) {
        SCOPED_TRACE(text);
        errors_.clear();
        SecureEnvelope command = command_for(kVehicleId);
        spoil(command);
        send(command);
        settle();
        const auto reported = errors();
        ASSERT_EQ(reported.size(), 1u);
        // Every security refusal carries UNAUTHORIZED.
        EXPECT_EQ(reported[0].code, ErrorCode::UNAUTHORIZED);
        EXPECT_EQ(reported[0].message, text);
        const auto traces = gate_traces(command.message_id);
        ASSERT_EQ(traces.size(), 1u);
        EXPECT_EQ(traces[0].stage, PacketTraceStage::Rejected);
        EXPECT_EQ(traces[0].detail, text);
        EXPECT_TRUE(answers_to(command.message_id).empty());  // commands get no answer here
    }
}

// The replay probe goes over the peer's TCP connection, over UDP with the session id of a hello
// the peer sent, or over UDP with a session id no hello opened.
enum class Route { PeerTcp, UdpInPeerSession, UdpWithoutSession };

// One case: the route, whether the sending peer's link goes down or only a stranger's does, and
// whether the same probe is then accepted again.
struct ReplayAfterLinkDown {
    const char* name;
    Route route;
    bool peer_goes_down;  // else a stranger connects and closes
    bool accepted_again;
};

// Replay keys are forgotten on link down only when they came over that link, either directly over
// TCP or over UDP within a session opened over it. Keys from UDP outside any session, and any link
// down of a stranger, leave them in place.
TEST_F(GateTest, ALinkDownForgetsOnlyTheReplayKeysThatCameOverThatLink) {
    start(CAPABILITY_SECURITY_TAGS);
    const TargetSelector us = test::entity_target(kVehicleType, {kVehicleId});
    const std::vector<ReplayAfterLinkDown> cases = {
        {"over TCP, a stranger closes", Route::PeerTcp, false, false},
        {"over TCP, the peer reconnects and starts its ids again", Route::PeerTcp, true, true},
        {"over UDP in the peer's session, a stranger closes", Route::UdpInPeerSession, false, false},
        {"over UDP in the peer's session, the peer's link goes down", Route::UdpInPeerSession, true, true},
        {"over UDP outside any session, a stranger closes", Route::UdpWithoutSession, false, false},
        {"over UDP outside any session, the peer's link goes down", Route::UdpWithoutSession, true, false},
    };
    // Each case uses the next session id (501 to 506), so every hello opens a new session and no
    // case reuses another's.
    uint64_t session_id = 500;
    for (const ReplayAfterLinkDown& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh peer, with the last one's link down and handled.
        const std::string last_peer_id = peer_->peer_id();
        // Dropping the last peer closes its connection; waiting for that link to be down keeps its
        // events out of this case.
        peer_.reset();
        wait_link_down(last_peer_id);
        peer_ = std::make_unique<test::RawPeer>(vehicle_.tcp_server.local_port());
        ++session_id;
        // The hello comes over the TCP peer, which ties session_id to that link; the UDP probes
        // then carry the same session id.
        if (c.route == Route::UdpInPeerSession) {
            SecureEnvelope hello = envelope(MessageFamily::Session, SessionHello::message_type,
                                            test::payload_of(SessionHello{"op", CAPABILITY_SECURITY_TAGS, 0}), us);
            hello.session_id = session_id;
            tag(hello);
            send(hello);
            settle();
        }
        SecureEnvelope probe = authority_probe(us);
        probe.session_id = session_id;
        // The tag is made after session_id is set, since the tag covers the final fields.
        tag(probe);
        // The same tagged probe is sent each time, so every send after the first is a replay of
        // it.
        auto deliver = [&] {
            if (c.route == Route::PeerTcp) {
                send(probe);
            } else {
                udp_.send_to(probe, vehicle_.udp_transport.local_port());
            }
        };
        auto answers = [&] {
            return c.route == Route::PeerTcp ? answers_to(probe.message_id).size()
                                             : udp_.answers_to(probe.message_id).size();
        };
        // Accepted once, then refused as a replay.
        deliver();
        // Accepted once, which gives one answer on the route it came by.
        ASSERT_TRUE(eventually([&] { return answers() == 1; }));
        const std::size_t replays_before = replays_refused();
        deliver();
        ASSERT_TRUE(eventually([&] { return replays_refused() == replays_before + 1; }));

        // The peer's own link goes down, and a new peer connects so that TCP cases have a
        // connection to resend over.
        if (c.peer_goes_down) {
            const std::string peer_id = peer_->peer_id();
            peer_->close();
            wait_link_down(peer_id);
            peer_ = std::make_unique<test::RawPeer>(vehicle_.tcp_server.local_port());
        } else {
            // A stranger connects and closes, so a link goes down that the probe never used.
            test::RawPeer stranger(vehicle_.tcp_server.local_port());
            const std::string stranger_id = stranger.peer_id();
            stranger.close();
            wait_link_down(stranger_id);
        }

        const std::size_t answers_before = answers();
        deliver();
        // Waits for either outcome, then checks which one happened against accepted_again.
        ASSERT_TRUE(eventually(
            [&] { return answers() == answers_before + 1 || replays_refused() == replays_before + 2; }));
        EXPECT_EQ(answers() == answers_before + 1, c.accepted_again);
        EXPECT_EQ(replays_refused() == replays_before + 2, !c.accepted_again);
    }
}

TEST_F(GateTest, AReplayKeyIsForgottenOnceItsFrameHasExpired) {
    start(CAPABILITY_SECURITY_TAGS);
    // Created at the current manual time with the default 1000 ms TTL.
    SecureEnvelope probe = authority_probe(test::entity_target(kVehicleType, {kVehicleId}));
    tag(probe);
    send(probe);
    ASSERT_TRUE(eventually([&] { return answers_to(probe.message_id).size() == 1; }));

    // Now the probe is 1001 ms old, one past its TTL.
    clock_.now += 1001;
    // The same bytes are sent again; they are refused as expired, not as a replay.
    send(probe);
    settle();
    // The settle probe is built after the clock moved, so it is fresh and adds no error; the only
    // error is the expiry.
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0].message, "runtime-ttl-expired");
    // Still only the first answer: the expired resend was not dispatched.
    EXPECT_EQ(answers_to(probe.message_id).size(), 1u);
}

TEST_F(GateTest, ARejectionAnswerCarriesAValidTagOverItsFinalFields) {
    start(CAPABILITY_SECURITY_TAGS);
    SecureEnvelope command = command_for(kVehicleId);
    // Schema 3 is refused by the gate with an answer, because the command is addressed here.
    command.schema_version = 3;
    // Tagged after the schema change, so only the schema check fails and the tag is valid.
    tag(command);
    send(command);
    ASSERT_TRUE(eventually([&] { return answers_to(command.message_id).size() == 1; }));
    const SecureEnvelope answer = answers_to(command.message_id)[0];
    // The answer has its message id and creation time filled in before tagging.
    EXPECT_NE(answer.message_id, 0u);
    EXPECT_NE(answer.created_at_ms, 0u);
    EXPECT_EQ(answer.key_epoch, config_.key_epoch);
    // Recomputing the tag over the received answer gives the same bytes, so the tag was made over
    // the answer's final fields.
    EXPECT_EQ(answer.auth_tag, make_runtime_auth_tag(config_, answer));
}

}  // namespace
}  // namespace corvex
