// The operator's whole workflow through the C functions only, against an
// in-process vehicle runtime over loopback TCP.
#include <asio.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "link/c_api/capi_test_support.hpp"
#include "link/runtime/runtime.hpp"

namespace {

using namespace capi_test;

// The vehicle's agent id; describe() and the authority lease are checked against it, and 1007 is
// the ground's own id, which the vehicle reports back as the peer identity.
constexpr uint32_t VEHICLE_ID = 7;
constexpr uint32_t GROUND_ID = 1007;

// What the vehicle's handlers saw, written on its transport threads.
struct VehicleLog {
    // Taken by the vehicle's handlers and by test bodies that read the records, because the
    // handlers run on the vehicle's transport threads.
    std::mutex mutex;
    // Only the latest go-to is kept, so a later go-to overwrites an earlier one; the reserved-id
    // test depends on this to show the refused go-to never arrived.
    std::optional<corvex::GotoCommand> go;
    std::optional<corvex::VelocitySetpointCommand> velocity;
};

class FfiLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        corvex::RuntimeConfig config;
        // Port 0 on both transports lets the OS pick free ports, so tests can run side by side;
        // the chosen TCP port is read back through tcp_server.local_port().
        config.udp_bind_port = 0;
        config.tcp_listen_port = 0;
        // The vehicle's identity; ConnectAndSessionAreDescribed reads the first and third values
        // back as agent_type 2 and role 1.
        config.identity = {2, VEHICLE_ID, 1, {}};
        ASSERT_EQ(vehicle.start(config), corvex::ErrorCode::OK);
        // The handlers are registered before the ground connects, so no request from the ground
        // can arrive before they exist.
        answer_vehicle_requests();

        // The ground runs as agent 1007; the vehicle sees that identity in the session it opens.
        auto ground_config = make_config(1, GROUND_ID, 2);
        ASSERT_EQ(corvex_runtime_start(ground.get(), &ground_config), CORVEX_RESULT_OK);
        // On success the C call fills peer.peer_id, and every later call names the connection
        // through that record.
        ASSERT_EQ(corvex_peer_connect(ground.get(), "127.0.0.1", vehicle.tcp_server.local_port(), &peer),
                  CORVEX_RESULT_OK);
        ASSERT_EQ(corvex_session_open(ground.get(), &peer, "ground-station", &session.session_id), CORVEX_RESULT_OK);
        // describe() returns a zeroed record when it fails, so state only reaches 5 once the
        // session is really open; the test fails if that never happens.
        ASSERT_TRUE(wait_until([&] { return describe().state == 5; })) << "session never became ACTIVE";
    }

    void TearDown() override {
        // The ground handle is released before the vehicle stops, so the ground's side of the
        // connection closes while the vehicle still runs.
        ground.reset();
        vehicle.stop();
    }

    // Go-to and velocity setpoint commands are only recorded, and feature list and feature get
    // requests are answered with fixed responses, each within 3000.
    void answer_vehicle_requests() {
        vehicle.command_subscriber.subscribe_goto([this](const auto& view) {
            // The lock keeps a test body from reading the optional while a transport thread is
            // writing it.
            std::lock_guard lock(log.mutex);
            log.go = view.command;
        });
        vehicle.command_subscriber.subscribe_velocity_setpoint([this](const auto& view) {
            std::lock_guard lock(log.mutex);
            log.velocity = view.command;
        });
        // The three names come back on the ground as the single string "a,b,c".
        vehicle.system_service_subscriber.subscribe_feature_list_requests([this](const auto& view) {
            vehicle.system_service_publisher.publish_feature_list_response(
                view.event, corvex::FeatureListResponse{true, "listed", {"a", "b", "c"}}, 3000);
        });
        // The response echoes the requested feature name, so FeatureListAndDetail can check that
        // "mapping" went out and came back.
        vehicle.system_service_subscriber.subscribe_feature_get_requests([this](const auto& view) {
            corvex::FeatureGetResponse response;
            response.success = true;
            response.message = "described";
            response.feature_name = view.request.feature_name;
            // Set on the vehicle side only; the ground's feature get event is checked without it.
            response.extra_text = "not carried";
            response.group = "perception";
            response.running = true;
            response.description = "builds the map";
            response.depends_on = {"camera", "imu"};
            response.start_preview_units = {"mapping.service"};
            response.start_preview_commands = {"start mapping"};
            vehicle.system_service_publisher.publish_feature_get_response(view.event, response, 3000);
        });
    }

    // The return code of corvex_session_describe is ignored, so callers read the zeroed fields
    // when the session is unknown.
    corvex_session_info describe() {
        corvex_session_info info;
        std::memset(&info, 0, sizeof(info));
        // struct_size must be set by the caller before the call; the first test checks that the
        // call leaves it unchanged.
        info.struct_size = sizeof(info);
        corvex_session_describe(ground.get(), &session, &info);
        return info;
    }

    // The ground's peer id as the vehicle knows it, and the target of the ground.
    std::string ground_peer_on_vehicle() {
        // EXPECT_TRUE rather than ASSERT_TRUE, because this helper returns a value; if the session
        // is unknown, an empty peer id is returned.
        corvex::SessionDescriptor descriptor;
        EXPECT_TRUE(vehicle.session_server.describe_session(session.session_id, &descriptor));
        return descriptor.peer.peer_id;
    }
    // States and events published with this selector are addressed to GROUND_ID, the ground's
    // identity given in SetUp.
    corvex::TargetSelector ground_target() { return {1, 1, 0, {GROUND_ID}}; }

    VehicleLog log;
    corvex::Runtime vehicle;
    // Members are built in declaration order, so ground exists before events takes ground.get();
    // log is declared before vehicle, so it is destroyed after the vehicle whose handlers write to
    // it.
    Handle ground = create_handle();
    EventLog events{ground.get()};
    // Filled by corvex_peer_connect in SetUp and reused by every call.
    corvex_peer peer{};
    // The session id written by corvex_session_open; the reconnect test writes a new one into the
    // same record.
    corvex_session session{0};
    // Every command and request is addressed to the vehicle, agent type 2 and id 7.
    corvex_target_selector target = entity_target(2, VEHICLE_ID);
};

