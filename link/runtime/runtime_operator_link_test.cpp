/*
 * Tests the link between an operator runtime and a vehicle runtime over loopback TCP. The fixture
 * starts both runtimes and connects the operator to the vehicle's port. It then opens a session,
 * takes authority over the vehicle's target and records every command result the operator
 * receives. The tests publish flight commands and feature requests and check the vehicle's answers
 * by correlation id. They also send vehicle state back to the operator and refuse publishes by
 * session state or stop. Finally they check subscription ids, removal during delivery, and that
 * subscriptions survive a restart.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "link/runtime/runtime_envelope.hpp"
#include "link/runtime/runtime_test_support.hpp"

namespace corvex {
namespace {

using test::eventually;
using test::Recorder;

// An operator runtime that has opened a session with a vehicle runtime over
// loopback TCP and holds control of it.
class OperatorVehicleTest : public ::testing::Test {
protected:
    // The steps are ordered: the vehicle must listen before the operator connects to its port. The
    // session must be active before authority is requested. Each wait ends only once the other
    // side has caught up.
    void SetUp() override {
        ASSERT_EQ(vehicle_.start(test::loopback_config(2, 1)), ErrorCode::OK);
        ASSERT_EQ(operator_.start(test::loopback_config(1, 1001)), ErrorCode::OK);
        ASSERT_EQ(operator_.tcp_client_pool.connect_peer("127.0.0.1", vehicle_.tcp_server.local_port(),
                                                         &vehicle_peer_),
                  ErrorCode::OK);
        session_ = operator_.session_client.open_active_session(vehicle_peer_, "ground");
        ASSERT_NE(session_, 0u);
        ASSERT_TRUE(eventually([&] { return operator_.session_server.has_active_session(session_); }));
        // Authority is requested on the operator but granted on the vehicle, so the following wait
        // looks at the vehicle.
        ASSERT_EQ(
            operator_.request_authority(vehicle_peer_, session_, target_, ControlSource{1}, 600000, false),
            ErrorCode::OK);
        ASSERT_TRUE(eventually([&] { return vehicle_.current_authority_for_target(target_, nullptr); }));
        // The vehicle's record of the session gives the peer id it uses for the operator's
        // connection. Vehicle-side publishes need that id as their destination.
        SessionDescriptor session;
        ASSERT_TRUE(vehicle_.session_server.describe_session(session_, &session));
        operator_peer_ = session.peer.peer_id;
        // Results from every test share one recorder; results_to separates them.
        operator_.event_subscriber.subscribe_command_results(results_.handler());
    }

    // Keeps only the recorded results whose envelope correlation id matches, in arrival order. A
    // test then sees its own command's results even when others are also recorded.
    std::vector<CommandResult> results_to(uint64_t correlation_id) const {
        std::vector<CommandResult> out;
        for (const auto& r : results_.items()) {
            if (r.envelope.correlation_id == correlation_id) {
                out.push_back(r.message);
            }
        }
        return out;
    }

    // Names the vehicle with the same two numbers given to its loopback config (2, 1).
    const TargetSelector target_ = test::entity_target(2, {1});
    Recorder<TypedMessage<CommandResult>> results_;
    Runtime vehicle_;
    Runtime operator_;
    std::string vehicle_peer_;
    std::string operator_peer_;
    // Zero until SetUp opens the session; SetUp asserts it is then nonzero.
    uint64_t session_ = 0;
};

TEST_F(OperatorVehicleTest, PublishedFlightCommandsGetTheirAutomaticResults) {
    CommandPublisher& publisher = operator_.command_publisher;
    using Publish = std::function<ErrorCode(CommandHandle*)>;
    // Each entry pairs the command_kind that the command's results must carry with a call that
    // publishes that command.
    const std::vector<std::pair<uint16_t, Publish>> publishes = {
        {1,
         [&](CommandHandle* h) {
             return publisher.publish_takeoff(vehicle_peer_, session_, target_, {}, h);
         }},
        {2,
         [&](CommandHandle* h) { return publisher.publish_land(vehicle_peer_, session_, target_, {}, h); }},
        {3,
         [&](CommandHandle* h) { return publisher.publish_return(vehicle_peer_, session_, target_, {}, h); }},
        {4,
         [&](CommandHandle* h) {
             return publisher.publish_goto(vehicle_peer_, session_, target_, GotoCommand{1, 2, 3, 0}, h);
         }},
        {5,
         [&](CommandHandle* h) {
             return publisher.publish_velocity_setpoint(vehicle_peer_, session_, target_,
                                                        VelocitySetpointCommand{}, h);
         }},
    };
    for (const auto& [kind, publish] : publishes) {
        SCOPED_TRACE(kind);
        CommandHandle handle;
        ASSERT_EQ(publish(&handle), ErrorCode::OK);
        EXPECT_EQ(handle.session_id, session_);
        // A freshly published command is its own correlation: the handle's correlation id equals
        // its message id.
        EXPECT_EQ(handle.correlation_id, handle.message_id);
        EXPECT_EQ(handle.target.target_ids, target_.target_ids);
        // Each command gets exactly four automatic results, all tagged with its kind, and the last
        // one reports Succeeded.
        ASSERT_TRUE(eventually([&] { return results_to(handle.correlation_id).size() == 4; }));
        for (const CommandResult& r : results_to(handle.correlation_id)) {
            EXPECT_EQ(r.command_kind, kind);
        }
        EXPECT_EQ(results_to(handle.correlation_id).back().phase, CommandPhase::Succeeded);
    }
    // Passing a null handle still publishes and returns OK.
    EXPECT_EQ(publishes[0].second(nullptr), ErrorCode::OK);  // a handle is optional
}

// A command numbered before a Land but written after it on another
// connection to the vehicle (the link went and came back, or a fallback
// route) never flies: the vehicle takes a session's commands only on the
// connection that opened it and holds its lease.
TEST_F(OperatorVehicleTest, ACommandOfASessionWrittenOnAnotherConnectionIsNeverFlown) {
    // Records which vehicle handlers actually ran, in order.
    Recorder<std::string> flown;
    vehicle_.command_subscriber.subscribe_land([&](const auto&) { flown.add("land"); });
    vehicle_.command_subscriber.subscribe_goto([&](const auto&) { flown.add("goto"); });
    // Allocated now, this id is lower than the id the Land gets later, so the hand-built go-to is
    // numbered before the Land.
    const uint64_t numbered_before_land = operator_.allocate_message_id();

    // Closing the connection makes the vehicle mark the first session Lost. Waiting for that makes
    // sure the reconnect really is a different connection.
    operator_.tcp_client_pool.close_peer(vehicle_peer_);
    ASSERT_TRUE(eventually([&] {
        SessionDescriptor s;
        return vehicle_.session_server.describe_session(session_, &s) && s.state == SessionState::Lost;
    }));
    // vehicle_peer_ is overwritten with the new connection's peer id.
    ASSERT_EQ(operator_.tcp_client_pool.connect_peer("127.0.0.1", vehicle_.tcp_server.local_port(), &vehicle_peer_),
              ErrorCode::OK);
    const uint64_t second = operator_.session_client.open_active_session(vehicle_peer_, "ground");
    ASSERT_NE(second, 0u);
    ASSERT_TRUE(eventually([&] { return operator_.session_server.has_active_session(second); }));
    ASSERT_EQ(operator_.request_authority(vehicle_peer_, second, target_, ControlSource{1}, 600000, false),
              ErrorCode::OK);
    // Waits until the lease has moved to the second session, so the first session no longer holds
    // control.
    ASSERT_TRUE(eventually([&] {
        AuthorityLease lease;
        return vehicle_.current_authority_for_target(target_, &lease) && lease.session_id == second;
    }));
    ASSERT_EQ(operator_.command_publisher.publish_land(vehicle_peer_, second, target_, {}, nullptr), ErrorCode::OK);
    // The Land on the second session is taken and its handler runs once.
    ASSERT_TRUE(eventually([&] { return flown.size() == 1; }));

    // The go-to passed its checks on the first session before the link went.
    SecureEnvelope go = make_runtime_envelope(operator_.config.identity, target_, session_, 0,
                                              QosClass::ReliableOrdered, MessageFamily::Command,
                                              GotoCommand::message_type, test::payload_of(GotoCommand{5, 0, 2, 0}),
                                              1000);
    // The go-to keeps the first session and the reserved, earlier id but travels on the new
    // connection. Its correlation id is set to the same value so results_to can find its answer.
    go.message_id = numbered_before_land;
    go.correlation_id = numbered_before_land;
    ASSERT_EQ(operator_.send_envelope_to_peer(vehicle_peer_, go), ErrorCode::OK);
    ASSERT_TRUE(eventually([&] { return !results_to(numbered_before_land).empty(); }));
    // The vehicle refuses it as no-active-session, and the go-to handler never runs, leaving only
    // the Land.
    EXPECT_EQ(results_to(numbered_before_land)[0].detail, "no-active-session");
    EXPECT_EQ(flown.items(), std::vector<std::string>{"land"});
}

TEST_F(OperatorVehicleTest, PublishIsRefusedOrSentByWhatTheOperatorKnowsOfTheSession) {
    // A session this runtime has never seen: sent, and the vehicle refuses it.
    CommandHandle handle;
    // The operator knows nothing of session 999, so the publish is sent and returns OK. The
    // refusal comes back from the vehicle as a single result.
    ASSERT_EQ(operator_.command_publisher.publish_takeoff(vehicle_peer_, 999, target_, {}, &handle),
              ErrorCode::OK);
    ASSERT_TRUE(eventually([&] { return results_to(handle.correlation_id).size() == 1; }));
    EXPECT_EQ(results_to(handle.correlation_id)[0].detail, "no-active-session");

    // Publishers constructed on their own, not taken from a runtime, return INVALID_ARGUMENT.
    EXPECT_EQ(CommandPublisher().publish_land(vehicle_peer_, session_, target_, {}, nullptr),
              ErrorCode::INVALID_ARGUMENT);
    EXPECT_EQ(
        SystemServicePublisher().publish_feature_list_request(vehicle_peer_, session_, target_, {}, nullptr),
        ErrorCode::INVALID_ARGUMENT);

    // Once the operator knows the session as LOST, nothing is built or sent
    // and no message id is used.
    operator_.handle_link_event(LinkEvent{TransportType::TcpClient, PeerInfo{vehicle_peer_, "", 0}, false});
    // The id taken here and the one after the refused publishes must be consecutive. That shows
    // neither publish used an id.
    const uint64_t before = operator_.allocate_message_id();
    CommandHandle untouched;
    EXPECT_EQ(operator_.command_publisher.publish_takeoff(vehicle_peer_, session_, target_, {}, &untouched),
              ErrorCode::REJECTED);
    EXPECT_EQ(operator_.system_service_publisher.publish_feature_list_request(vehicle_peer_, session_,
                                                                              target_, {}, nullptr),
              ErrorCode::REJECTED);
    EXPECT_EQ(operator_.allocate_message_id(), before + 1);
    // A refused publish leaves the handle untouched, with message_id still 0.
    EXPECT_EQ(untouched.message_id, 0u);

    operator_.stop();
    // After stop the publish returns RUNTIME_STOPPED even for session 999, which a running
    // operator would have sent.
    EXPECT_EQ(operator_.command_publisher.publish_takeoff(vehicle_peer_, 999, target_, {}, nullptr),
              ErrorCode::RUNTIME_STOPPED);
}

TEST_F(OperatorVehicleTest, FeatureRequestsAreAnsweredOnTheirRoute) {
    SystemServicePublisher& vehicle_service = vehicle_.system_service_publisher;
    SystemServiceSubscriber& vehicle_requests = vehicle_.system_service_subscriber;
    // Each vehicle handler answers by handing the request's event back to the response publisher.
    // The response then follows the request's route and carries its correlation id, as the checks
    // below confirm.
    vehicle_requests.subscribe_feature_list_requests([&](const auto& view) {
        FeatureListResponse response;
        response.success = true;
        response.feature_names = {"camera", "lidar"};
        vehicle_service.publish_feature_list_response(view.event, response, 3000);
    });
    vehicle_requests.subscribe_feature_get_requests([&](const auto& view) {
        FeatureGetResponse response;
        response.success = true;
        response.feature_name = view.request.feature_name;
        vehicle_service.publish_feature_get_response(view.event, response, 3000);
    });
    vehicle_requests.subscribe_feature_start_requests([&](const auto& view) {
        vehicle_service.publish_feature_start_response(view.event, FeatureStartResponse{true, "started", ""},
                                                       3000);
    });
    vehicle_requests.subscribe_feature_stop_requests([&](const auto& view) {
        vehicle_service.publish_feature_stop_response(view.event, FeatureStopResponse{false, "", "busy"},
                                                      3000);
    });
    Recorder<TypedMessage<FeatureListResponse>> lists;
    Recorder<TypedMessage<FeatureGetResponse>> gets;
    Recorder<TypedMessage<FeatureStartResponse>> starts;
    Recorder<TypedMessage<FeatureStopResponse>> stops;
    SystemServiceSubscriber& responses = operator_.system_service_subscriber;
    responses.subscribe_feature_list_responses(lists.handler());
    responses.subscribe_feature_get_responses(gets.handler());
    responses.subscribe_feature_start_responses(starts.handler());
    responses.subscribe_feature_stop_responses(stops.handler());

    SystemServicePublisher& ask = operator_.system_service_publisher;
    SystemServiceHandle list, get, start, stop;
    // Four requests go out back to back; each handle records its own correlation id for matching
    // the responses.
    ASSERT_EQ(ask.publish_feature_list_request(vehicle_peer_, session_, target_, {}, &list), ErrorCode::OK);
    ASSERT_EQ(ask.publish_feature_get_request(vehicle_peer_, session_, target_, {"camera"}, &get),
              ErrorCode::OK);
    ASSERT_EQ(ask.publish_feature_start_request(vehicle_peer_, session_, target_,
                                                {"camera", {}, false, false}, &start),
              ErrorCode::OK);
    ASSERT_EQ(ask.publish_feature_stop_request(vehicle_peer_, session_, target_, {"camera", false}, &stop),
              ErrorCode::OK);
    ASSERT_TRUE(eventually(
        [&] { return lists.size() == 1 && gets.size() == 1 && starts.size() == 1 && stops.size() == 1; }));

    // Like commands, a request is its own correlation.
    EXPECT_EQ(list.correlation_id, list.message_id);
    EXPECT_EQ(lists.items()[0].envelope.correlation_id, list.correlation_id);
    EXPECT_EQ(lists.items()[0].envelope.session_id, session_);
    EXPECT_EQ(lists.items()[0].message.feature_names, (std::vector<std::string>{"camera", "lidar"}));
    EXPECT_EQ(gets.items()[0].envelope.correlation_id, get.correlation_id);
    EXPECT_EQ(gets.items()[0].message.feature_name, "camera");
    EXPECT_EQ(starts.items()[0].envelope.correlation_id, start.correlation_id);
    EXPECT_EQ(stops.items()[0].envelope.correlation_id, stop.correlation_id);
    // The stop response was built with "busy" as its third field, and it arrives as second_text.
    EXPECT_EQ(stops.items()[0].message.second_text, "busy");
}

TEST_F(OperatorVehicleTest, VehicleStateReachesTheOperatorsSubscribers) {
    Recorder<TypedMessage<VehicleCoreState>> cores;
    Recorder<TypedMessage<Px4StateSnapshot>> px4;
    Recorder<TypedMessage<VehicleEvent>> events;
    operator_.state_subscriber.subscribe_vehicle_core(cores.handler());
    operator_.state_subscriber.subscribe_px4_state(px4.handler());
    operator_.event_subscriber.subscribe_vehicle_event(events.handler());

    // The vehicle addresses the operator by the numbers in the operator's config (1, 1001).
    const TargetSelector to_operator = test::entity_target(1, {1001});
    VehicleCoreState core;
    core.armed = true;
    core.position_z = -2.5f;
    Px4StateSnapshot autopilot;
    autopilot.flight_mode = "OFFBOARD";
    VehicleEvent event;
    event.text = "armed";
    // operator_peer_ comes from the vehicle's own session record, filled in during SetUp.
    ASSERT_EQ(vehicle_.publish_vehicle_core_state(operator_peer_, to_operator, core, session_),
              ErrorCode::OK);
    ASSERT_EQ(vehicle_.publish_px4_state(operator_peer_, to_operator, autopilot, session_), ErrorCode::OK);
    ASSERT_EQ(vehicle_.publish_vehicle_event(operator_peer_, to_operator, event, session_), ErrorCode::OK);
    ASSERT_TRUE(eventually([&] { return cores.size() == 1 && px4.size() == 1 && events.size() == 1; }));

    const TypedMessage<VehicleCoreState> received = cores.items()[0];
    EXPECT_TRUE(received.message.armed);
    EXPECT_EQ(received.message.position_z, -2.5f);
    // Core state arrives as LatestValue with ttl 0 and no correlation; a vehicle event arrives
    // with the Event class.
    EXPECT_EQ(received.envelope.qos, QosClass::LatestValue);
    EXPECT_EQ(received.envelope.ttl_ms, 0u);
    EXPECT_EQ(received.envelope.correlation_id, 0u);
    EXPECT_EQ(px4.items()[0].message.flight_mode, "OFFBOARD");
    EXPECT_EQ(events.items()[0].envelope.qos, QosClass::Event);

    vehicle_.stop();
    // Once the vehicle is stopped, state publishing is refused with RUNTIME_STOPPED.
    EXPECT_EQ(vehicle_.publish_vehicle_core_state(operator_peer_, to_operator, core, session_),
              ErrorCode::RUNTIME_STOPPED);
}

TEST(RuntimeSubscriptions, IdsComeFromOneCounterAndOneRemovalServesEveryKind) {
    Runtime runtime;
    std::atomic<int> takeoffs{0};
    // All subscriber facades draw ids from the runtime's single counter, so five subscriptions of
    // different kinds get 1 through 5.
    EXPECT_EQ(runtime.command_subscriber.subscribe_takeoff([&](const auto&) { ++takeoffs; }), 1u);
    EXPECT_EQ(runtime.event_subscriber.subscribe_packet_trace([](const PacketTraceRecord&) {}), 2u);
    EXPECT_EQ(runtime.state_subscriber.subscribe_vehicle_core([](const auto&) {}), 3u);
    EXPECT_EQ(runtime.event_subscriber.subscribe_authority_status([](const auto&) {}), 4u);
    EXPECT_EQ(runtime.system_service_subscriber.subscribe_feature_list_responses([](const auto&) {}), 5u);

    // Any facade removes any id; a second removal changes nothing.
    runtime.state_subscriber.unsubscribe(1);
    // Removing 1 again, and removing 12345 that was never issued, change nothing and use no id, so
    // the next subscription gets 6.
    runtime.state_subscriber.unsubscribe(1);
    runtime.unsubscribe_semantic(12345);
    EXPECT_EQ(runtime.command_subscriber.subscribe_land([](const auto&) {}), 6u);

    // A facade not bound to a runtime returns id 0, and its unsubscribe does nothing to the
    // runtime's subscriptions.
    StateSubscriber unbound;
    EXPECT_EQ(unbound.subscribe_vehicle_core([](const auto&) {}), 0u);
    unbound.unsubscribe(3);
    EventSubscriber rebound;
    // Binding after construction attaches the facade to the runtime's counter, giving the next id,
    // 7.
    rebound.bind(&runtime);
    EXPECT_EQ(rebound.subscribe_vehicle_event([](const auto&) {}), 7u);
}

TEST_F(OperatorVehicleTest, UnsubscribingDuringDeliveryAndAcrossRestart) {
    Recorder<TypedMessage<VehicleCoreState>> kept;
    std::atomic<int> once{0};
    std::atomic<int> victim{0};
    std::atomic<uint64_t> victim_id{0};
    std::atomic<uint64_t> once_id{0};
    StateSubscriber& states = operator_.state_subscriber;
    // On its first delivery the handler removes itself and the victim. The ids are atomics because
    // the handler reads them on the delivery thread after these assignments.
    once_id = states.subscribe_vehicle_core([&](const auto&) {
        ++once;
        states.unsubscribe(once_id);    // itself
        states.unsubscribe(victim_id);  // and another one
    });
    victim_id = states.subscribe_vehicle_core([&](const auto&) { ++victim; });
    states.subscribe_vehicle_core(kept.handler());

    const TargetSelector to_operator = test::entity_target(1, {1001});
    const auto publish = [&] {
        return vehicle_.publish_vehicle_core_state(operator_peer_, to_operator, VehicleCoreState{}, session_);
    };
    ASSERT_EQ(publish(), ErrorCode::OK);
    // kept was subscribed last, so once it has the message the earlier handlers have had their
    // turn. The second publish then shows the self-removal took effect.
    ASSERT_TRUE(eventually([&] { return kept.size() == 1; }));
    ASSERT_EQ(publish(), ErrorCode::OK);
    ASSERT_TRUE(eventually([&] { return kept.size() == 2; }));
    EXPECT_EQ(once, 1);
    EXPECT_LE(victim, 1);  // may still have had the message being delivered

    // Subscriptions belong to the runtime, not to one start.
    operator_.stop();
    // The same Runtime restarts with its subscriptions intact, then connects and opens a new
    // session.
    ASSERT_EQ(operator_.start(test::loopback_config(1, 1001)), ErrorCode::OK);
    std::string peer;
    ASSERT_EQ(operator_.tcp_client_pool.connect_peer("127.0.0.1", vehicle_.tcp_server.local_port(), &peer),
              ErrorCode::OK);
    const uint64_t session = operator_.session_client.open_active_session(peer, "ground");
    ASSERT_TRUE(eventually([&] { return operator_.session_server.has_active_session(session); }));
    SessionDescriptor on_vehicle;
    // The new connection has a new peer id on the vehicle, taken from its session record.
    ASSERT_TRUE(vehicle_.session_server.describe_session(session, &on_vehicle));
    ASSERT_EQ(vehicle_.publish_vehicle_core_state(on_vehicle.peer.peer_id, to_operator, VehicleCoreState{},
                                                  session),
              ErrorCode::OK);
    // A third message reaching kept shows the subscription made before stop still delivers after
    // the restart.
    EXPECT_TRUE(eventually([&] { return kept.size() == 3; }));
}

}  // namespace
}  // namespace corvex
