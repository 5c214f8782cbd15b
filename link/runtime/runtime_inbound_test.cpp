/*
 * Checks how a runtime treats state snapshots, vehicle events, command results, bulk channel
 * descriptors and system-service requests that a raw peer writes onto its link. Each test
 * subscribes recorders on the vehicle runtime, sends hand-built envelopes, waits with settle and
 * then compares what reached the recorders with the error events the runtime raised. Accepted
 * messages are told apart by a marker field in the payload, and refusals by the code and text of
 * each notice. The bulk-channel and execution-status tests also drive a link-down or a stop and
 * restart, and check which runtime tables are cleared.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "link/runtime/command_link_test_support.hpp"

namespace corvex {
namespace {

using test::entity_target;
using test::payload_of;
using test::Recorder;

using Notice = std::pair<ErrorCode, std::string>;

// State, events, results, bulk channels and feature messages as a peer sends
// them to a runtime, checked on what that runtime delivers and reports.
class InboundTest : public test::RawControllerTest {
protected:
    // Builds an envelope addressed to the vehicle itself, defaulting to reliable-ordered QoS on
    // session kSession, so that each case only states the part it varies.
    SecureEnvelope message(MessageFamily family, uint16_t type, const std::vector<uint8_t>& payload,
                           QosClass qos = QosClass::ReliableOrdered, uint64_t session = kSession) {
        SecureEnvelope e = envelope(family, type, payload, vehicle_target(), session);
        e.qos = qos;
        return e;
    }
    // Flattens the recorded error events into (code, text) pairs in the order they were raised, so
    // that a test can compare the whole sequence in one expectation.
    std::vector<Notice> notices() const {
        std::vector<Notice> out;
        for (const ErrorEvent& e : errors_.items()) {
            out.emplace_back(e.code, e.message);
        }
        return out;
    }
};

// Only battery_percent is set, and it serves as a marker: the values that come out of the recorder
// show which of the sent snapshots were delivered.
VehicleCoreState core(float marker) {
    VehicleCoreState state;
    state.battery_percent = marker;
    return state;
}

// One latest-value case: the session, sender agent id, target, QoS and message id to send, and
// whether the snapshot should reach subscribers.
struct LatestCase {
    uint64_t session;
    uint32_t source_id;
    TargetSelector target;
    QosClass qos;
    uint64_t message_id;
    bool delivered;
};

TEST_F(InboundTest, LatestValueStreamsDeliverOnlyNewerMessages) {
    Recorder<TypedMessage<VehicleCoreState>> states;
    vehicle_.state_subscriber.subscribe_vehicle_core(states.handler());
    const auto L = QosClass::LatestValue;
    const auto own = vehicle_target();
    // The expected rule is that a latest-value snapshot is delivered only when its message id is
    // above the last id seen for the same session, sender and target. Ids 10, 10, 9, 11 on one
    // stream deliver cases 0 and 3 only. A change of session, sender or target starts a fresh
    // stream at id 10. Reliable-ordered snapshots skip the check, so id 5 is delivered twice. A
    // snapshot for entity 3 is not addressed to this vehicle and is dropped.
    const std::vector<LatestCase> cases = {
        {1, 1001, own, L, 10, true},
        {1, 1001, own, L, 10, false},  // same id again
        {1, 1001, own, L, 9, false},   // older
        {1, 1001, own, L, 11, true},
        {2, 1001, own, L, 10, true},                         // another session
        {1, 1002, own, L, 10, true},                         // another sender
        {1, 1001, entity_target(0, {1}), L, 10, true},       // another target
        {1, 1001, own, QosClass::ReliableOrdered, 5, true},  // not a latest-value message
        {1, 1001, own, QosClass::ReliableOrdered, 5, true},
        {1, 1001, entity_target(3, {1}), L, 50, false},  // not for us
    };
    std::vector<float> expected;
    // The case index doubles as the battery marker, so expected holds the indices of the delivered
    // cases, in the order they were sent.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const LatestCase& c = cases[i];
        SecureEnvelope e = envelope(MessageFamily::StateSnapshot, VehicleCoreState::message_type,
                                    payload_of(core(static_cast<float>(i))), c.target, c.session);
        e.qos = c.qos;
        e.source.agent_id = c.source_id;
        e.message_id = c.message_id;
        send(e);
        if (c.delivered) {
            expected.push_back(static_cast<float>(i));
        }
    }
    // An undecodable snapshot still advances its stream.
    SecureEnvelope broken = message(MessageFamily::StateSnapshot, VehicleCoreState::message_type,
                                    std::vector<uint8_t>(29, 0), L, 3);
    // The broken snapshot is 29 zero bytes on session 3 at id 100, a stream no case above used.
    broken.message_id = 100;
    send(broken);
    // This one reuses id 100 on the same stream, so it is expected to be dropped: marker 99 never
    // appears in expected, which proves the failed decode still recorded id 100.
    SecureEnvelope after =
        message(MessageFamily::StateSnapshot, VehicleCoreState::message_type, payload_of(core(99)), L, 3);
    after.message_id = 100;
    send(after);
    settle();

    std::vector<float> delivered;
    for (const auto& m : states.items()) {
        delivered.push_back(m.message.battery_percent);
    }
    EXPECT_EQ(delivered, expected);
    // Exactly one notice is expected, from the broken snapshot. Duplicate, older and misaddressed
    // latest values are dropped without any report.
    EXPECT_EQ(notices(), (std::vector<Notice>{{ErrorCode::DECODE_ERROR, "semantic-payload-decode-failed"}}));
}

TEST_F(InboundTest, EventsResultsAndSnapshotsOfOtherTypes) {
    Recorder<TypedMessage<VehicleEvent>> events;
    Recorder<TypedMessage<CommandResult>> results;
    Recorder<TypedMessage<Px4StateSnapshot>> px4;
    vehicle_.event_subscriber.subscribe_vehicle_event(events.handler());
    vehicle_.event_subscriber.subscribe_command_results(results.handler());
    vehicle_.state_subscriber.subscribe_px4_state(px4.handler());

    VehicleEvent event;
    event.kind = 2;
    event.text = "low battery";
    send(message(MessageFamily::StateEvent, 1, payload_of(event), QosClass::Event));
    // An unknown event type is expected to produce neither a delivery nor a notice, unlike the
    // undecodable kind-0 event on the next line.
    send(message(MessageFamily::StateEvent, 2, payload_of(event), QosClass::Event));  // unknown type: silent
    send(message(MessageFamily::StateEvent, 1, {0, 0, 0, 0}, QosClass::Event));  // kind 0 does not decode
    CommandResult result;
    result.command_kind = 1;
    result.phase = CommandPhase::Succeeded;
    send(message(MessageFamily::CommandResult, 5, payload_of(result)));  // any type is a result
    send(message(MessageFamily::StateSnapshot, 2, payload_of(Px4StateSnapshot{}), QosClass::LatestValue));
    send(message(MessageFamily::StateSnapshot, 13, {}, QosClass::LatestValue));  // unknown type: silent
    settle();

    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events.items()[0].message.text, "low battery");
    ASSERT_EQ(results.size(), 1u);
    // Delivery of a command result with message type 5 shows that the type field is not checked
    // for this family.
    EXPECT_EQ(results.items()[0].envelope.message_type, 5);
    EXPECT_EQ(px4.size(), 1u);
    EXPECT_EQ(notices(), (std::vector<Notice>{{ErrorCode::DECODE_ERROR, "semantic-payload-decode-failed"}}));
}

// Fills only the id, state and first text of a descriptor. In the test below, state 1 keeps a
// channel current and state 2 removes it.
BulkChannelDescriptor channel(uint32_t id, uint8_t state, std::string name) {
    BulkChannelDescriptor d;
    d.channel_id = id;
    d.state = state;
    d.text_1 = std::move(name);
    return d;
}

TEST_F(InboundTest, BulkChannelsAreKeptWhileOfferedAndForgottenOnLinkDown) {
    Recorder<TypedMessage<BulkChannelDescriptor>> descriptors;
    vehicle_.event_subscriber.subscribe_bulk_channel_descriptors(descriptors.handler());
    const MessageFamily bulk = MessageFamily::BulkChannelDescriptor;

    send(message(bulk, 1, payload_of(channel(3, 1, "camera"))));
    settle();
    BulkChannelDescriptor current;
    ASSERT_TRUE(vehicle_.current_bulk_channel(3, &current));
    EXPECT_EQ(current.text_1, "camera");

    // A descriptor must arrive reliable-ordered: this latest-value copy is refused with the single
    // REJECTED notice checked at the end, and "camera" stays current.
    send(message(bulk, 1, payload_of(channel(3, 1, "lidar")), QosClass::LatestValue));  // refused
    send(message(bulk, 1, payload_of(channel(0, 1, "zero"))));                          // changes nothing
    send(message(bulk, 2, payload_of(channel(4, 1, "other type"))));                    // silent
    settle();
    ASSERT_TRUE(vehicle_.current_bulk_channel(3, &current));
    EXPECT_EQ(current.text_1, "camera");
    EXPECT_FALSE(vehicle_.current_bulk_channel(0, nullptr));
    EXPECT_FALSE(vehicle_.current_bulk_channel(4, nullptr));

    send(message(bulk, 1, payload_of(channel(3, 2, "camera"))));  // withdrawn
    send(message(bulk, 1, payload_of(channel(5, 1, "radar"))));
    settle();
    EXPECT_FALSE(vehicle_.current_bulk_channel(3, nullptr));
    EXPECT_TRUE(vehicle_.current_bulk_channel(5, nullptr));
    // The four deliveries are camera, zero, the withdrawn camera and radar. The refused descriptor
    // and the type-2 descriptor never reach subscribers.
    EXPECT_EQ(descriptors.size(), 4u);  // every accepted descriptor, also those that changed nothing

    // A TCP-client link going down clears the bulk-channel table. The test checks it right away,
    // without settle, so the runtime is expected to have cleared it before handle_link_event
    // returns.
    vehicle_.handle_link_event(
        LinkEvent{TransportType::TcpClient, PeerInfo{"127.0.0.1:1", "127.0.0.1", 1}, false});
    EXPECT_FALSE(vehicle_.current_bulk_channel(5, nullptr));
    EXPECT_EQ(notices(),
              (std::vector<Notice>{{ErrorCode::REJECTED, "bulk-descriptor-qos-requires-reliable-ordered"}}));
}

// Every status uses session 5 and correlation id 42, so the derived result's envelope can be
// checked against those numbers. Only the phase varies between calls.
CommandExecutionStatusSnapshot finished(uint8_t phase) {
    CommandExecutionStatusSnapshot status;
    status.command_kind = 1;
    status.phase = phase;
    status.session_id = 5;
    status.correlation_id = 42;
    status.result_code = 0;
    status.progress = 100;
    status.detail = "landed";
    return status;
}

TEST_F(InboundTest, ExecutionStatusFinishingACommandDerivesOneResult) {
    Recorder<TypedMessage<CommandExecutionStatusSnapshot>> reports;
    Recorder<TypedMessage<CommandResult>> results;
    vehicle_.state_subscriber.subscribe_command_execution_status(reports.handler());
    vehicle_.event_subscriber.subscribe_command_results(results.handler());

    const auto report = [&](const CommandExecutionStatusSnapshot& status) {
        send(message(MessageFamily::StateSnapshot, CommandExecutionStatusSnapshot::message_type,
                     payload_of(status), QosClass::ReliableOrdered));
    };
    // This id is taken before the reports arrive, so the derived result's message id must come out
    // larger if it is drawn from the same counter.
    const uint64_t before = vehicle_.allocate_message_id();
    report(finished(4));
    report(finished(4));  // the same report again
    report(finished(5));  // another phase for the same command
    settle();

    // All three status reports are delivered as they are, but only the first report that finishes
    // the command yields a CommandResult. The repeated phase 4 and the later phase 5 derive
    // nothing.
    EXPECT_EQ(reports.size(), 3u);
    ASSERT_EQ(results.size(), 1u);
    const TypedMessage<CommandResult> result = results.items()[0];
    EXPECT_EQ(result.message.phase, CommandPhase::Succeeded);
    EXPECT_EQ(result.message.command_kind, 1);
    EXPECT_EQ(result.message.progress, 100);
    EXPECT_EQ(result.message.detail, "landed");
    EXPECT_EQ(result.envelope.family, MessageFamily::CommandResult);
    EXPECT_EQ(result.envelope.session_id, 5u);
    EXPECT_EQ(result.envelope.correlation_id, 42u);
    EXPECT_EQ(result.envelope.source.agent_id, test::kController.agent_id);
    EXPECT_EQ(result.envelope.target.target_ids, std::vector<uint32_t>{test::kVehicleId});
    EXPECT_GT(result.envelope.message_id, before);  // from this runtime's own counter

    // A stop forgets finished commands: the same report derives a result again.
    vehicle_.stop();
    ASSERT_EQ(vehicle_.start(config_), ErrorCode::OK);
    // The stop ends the old connection, so a fresh raw peer is connected to the restarted server's
    // new port before the next report is sent.
    peer_ = std::make_unique<test::RawPeer>(vehicle_.tcp_server.local_port());
    report(finished(4));
    // The test polls with eventually instead of calling settle, and waits for the second result
    // derived from the identical report.
    EXPECT_TRUE(test::eventually([&] { return results.size() == 2; }));
}

TEST_F(InboundTest, FeatureMessagesNeedReliableOrderAndOurAddress) {
    Recorder<InboundSystemServiceRequestView<FeatureListRequest>> lists;
    Recorder<InboundSystemServiceRequestView<FeatureGetRequest>> gets;
    vehicle_.system_service_subscriber.subscribe_feature_list_requests(lists.handler());
    vehicle_.system_service_subscriber.subscribe_feature_get_requests(gets.handler());
    const MessageFamily service = MessageFamily::SystemService;
    const auto list = payload_of(FeatureListRequest{});

    send(message(service, 1, list, QosClass::LatestValue));  // refused, reported
    send(message(service, 9, list));                         // unknown type: silent
    std::vector<uint8_t> get = payload_of(FeatureGetRequest{"camera"});
    // A trailing zero byte after a valid FeatureGetRequest is expected to make the whole payload
    // fail to decode, so the get recorder stays empty.
    get.push_back(0);
    send(message(service, 3, get));  // does not decode
    SecureEnvelope elsewhere = message(service, 1, list);
    elsewhere.target = test::broadcast_target();
    elsewhere.target.agent_type = 3;
    // A broadcast aimed at agent type 3 does not address this vehicle and is dropped without a
    // notice.
    send(elsewhere);  // another agent type: silent
    SecureEnvelope everyone = message(service, 1, list, QosClass::ReliableOrdered, 77);
    everyone.target = test::broadcast_target();
    send(everyone);  // no session needed
    settle();

    ASSERT_EQ(lists.size(), 1u);
    // Session 77 is not one the runtime set up, yet the broadcast list request is delivered, so
    // feature requests need no established session.
    EXPECT_EQ(lists.items()[0].event.envelope.session_id, 77u);
    EXPECT_EQ(gets.size(), 0u);
    // The notices come in send order: first the QoS refusal, then the decode failure. The unknown
    // type and the misaddressed broadcast add nothing.
    EXPECT_EQ(notices(),
              (std::vector<Notice>{{ErrorCode::REJECTED, "system-service-qos-requires-reliable-ordered"},
                                   {ErrorCode::DECODE_ERROR, "semantic-payload-decode-failed"}}));
}

}  // namespace
}  // namespace corvex