TEST_F(FfiLoopback, ConnectAndSessionAreDescribed) {
    // The link event for the connection made in SetUp is already queued; transport 2 and up 1 are
    // what that connect reports.
    const auto* link = events.wait_for_kind(CORVEX_EVENT_LINK);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->body.link.transport, 2);
    EXPECT_EQ(link->body.link.up, 1);
    EXPECT_EQ(text(link->body.link.peer_id), text(peer.peer_id));
    EXPECT_EQ(text(link->body.link.address), "127.0.0.1");
    EXPECT_EQ(link->body.link.port, vehicle.tcp_server.local_port());
    EXPECT_EQ(text(peer.peer_id), "127.0.0.1:" + std::to_string(vehicle.tcp_server.local_port()));

    const auto info = describe();
    EXPECT_EQ(info.struct_size, sizeof(info));
    EXPECT_EQ(info.session_id, session.session_id);
    EXPECT_EQ(info.agent_type, 2);
    EXPECT_EQ(info.agent_id, VEHICLE_ID);
    EXPECT_EQ(info.role, 1);
    EXPECT_EQ(text(info.peer.peer_id), text(peer.peer_id));
    EXPECT_EQ(text(info.node_name), "ground-station");

    // A second connect reuses the live connection.
    corvex_peer again{};
    // Connecting again to the same address and port gives back the same peer id, not a second
    // connection.
    EXPECT_EQ(corvex_peer_connect(ground.get(), "127.0.0.1", vehicle.tcp_server.local_port(), &again),
              CORVEX_RESULT_OK);
    EXPECT_EQ(text(again.peer_id), text(peer.peer_id));

    // A second start with another identity changes nothing: the vehicle still
    // sees the first one.
    auto other = make_config(1, 4242, 2);
    // Returns OK even though the ground is already running; the vehicle's session still carries
    // agent id 1007, not 4242.
    EXPECT_EQ(corvex_runtime_start(ground.get(), &other), CORVEX_RESULT_OK);
    corvex::SessionDescriptor on_vehicle;
    ASSERT_TRUE(vehicle.session_server.describe_session(session.session_id, &on_vehicle));
    EXPECT_EQ(on_vehicle.peer_identity.agent_id, GROUND_ID);
    EXPECT_EQ(on_vehicle.node_name, "ground-station");
}

