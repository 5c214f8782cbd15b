/*
 * Tests the vehicle's command gate through a raw controller fixture. Hand-built command frames go
 * in, and the CommandResult answers sent back to the controller are looked up by the id of the
 * command they answer. One test sends a table of commands that each fail more than one check. It
 * confirms that each gets exactly one Failed result naming the earliest check, and then that a
 * session whose peer link went down answers "session-lost". Another test confirms that accepted
 * commands reach their subscribers and each get four automatic results. A third sets
 * command_result_mode to 2 and confirms that only the application's own reply is sent.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/runtime/command_link_test_support.hpp"

namespace corvex {
namespace {

using test::decoded;
using test::entity_target;
using test::eventually;
using test::kVehicleGroup;
using test::payload_of;
using test::Recorder;

// The same constant is the frame's message type and the command_kind that every result must echo
// back.
constexpr uint16_t kTakeoff = TakeoffCommand::message_type;
constexpr uint16_t kFormation = FormationTaskCommand::message_type;

// One zero byte after a valid encoding; the rows that use it expect DECODE_ERROR, so trailing
// bytes fail decoding rather than being ignored.
std::vector<uint8_t> with_extra_byte(std::vector<uint8_t> bytes) {
    bytes.push_back(0);
    return bytes;
}

// Only group_id varies, so rows can aim a formation at the vehicle's group or at another group
// (8). The fixed text lets the delivered command be checked as "wedge".
FormationTaskCommand formation(uint32_t group) {
    FormationTaskCommand task;
    task.group_id = group;
    task.kind = 3;
    task.value = 1.5f;
    task.text = "wedge";
    return task;
}

class CommandGateTest : public test::RawControllerTest {};

// One refusal row: the frame's type, payload, target, session id and QoS, and the code and detail
// its single Failed result must carry.
struct GateCase {
    const char* name;
    uint16_t type;
    std::vector<uint8_t> payload;
    TargetSelector target;
    uint64_t session;
    QosClass qos;
    ErrorCode code;
    std::string detail;
};

// Each row also fails every later check, so it shows which check comes first.
TEST_F(CommandGateTest, RefusalsAnswerWithOneFailedResultInCheckOrder) {
    open_session(6, false);  // stays HANDSHAKING
    open_session(9);         // ACTIVE, but holds no lease
    // The recorders count deliveries, which shows that no refused command reaches a subscriber.
    Recorder<InboundCommandView<TakeoffCommand>> takeoffs;
    Recorder<InboundCommandView<FormationTaskCommand>> formations;
    vehicle_.command_subscriber.subscribe_takeoff(takeoffs.handler());
    vehicle_.command_subscriber.subscribe_formation_task(formations.handler());

    // Encoded once and reused by every takeoff row and by the accepted takeoff.
    const auto takeoff = payload_of(TakeoffCommand{});
    const auto own = vehicle_target();
    const auto R = ErrorCode::REJECTED;
    TargetSelector broadcast = test::broadcast_target();
    // Session 99 is not open at all, session 6 is open but handshaking, and session 9 is active
    // without the lease. The rows near the end pass every earlier check and differ from the
    // accepted command only in target or session, so they isolate the authority check.
    const std::vector<GateCase> cases = {
        {"broadcast before QoS", kTakeoff, takeoff, broadcast, 99, QosClass::LatestValue, R,
         "broadcast-command-disallowed"},
        {"QoS before target", kTakeoff, takeoff, entity_target(2, {5}), 99, QosClass::LatestValue, R,
         "command-qos-requires-reliable-ordered"},
        {"other agent id before session", kTakeoff, takeoff, entity_target(2, {5}), 99,
         QosClass::ReliableOrdered, R, "wrong-target"},
        {"empty id list", kTakeoff, takeoff, entity_target(2, {}), kSession, QosClass::ReliableOrdered, R,
         "wrong-target"},
        {"other agent type", kTakeoff, takeoff, entity_target(3, {1}), kSession, QosClass::ReliableOrdered, R,
         "wrong-target"},
        {"type filter 0 passes, unknown session", kTakeoff, takeoff, entity_target(0, {1}), 99,
         QosClass::ReliableOrdered, R, "no-active-session"},
        {"handshaking session", kTakeoff, takeoff, own, 6, QosClass::ReliableOrdered, R, "no-active-session"},
        {"formation decode before scope", kFormation, with_extra_byte(payload_of(formation(kVehicleGroup))),
         own, kSession, QosClass::ReliableOrdered, ErrorCode::DECODE_ERROR, "formation-decode-failed"},
        {"formation to an entity", kFormation, payload_of(formation(kVehicleGroup)), own, kSession,
         QosClass::ReliableOrdered, R, "formation-target-not-group"},
        {"formation group mismatch", kFormation, payload_of(formation(8)), group_target(kVehicleGroup),
         kSession, QosClass::ReliableOrdered, R, "formation-group-mismatch"},
        {"formation without a lease on the group", kFormation, payload_of(formation(kVehicleGroup)),
         group_target(kVehicleGroup), kSession, QosClass::ReliableOrdered, ErrorCode::UNAUTHORIZED,
         "no-authority"},
        {"target differs from the lease in its type filter", kTakeoff, takeoff, entity_target(0, {1}),
         kSession, QosClass::ReliableOrdered, ErrorCode::UNAUTHORIZED, "no-authority"},
        {"target differs from the lease in its ids", kTakeoff, takeoff, entity_target(2, {1, 5}), kSession,
         QosClass::ReliableOrdered, ErrorCode::UNAUTHORIZED, "no-authority"},
        {"session that does not hold the lease", kTakeoff, takeoff, own, 9, QosClass::ReliableOrdered,
         ErrorCode::UNAUTHORIZED, "no-authority"},
        {"unknown message type", 0, takeoff, own, kSession, QosClass::ReliableOrdered,
         ErrorCode::DECODE_ERROR, "semantic-payload-decode-failed"},
        {"undecodable takeoff", kTakeoff, with_extra_byte(takeoff), own, kSession, QosClass::ReliableOrdered,
         ErrorCode::DECODE_ERROR, "semantic-payload-decode-failed"},
    };

    // Ids are kept in row order so each row's answer can be found after all frames are sent.
    std::vector<uint64_t> ids;
    for (const GateCase& c : cases) {
        ids.push_back(command(c.type, c.payload, c.target, c.session, c.qos));
    }
    // Frames of one connection are handled in order: once this command is
    // answered in full, every refusal above has been sent.
    const uint64_t accepted = command(kTakeoff, takeoff, own);
    // Four is the count an accepted command gets here; waiting for all four makes the refusals
    // before it observable.
    ASSERT_EQ(results_to(accepted, 4).size(), 4u);

    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::vector<CommandResult> results = results_to(ids[i], 1);
        ASSERT_EQ(results.size(), 1u);
        // Even the row with message type 0 gets its own type echoed back as command_kind.
        EXPECT_EQ(results[0].command_kind, cases[i].type);
        EXPECT_EQ(results[0].phase, CommandPhase::Failed);
        EXPECT_EQ(results[0].code, cases[i].code);
        EXPECT_EQ(results[0].progress, 0);
        EXPECT_EQ(results[0].detail, cases[i].detail);
    }
    EXPECT_EQ(takeoffs.size(), 1u);  // only the accepted one
    EXPECT_EQ(formations.size(), 0u);
    EXPECT_TRUE(errors_.items().empty());  // refusals are answered, not reported

    // After the link of the session's peer went down, the session is LOST.
    SessionDescriptor session;
    // The session's peer is looked up so the link-down event names the peer the session was opened
    // over.
    ASSERT_TRUE(vehicle_.session_server.describe_session(kSession, &session));
    // The final false marks that link as down.
    vehicle_.handle_link_event(LinkEvent{TransportType::TcpServer, session.peer, false});
    // A new command on the same session after its link went down gets "session-lost", which is
    // distinct from the "no-active-session" of unknown or handshaking sessions.
    const std::vector<CommandResult> lost = results_to(command(kTakeoff, takeoff, own), 1);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].detail, "session-lost");
    EXPECT_EQ(lost[0].code, R);
}

TEST_F(CommandGateTest, AcceptedCommandsReachSubscribersThenGetFourResults) {
    // Formation commands need a lease on the group; without one they get "no-authority", as the
    // refusal table shows. Entity commands to vehicle_target() already pass.
    claim(group_target(kVehicleGroup));
    Recorder<InboundCommandView<GotoCommand>> gotos;
    Recorder<InboundCommandView<VelocitySetpointCommand>> velocities;
    Recorder<InboundCommandView<FormationTaskCommand>> formations;
    Recorder<InboundCommandView<LandCommand>> lands;
    vehicle_.command_subscriber.subscribe_goto(gotos.handler());
    vehicle_.command_subscriber.subscribe_velocity_setpoint(velocities.handler());
    vehicle_.command_subscriber.subscribe_formation_task(formations.handler());
    vehicle_.command_subscriber.subscribe_land(lands.handler());

    // The negative z is checked on the delivered command, so field values survive encoding and
    // dispatch.
    const GotoCommand go{1.f, 2.f, -3.f, 0.5f};
    // The final true is the field checked as body_frame on delivery.
    const VelocitySetpointCommand velocity{0.5f, 0.f, -0.25f, 0.1f, true};
    struct Accepted {
        uint16_t type;
        std::vector<uint8_t> payload;
        TargetSelector target;
    };
    // Takeoff and Return have no subscriber here, yet they still get four results, so the
    // automatic results do not depend on a handler.
    const std::vector<Accepted> commands = {
        {TakeoffCommand::message_type, payload_of(TakeoffCommand{}),
         vehicle_target()},  // no subscriber at all
        {LandCommand::message_type, payload_of(LandCommand{}), vehicle_target()},
        {ReturnCommand::message_type, payload_of(ReturnCommand{}), vehicle_target()},
        {GotoCommand::message_type, payload_of(go), vehicle_target()},
        {VelocitySetpointCommand::message_type, payload_of(velocity), vehicle_target()},
        {kFormation, payload_of(formation(kVehicleGroup)), group_target(kVehicleGroup)},
    };
    for (const Accepted& c : commands) {
        SCOPED_TRACE(c.type);
        const uint64_t id = command(c.type, c.payload, c.target);
        const std::vector<CommandResult> results = results_to(id, 4);
        ASSERT_EQ(results.size(), 4u);
        // Results come in phase order 1 to 4, each a step further in progress: 0, 10, 60, 100.
        const uint8_t progress[] = {0, 10, 60, 100};
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(static_cast<std::size_t>(results[i].phase), i + 1);
            EXPECT_EQ(results[i].progress, progress[i]);
            EXPECT_EQ(results[i].code, ErrorCode::OK);
            EXPECT_EQ(results[i].command_kind, c.type);
            EXPECT_EQ(results[i].detail, "runtime-auto-result");
        }
        // Every answer is a ReliableOrdered CommandResult with a 1000 ms TTL on the command's
        // session, addressed by entity scope to the controller alone.
        for (const SecureEnvelope& e : answers_to(id)) {
            EXPECT_EQ(e.message_type, CommandResult::message_type);
            EXPECT_EQ(e.qos, QosClass::ReliableOrdered);
            EXPECT_EQ(e.ttl_ms, 1000u);
            EXPECT_EQ(e.session_id, kSession);
            EXPECT_EQ(e.target.scope, static_cast<uint8_t>(TargetScope::Entity));
            EXPECT_EQ(e.target.agent_type, test::kController.agent_type);
            EXPECT_EQ(e.target.target_ids, std::vector<uint32_t>{test::kController.agent_id});
        }
    }
    // Each subscribed command was delivered exactly once.
    ASSERT_EQ(lands.size(), 1u);
    ASSERT_EQ(gotos.size(), 1u);
    EXPECT_EQ(gotos.items()[0].command.z, -3.f);
    // The view carries the inbound envelope, so a handler can see which session sent the command.
    EXPECT_EQ(gotos.items()[0].event.envelope.session_id, kSession);
    ASSERT_EQ(velocities.size(), 1u);
    EXPECT_TRUE(velocities.items()[0].command.body_frame);
    ASSERT_EQ(formations.size(), 1u);
    EXPECT_EQ(formations.items()[0].command.text, "wedge");
}

class ApplicationAnsweredTest : public test::RawControllerTest {
protected:
    void SetUp() override {
        RuntimeConfig config = test::loopback_config(test::kVehicleType, test::kVehicleId);
        // In mode 2 the runtime sends no automatic results; only what the application passes to
        // reply_command_result goes out.
        config.command_result_mode = 2;
        start_vehicle(config);
    }
};

TEST_F(ApplicationAnsweredTest, OnlyTheApplicationsOwnResultIsSent) {
    // The reply is sent from inside the subscriber callback with a 500 ms TTL; command_kind is
    // left unset.
    vehicle_.command_subscriber.subscribe_takeoff([this](const InboundCommandView<TakeoffCommand>& view) {
        CommandResult done;
        done.phase = CommandPhase::Succeeded;
        done.progress = 100;
        done.detail = "airborne";
        EXPECT_EQ(vehicle_.reply_command_result(view.event, done, 500), ErrorCode::OK);
    });
    const uint64_t id = command(kTakeoff, payload_of(TakeoffCommand{}), vehicle_target());
    // A later refusal is still answered; once it is, the takeoff's answers are all in.
    const uint64_t refused = command(kTakeoff, payload_of(TakeoffCommand{}), entity_target(2, {5}));
    ASSERT_EQ(results_to(refused, 1).size(), 1u);

    const std::vector<SecureEnvelope> answers = answers_to(id);
    // Exactly one answer: the application's own, with no automatic results beside it.
    ASSERT_EQ(answers.size(), 1u);
    const CommandResult result = decoded<CommandResult>(answers[0]);
    EXPECT_EQ(result.command_kind, kTakeoff);  // filled in from the command
    EXPECT_EQ(result.detail, "airborne");
    // The TTL given to reply_command_result becomes the answer envelope's ttl_ms.
    EXPECT_EQ(answers[0].ttl_ms, 500u);
}

}  // namespace
}  // namespace corvex