TEST_F(FfiLoopback, AuthorityRequestRenewAndRelease) {
    // Authority outcomes are told apart by their detail text, because request, renew and release
    // all arrive as the same event kind.
    auto wait_status = [&](const char* detail) {
        return events.wait_for([&](const corvex_runtime_event& e) {
            return e.kind == CORVEX_EVENT_AUTHORITY_STATUS && text(e.body.authority_status.detail) == detail;
        });
    };
    // The 3000 here comes back as the granted lease_ms.
    ASSERT_EQ(corvex_authority_request(ground.get(), &peer, &session, &target, 1, 3000, 0), CORVEX_RESULT_OK);
    const auto* granted = wait_status("authority-granted");
    ASSERT_NE(granted, nullptr);
    EXPECT_EQ(granted->body.authority_status.state, 2);
    EXPECT_EQ(granted->body.authority_status.session_id, session.session_id);
    EXPECT_EQ(granted->body.authority_status.lease_ms, 3000u);
    EXPECT_EQ(granted->body.authority_status.code, 0);

    corvex::AuthorityLease lease;
    // The lease is also checked on the vehicle, which holds it for this session and for the single
    // target id 7.
    ASSERT_TRUE(vehicle.current_authority(&lease));
    EXPECT_EQ(lease.session_id, session.session_id);
    EXPECT_EQ(lease.target.target_ids, std::vector<uint32_t>{VEHICLE_ID});

    // The operator side holds no lease of its own.
    corvex_authority_lease mine;
    // The ground only asked for authority, so its own lease query reports NOT_FOUND.
    EXPECT_EQ(corvex_authority_current(ground.get(), &mine), CORVEX_RESULT_NOT_FOUND);

    ASSERT_EQ(corvex_authority_renew(ground.get(), &peer, &session, &target, 1, 4000), CORVEX_RESULT_OK);
    const auto* renewed = wait_status("authority-renewed");
    ASSERT_NE(renewed, nullptr);
    EXPECT_EQ(renewed->body.authority_status.lease_ms, 4000u);

    // After release the status state is 5 and the vehicle holds no lease at all.
    ASSERT_EQ(corvex_authority_release(ground.get(), &peer, &session, &target), CORVEX_RESULT_OK);
    const auto* released = wait_status("authority-released");
    ASSERT_NE(released, nullptr);
    EXPECT_EQ(released->body.authority_status.state, 5);
    EXPECT_FALSE(vehicle.current_authority(nullptr));
}

TEST_F(FfiLoopback, EveryFlightCommandIsAnsweredWithItsResults) {
    // A 60000 ms lease outlasts the test, so no command below is refused for lack of authority.
    ASSERT_EQ(corvex_authority_request(ground.get(), &peer, &session, &target, 1, 60000, 0), CORVEX_RESULT_OK);
    // The grant is awaited on the vehicle side, because a command sent before it arrives would be
    // refused.
    ASSERT_TRUE(wait_until([&] { return vehicle.current_authority(nullptr); }));

    const corvex_takeoff_command takeoff{0};
    const corvex_land_command land{0};
    const corvex_return_command ret{0};
    // These values are exact in float, so the vehicle's copies can be compared with EXPECT_EQ.
    const corvex_goto_command go{1.5f, -2.0f, 3.0f, 0.25f};
    const corvex_velocity_setpoint_command velocity{0.5f, 0.0f, -0.5f, 0.1f, 7, {0, 0, 0}};
    // Each case pairs a publish call with the command_kind that its results must carry, 1 to 5.
    struct Case {
        const char* name;
        uint16_t kind;
        std::function<int(corvex_command_handle*)> publish;
    } cases[] = {
        {"takeoff", 1,
         [&](corvex_command_handle* out) {
             return corvex_command_publish_takeoff(ground.get(), &peer, &session, &target, &takeoff, out);
         }},
        {"land", 2,
         [&](corvex_command_handle* out) {
             return corvex_command_publish_land(ground.get(), &peer, &session, &target, &land, out);
         }},
        {"return", 3,
         [&](corvex_command_handle* out) {
             return corvex_command_publish_return(ground.get(), &peer, &session, &target, &ret, out);
         }},
        {"goto", 4,
         [&](corvex_command_handle* out) {
             return corvex_command_publish_goto(ground.get(), &peer, &session, &target, &go, out);
         }},
        {"velocity", 5,
         [&](corvex_command_handle* out) {
             return corvex_command_publish_velocity_setpoint(ground.get(), &peer, &session, &target, &velocity, out);
         }},
    };
    // Cases run one after another, and each reads all four of its results before the next
    // publishes, so results of different commands never interleave in the poll.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        corvex_command_handle handle;
        // The handle is filled with a byte pattern first, so every field checked below must have
        // been written by the publish.
        std::memset(&handle, 0xAB, sizeof(handle));
        ASSERT_EQ(c.publish(&handle), CORVEX_RESULT_OK);
        EXPECT_EQ(handle.session_id, session.session_id);
        EXPECT_NE(handle.message_id, 0u);
        // A new command is its own correlation: the result stream matches it by the message id it
        // was given.
        EXPECT_EQ(handle.correlation_id, handle.message_id);
        EXPECT_EQ(handle.target.struct_size, 24u);
        EXPECT_EQ(handle.target.scope, 1);
        EXPECT_EQ(handle.target.agent_type, 2);
        EXPECT_EQ(handle.target.target_id, VEHICLE_ID);

        // Received, accepted, in progress, succeeded; the typed poll skips the
        // authority statuses queued before them.
        const std::pair<uint8_t, uint8_t> sequence[] = {{1, 0}, {2, 10}, {3, 60}, {4, 100}};
        // The vehicle runtime answers every accepted command by itself, with phases 1 to 4 and
        // progress 0, 10, 60 and 100, all with detail "runtime-auto-result".
        for (const auto& [phase, progress] : sequence) {
            corvex_command_result result;
            ASSERT_TRUE(wait_until([&] {
                return corvex_runtime_poll_command_result(ground.get(), &result) == CORVEX_RESULT_OK;
            })) << "no result of phase " << int(phase);
            EXPECT_EQ(result.correlation_id, handle.correlation_id);
            EXPECT_EQ(result.session_id, session.session_id);
            EXPECT_EQ(result.command_kind, c.kind);
            EXPECT_EQ(result.phase, phase);
            EXPECT_EQ(result.progress, progress);
            EXPECT_EQ(result.code, 0);
            EXPECT_STREQ(result.detail, "runtime-auto-result");
        }
    }
    // A publish without a handle record still goes out.
    ASSERT_EQ(corvex_command_publish_land(ground.get(), &peer, &session, &target, &land, nullptr), CORVEX_RESULT_OK);
    // The results of the handle-less Land come as general events, found by kind and by phase 4;
    // command_kind 2 shows they belong to the Land.
    const auto* result = events.wait_for([](const corvex_runtime_event& e) {
        return e.kind == CORVEX_EVENT_COMMAND_RESULT && e.body.command_result.phase == 4;
    });
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->body.command_result.command_kind, 2);

    // The lock is held to the end of the test, so any handler that fires now waits until these
    // reads are done.
    std::lock_guard lock(log.mutex);
    ASSERT_TRUE(log.go.has_value());
    EXPECT_EQ(log.go->x, 1.5f);
    EXPECT_EQ(log.go->y, -2.0f);
    EXPECT_EQ(log.go->z, 3.0f);
    EXPECT_EQ(log.go->yaw, 0.25f);
    ASSERT_TRUE(log.velocity.has_value());
    EXPECT_EQ(log.velocity->vz, -0.5f);
    // The velocity fields arrive unchanged, including the frame flag given in the command.
    EXPECT_TRUE(log.velocity->body_frame);
}

// Closing the peer ends the connection on both sides and the sessions on
// it; a connect afterwards opens a new one.
// A command published under a reserved id keeps the place the id gave it:
// the reserved go-to goes out under its id while nothing overtook it, and is
// refused, never reaching the vehicle, once a Land reserved after it has gone.
TEST_F(FfiLoopback, AReservedIdKeepsItsPlaceBehindALaterLand) {
    ASSERT_EQ(corvex_authority_request(ground.get(), &peer, &session, &target, 1, 60000, 0), CORVEX_RESULT_OK);
    ASSERT_TRUE(wait_until([&] { return vehicle.current_authority(nullptr); }));
    const corvex_goto_command first{1.0f, 0.0f, 1.0f, 0.0f};
    const corvex_goto_command late{9.0f, 0.0f, 1.0f, 0.0f};
    const corvex_land_command land{0};

    uint64_t ahead = 0;
    // Reserving an id only takes a place in the ground's id order; nothing is sent until a publish
    // uses it.
    ASSERT_EQ(corvex_command_reserve_message_id(ground.get(), &ahead), CORVEX_RESULT_OK);
    corvex_command_handle handle{};
    ASSERT_EQ(corvex_command_publish_goto_reserved(ground.get(), &peer, &session, &target, &first, ahead, &handle),
              CORVEX_RESULT_OK);
    EXPECT_EQ(handle.message_id, ahead);
    EXPECT_EQ(handle.correlation_id, ahead);
    // The first go-to must reach the vehicle before the Land is sent, showing that a reserved id
    // is used while no Land came after it.
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(log.mutex);
        return log.go && log.go->x == 1.0f;
    }));

    uint64_t behind = 0;
    ASSERT_EQ(corvex_command_reserve_message_id(ground.get(), &behind), CORVEX_RESULT_OK);
    // The Land publishes under a fresh id taken after behind, as the EXPECT_GT below checks, so
    // the id in behind now lies before a Land that has gone out.
    ASSERT_EQ(corvex_command_publish_land(ground.get(), &peer, &session, &target, &land, &handle), CORVEX_RESULT_OK);
    EXPECT_GT(handle.message_id, behind);
    // The byte pattern lets the check below see that the refused publish left the handle
    // untouched.
    std::memset(&handle, 0xAB, sizeof(handle));
    EXPECT_EQ(corvex_command_publish_goto_reserved(ground.get(), &peer, &session, &target, &late, behind, &handle),
              CORVEX_RESULT_SUPERSEDED_BY_LAND);
    // Only the first byte is checked; it holds the pattern only if the refused publish did not
    // write the handle.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&handle)[0], 0xAB) << "a refused publish wrote its handle";

    // The Land's results come; the refused go-to never arrives.
    ASSERT_NE(events.wait_for([](const corvex_runtime_event& e) {
                  return e.kind == CORVEX_EVENT_COMMAND_RESULT && e.body.command_result.command_kind == 2 &&
                         e.body.command_result.phase == 4;
              }),
              nullptr);
    // x is still 1.0 from the first go-to; the refused go-to with x 9.0 would have replaced it.
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.go->x, 1.0f);
}

TEST_F(FfiLoopback, PeerCloseEndsTheConnectionAndItsSessions) {
    ASSERT_NE(events.wait_for_kind(CORVEX_EVENT_LINK), nullptr);
    // Read before closing, because the vehicle looks up the lost session by this peer id after the
    // connection has ended.
    const auto ground_peer = ground_peer_on_vehicle();
    // Closing goes through the same peer record that connect filled; afterwards the ground emits a
    // link event with up set to 0.
    ASSERT_EQ(corvex_peer_close(ground.get(), &peer), CORVEX_RESULT_OK);
    const auto* down = events.wait_for([](const corvex_runtime_event& e) {
        return e.kind == CORVEX_EVENT_LINK && e.body.link.up == 0;
    });
    ASSERT_NE(down, nullptr);
    EXPECT_EQ(text(down->body.link.peer_id), text(peer.peer_id));
    // Read at once, without waiting: by the time the down event is queued, the ground's session
    // state is already 8.
    EXPECT_EQ(describe().state, 8) << "the ground's session is LOST";
    // The vehicle notices the closed connection on its own thread, so its session state is polled
    // until it becomes Lost.
    ASSERT_TRUE(wait_until([&] {
        corvex::SessionDescriptor on_vehicle;
        return vehicle.session_server.describe_session(ground_peer, session.session_id, &on_vehicle) &&
               on_vehicle.state == corvex::SessionState::Lost;
    })) << "the vehicle still holds the session";
    const corvex_land_command land{0};
    // Any error code passes; a command on a closed connection must not be reported as sent.
    EXPECT_NE(corvex_command_publish_land(ground.get(), &peer, &session, &target, &land, nullptr), CORVEX_RESULT_OK)
        << "a command on the closed connection";
    // A second close of the same peer is not an error.
    EXPECT_EQ(corvex_peer_close(ground.get(), &peer), CORVEX_RESULT_OK) << "closing again";

    // After the close, a new connect and session open work on a fresh connection.
    corvex_peer again{};
    ASSERT_EQ(corvex_peer_connect(ground.get(), "127.0.0.1", vehicle.tcp_server.local_port(), &again),
              CORVEX_RESULT_OK);
    ASSERT_EQ(corvex_session_open(ground.get(), &again, "ground-station", &session.session_id), CORVEX_RESULT_OK);
    ASSERT_TRUE(wait_until([&] { return describe().state == 5; })) << "no session on the new connection";
}

TEST_F(FfiLoopback, CommandWithoutAuthorityIsRefusedByTheVehicle) {
    // No authority is requested here, so the vehicle refuses the command.
    const corvex_takeoff_command takeoff{0};
    corvex_command_handle handle;
    ASSERT_EQ(corvex_command_publish_takeoff(ground.get(), &peer, &session, &target, &takeoff, &handle),
              CORVEX_RESULT_OK);
    corvex_command_result result;
    ASSERT_TRUE(wait_until(
        [&] { return corvex_runtime_poll_command_result(ground.get(), &result) == CORVEX_RESULT_OK; }));
    EXPECT_EQ(result.correlation_id, handle.correlation_id);
    // The publish itself returned OK because the refusal comes from the vehicle, which answers
    // with phase 5, code UNAUTHORIZED and detail "no-authority".
    EXPECT_EQ(result.phase, 5);
    EXPECT_EQ(result.code, CORVEX_RESULT_UNAUTHORIZED);
    EXPECT_STREQ(result.detail, "no-authority");
}

TEST_F(FfiLoopback, FeatureListAndDetail) {
    // Feature requests return a handle like commands, with the correlation id equal to the message
    // id.
    corvex_command_handle list_handle;
    ASSERT_EQ(corvex_system_service_request_feature_list(ground.get(), &peer, &session, &target, &list_handle),
              CORVEX_RESULT_OK);
    EXPECT_EQ(list_handle.correlation_id, list_handle.message_id);
    const auto* list = events.wait_for_kind(CORVEX_EVENT_FEATURE_LIST);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->body.feature_list.correlation_id, list_handle.correlation_id);
    EXPECT_EQ(list->body.feature_list.session_id, session.session_id);
    EXPECT_EQ(list->body.feature_list.success, 1);
    EXPECT_EQ(text(list->body.feature_list.message), "listed");
    // The vehicle's list {"a", "b", "c"} is joined with commas into one string.
    EXPECT_EQ(text(list->body.feature_list.feature_names), "a,b,c");

    corvex_command_handle get_handle;
    // The name "mapping" is sent to the vehicle, and its handler echoes it back in the response.
    ASSERT_EQ(corvex_system_service_request_feature_get(ground.get(), &peer, &session, &target, "mapping",
                                                        &get_handle),
              CORVEX_RESULT_OK);
    const auto* get = events.wait_for_kind(CORVEX_EVENT_FEATURE_GET);
    ASSERT_NE(get, nullptr);
    const auto& body = get->body.feature_get;
    EXPECT_EQ(body.correlation_id, get_handle.correlation_id);
    EXPECT_EQ(body.success, 1);
    EXPECT_EQ(body.running, 1);
    // The vehicle's handler never sets auto_start, and the ground reports it as 0.
    EXPECT_EQ(body.auto_start, 0);
    EXPECT_EQ(text(body.message), "described");
    EXPECT_EQ(text(body.feature_name), "mapping");
    EXPECT_EQ(text(body.group), "perception");
    EXPECT_EQ(text(body.description), "builds the map");
    // Lists arrive as comma-joined text: {"camera", "imu"} becomes "camera,imu", and a one-element
    // list has no comma.
    EXPECT_EQ(text(body.depends_on), "camera,imu");
    EXPECT_EQ(text(body.start_preview_units), "mapping.service");
    EXPECT_EQ(text(body.start_preview_commands), "start mapping");
}

TEST_F(FfiLoopback, VehicleStateAndEventsArrive) {
    // The vehicle addresses these states and events to the ground by the peer id under which it
    // knows the ground.
    const auto to_ground = ground_peer_on_vehicle();
    corvex::VehicleCoreState core;
    core.armed = true;
    core.nav_mode = 3;
    core.position_x = 1;
    core.battery_percent = 64;
    corvex::Px4StateSnapshot px4;
    px4.connected = true;
    px4.flight_mode = "POSCTL";
    px4.pose.position = {4, 5, 6};
    // With the last two orientation components equal at about 0.7071, the ground is expected to
    // report heading π/2 within 1e-4, as checked below.
    px4.pose.orientation = {0, 0, 0.7071068f, 0.7071068f};
    px4.target_valid = 1;
    // The three publications share the session id, and the ground returns it in the core state
    // event.
    ASSERT_EQ(vehicle.publish_vehicle_core_state(to_ground, ground_target(), core, session.session_id),
              corvex::ErrorCode::OK);
    ASSERT_EQ(vehicle.publish_px4_state(to_ground, ground_target(), px4, session.session_id), corvex::ErrorCode::OK);
    ASSERT_EQ(vehicle.publish_vehicle_event(to_ground, ground_target(), {2, 9, "geofence"}, session.session_id),
              corvex::ErrorCode::OK);

    // The typed poll takes the core state from the queue, leaving the PX4 state and the vehicle
    // event for the general event log below.
    corvex_vehicle_core_state_event state;
    ASSERT_TRUE(wait_until(
        [&] { return corvex_runtime_poll_vehicle_core_state(ground.get(), &state) == CORVEX_RESULT_OK; }));
    EXPECT_EQ(state.session_id, session.session_id);
    EXPECT_EQ(state.agent_type, 2);
    EXPECT_EQ(state.agent_id, VEHICLE_ID);
    EXPECT_EQ(state.role, 1);
    EXPECT_EQ(state.armed, 1);
    EXPECT_EQ(state.nav_mode, 3);
    EXPECT_EQ(state.position_x, 1.0f);
    EXPECT_EQ(state.battery_percent, 64.0f);

    const auto* px4_event = events.wait_for_kind(CORVEX_EVENT_PX4_STATE);
    ASSERT_NE(px4_event, nullptr);
    EXPECT_EQ(px4_event->body.px4_state.agent_id, VEHICLE_ID);
    EXPECT_EQ(px4_event->body.px4_state.connected, 1);
    EXPECT_EQ(text(px4_event->body.px4_state.flight_mode), "POSCTL");
    EXPECT_EQ(px4_event->body.px4_state.position_z, 6.0f);
    // π/2 is checked with a tolerance, since the heading is computed from the float quaternion
    // above.
    EXPECT_NEAR(px4_event->body.px4_state.heading_rad, M_PI / 2, 1e-4);
    EXPECT_EQ(px4_event->body.px4_state.target_valid, 1);

    const auto* vehicle_event = events.wait_for_kind(CORVEX_EVENT_VEHICLE_EVENT);
    ASSERT_NE(vehicle_event, nullptr);
    EXPECT_EQ(vehicle_event->body.vehicle_event.kind, 2);
    EXPECT_EQ(vehicle_event->body.vehicle_event.code_1, 9);
    EXPECT_EQ(text(vehicle_event->body.vehicle_event.text), "geofence");
}

TEST_F(FfiLoopback, FailedConnectIsReportedAsAnErrorEvent) {
    // The port is taken from an acceptor that exists only inside the block below.
    uint16_t closed_port = 0;
    {
        asio::io_context io;
        // Binding port 0 makes the OS choose a free port; the acceptor closes when the block ends,
        // so nothing listens there afterwards.
        asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
        closed_port = probe.local_endpoint().port();
    }
    corvex_peer untouched{};
    // A marker text shows whether a failed connect writes into the peer record.
    std::strcpy(untouched.peer_id, "unchanged");
    // The failure is returned to the caller and also queued as an error event.
    EXPECT_EQ(corvex_peer_connect(ground.get(), "127.0.0.1", closed_port, &untouched), CORVEX_RESULT_CONNECT_ERROR);
    EXPECT_EQ(text(untouched.peer_id), "unchanged");

    const auto* error = events.wait_for_kind(CORVEX_EVENT_ERROR);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->body.error.code, CORVEX_RESULT_CONNECT_ERROR);
    // rfind with position 0 tests only for the prefix, so any detail after "tcp connect failed" is
    // accepted.
    EXPECT_EQ(text(error->body.error.message).rfind("tcp connect failed", 0), 0u) << error->body.error.message;
}

TEST_F(FfiLoopback, QueueKeepsABurstInOrderAndStopEmptiesIt) {
    const auto to_ground = ground_peer_on_vehicle();
    // 5000 states are published back to back, and each carries its own index in position_x, so
    // their order can be checked on arrival.
    constexpr int burst = 5000;
    for (int i = 0; i < burst; ++i) {
        corvex::VehicleCoreState core;
        core.position_x = static_cast<float>(i);
        ASSERT_EQ(vehicle.publish_vehicle_core_state(to_ground, ground_target(), core, session.session_id),
                  corvex::ErrorCode::OK);
    }
    // received counts across calls of the predicate, so each wait round continues where the last
    // one stopped.
    int received = 0;
    ASSERT_TRUE(wait_until([&] {
        corvex_vehicle_core_state_event state;
        while (corvex_runtime_poll_vehicle_core_state(ground.get(), &state) == CORVEX_RESULT_OK) {
            // The i-th state taken from the queue must carry position_x i; any drop or reorder
            // fails here.
            EXPECT_EQ(state.position_x, static_cast<float>(received));
            ++received;
        }
        return received == burst;
    })) << "received " << received;

    // A vehicle event queued ahead of one more state is dropped by the stop.
    ASSERT_EQ(vehicle.publish_vehicle_event(to_ground, ground_target(), {1, 0, "queued"}, 0), corvex::ErrorCode::OK);
    // The state is queued after the vehicle event; polling for it below passes over the event and
    // leaves it in the queue.
    ASSERT_EQ(vehicle.publish_vehicle_core_state(to_ground, ground_target(), {}, 0), corvex::ErrorCode::OK);
    corvex_vehicle_core_state_event last;
    // Once this last state is taken, the vehicle event is known to be queued, since it was
    // published before the state.
    ASSERT_TRUE(wait_until(
        [&] { return corvex_runtime_poll_vehicle_core_state(ground.get(), &last) == CORVEX_RESULT_OK; }));
    // Stopping the ground runtime drops whatever is still queued, including the vehicle event.
    ASSERT_EQ(corvex_runtime_stop(ground.get()), CORVEX_RESULT_OK);
    corvex_runtime_event event;
    // After stop the poll still returns OK but gives kind NONE, which shows the queued vehicle
    // event was dropped.
    ASSERT_EQ(corvex_runtime_poll_event(ground.get(), &event), CORVEX_RESULT_OK);
    EXPECT_EQ(event.kind, CORVEX_EVENT_NONE);
}

}  // namespace
