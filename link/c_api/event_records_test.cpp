// Event records are checked at their byte offsets, as a separately built
// reader of the record sees them.
#include "link/c_api/event_records.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

using namespace corvex_c_abi;

// Views the record as raw bytes, so fields are read by offset and not through the C struct's
// member names.
const uint8_t* bytes_of(const corvex_runtime_event& event) { return reinterpret_cast<const uint8_t*>(&event); }

// Copies with memcpy rather than a pointer cast, so the read does not depend on the offset being
// aligned for T or on aliasing rules.
template <typename T>
T at(const corvex_runtime_event& event, size_t offset) {
    T value;
    std::memcpy(&value, bytes_of(event) + offset, sizeof(value));
    return value;
}

// The NUL-terminated text of a field; fails the test when no NUL is inside.
std::string text_at(const corvex_runtime_event& event, size_t offset, size_t capacity) {
    const char* field = reinterpret_cast<const char*>(bytes_of(event) + offset);
    // strnlen stops at the capacity, so a missing NUL cannot carry the read into the next field.
    const size_t len = strnlen(field, capacity);
    EXPECT_LT(len, capacity) << "field at " << offset << " is not terminated";
    return std::string(field, len);
}

// Each id gets a different value, so two swapped offsets fail the checks.
corvex::SecureEnvelope envelope_with_ids() {
    corvex::SecureEnvelope envelope;
    envelope.session_id = 0x1111222233334444;
    envelope.message_id = 55;
    envelope.correlation_id = 42;
    envelope.source.agent_type = 2;
    envelope.source.agent_id = 0xA1B2C3D4;
    envelope.source.role = 3;
    return envelope;
}

void expect_envelope_ids(const corvex_runtime_event& event) {
    // Every body that carries ids starts with session, message and correlation id at 8, 16 and 24,
    // right after the kind byte and its seven zero bytes.
    EXPECT_EQ(at<uint64_t>(event, 8), 0x1111222233334444u);
    EXPECT_EQ(at<uint64_t>(event, 16), 55u);
    EXPECT_EQ(at<uint64_t>(event, 24), 42u);
}

corvex::PeerInfo peer() { return {"127.0.0.1:40123", "127.0.0.1", 40123}; }

TEST(EventRecords, Link) {
    const auto event = make_link_event({corvex::TransportType::TcpClient, peer(), true});
    EXPECT_EQ(event.kind, CORVEX_EVENT_LINK);
    // TcpClient comes back as its enum value in one byte at 8 and up as 1 at 9; the port follows
    // as 16 bits at 10, then the two texts.
    EXPECT_EQ(at<uint8_t>(event, 8), 2);
    EXPECT_EQ(at<uint8_t>(event, 9), 1);
    EXPECT_EQ(at<uint16_t>(event, 10), 40123);
    EXPECT_EQ(text_at(event, 12, 128), "127.0.0.1:40123");
    EXPECT_EQ(text_at(event, 140, 64), "127.0.0.1");
    // A link that is down stores up as 0.
    EXPECT_EQ(at<uint8_t>(make_link_event({corvex::TransportType::TcpServer, peer(), false}), 9), 0);
}

TEST(EventRecords, ErrorFoldsLibraryCodesAboveInternal) {
    corvex::ErrorEvent notice{corvex::ErrorCode::CONNECT_ERROR, corvex::TransportType::TcpClient, peer(),
                              "tcp connect failed: Connection refused"};
    auto event = make_error_event(notice);
    EXPECT_EQ(event.kind, CORVEX_EVENT_ERROR);
    // CONNECT_ERROR maps to 5, the number CORVEX_RESULT_CONNECT_ERROR has in the names table.
    EXPECT_EQ(at<uint16_t>(event, 8), 5);
    EXPECT_EQ(at<uint8_t>(event, 10), 2);
    EXPECT_EQ(at<uint16_t>(event, 12), 40123);
    EXPECT_EQ(text_at(event, 14, 128), "127.0.0.1:40123");
    EXPECT_EQ(text_at(event, 142, 64), "127.0.0.1");
    EXPECT_EQ(text_at(event, 206, 256), "tcp connect failed: Connection refused");

    // 77 is not a named ErrorCode; the record carries 15, CORVEX_RESULT_INTERNAL.
    notice.code = static_cast<corvex::ErrorCode>(77);
    EXPECT_EQ(at<uint16_t>(make_error_event(notice), 8), 15);
}

TEST(EventRecords, CommandResult) {
    corvex::CommandResult result;
    result.command_kind = 4;
    result.phase = corvex::CommandPhase::InProgress;
    result.code = corvex::ErrorCode::UNAUTHORIZED;
    result.progress = 60;
    result.detail = "runtime-auto-result";
    const auto event = make_command_result_event({envelope_with_ids(), result});
    EXPECT_EQ(event.kind, CORVEX_EVENT_COMMAND_RESULT);
    expect_envelope_ids(event);
    // command_kind is 16 bits at 32, phase one byte at 34, code 16 bits at 36 and progress one
    // byte at 38. The detail text starts right after, at 39, with no alignment gap.
    EXPECT_EQ(at<uint16_t>(event, 32), 4);
    EXPECT_EQ(at<uint8_t>(event, 34), 3);
    // UNAUTHORIZED arrives as 13, matching CORVEX_RESULT_UNAUTHORIZED.
    EXPECT_EQ(at<uint16_t>(event, 36), 13);
    EXPECT_EQ(at<uint8_t>(event, 38), 60);
    EXPECT_EQ(text_at(event, 39, 256), "runtime-auto-result");
}

TEST(EventRecords, VehicleCoreStateCarriesSourceIdentity) {
    corvex::VehicleCoreState state;
    state.armed = true;
    state.nav_mode = 9;
    state.position_x = 1.5f;
    state.position_y = -2.5f;
    state.position_z = 3.25f;
    state.velocity_x = 0.5f;
    state.velocity_y = 0.25f;
    state.velocity_z = -0.125f;
    state.battery_percent = 87.5f;
    const auto event = make_vehicle_core_state_event({envelope_with_ids(), state});
    EXPECT_EQ(event.kind, CORVEX_EVENT_VEHICLE_CORE_STATE);
    expect_envelope_ids(event);
    // The source identity follows the ids: agent_type at 32, agent_id at 36 after a three-byte
    // gap, and role at 40. armed and nav_mode follow at 41 and 42.
    EXPECT_EQ(at<uint8_t>(event, 32), 2);
    EXPECT_EQ(at<uint32_t>(event, 36), 0xA1B2C3D4u);
    EXPECT_EQ(at<uint8_t>(event, 40), 3);
    EXPECT_EQ(at<uint8_t>(event, 41), 1);
    EXPECT_EQ(at<uint8_t>(event, 42), 9);
    const float expected[] = {1.5f, -2.5f, 3.25f, 0.5f, 0.25f, -0.125f, 87.5f};
    // The seven floats are packed from 44: positions, then velocities, then battery_percent at 68.
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(at<float>(event, 44 + 4 * i), expected[i]) << i;
}

TEST(EventRecords, VehicleEvent) {
    const auto event = make_vehicle_event({envelope_with_ids(), corvex::VehicleEvent{4, 200, "low battery"}});
    EXPECT_EQ(event.kind, CORVEX_EVENT_VEHICLE_EVENT);
    expect_envelope_ids(event);
    EXPECT_EQ(at<uint8_t>(event, 32), 4);
    // A code_1 of 200 fits the single byte at 33.
    EXPECT_EQ(at<uint8_t>(event, 33), 200);
    EXPECT_EQ(text_at(event, 34, 256), "low battery");
}

TEST(EventRecords, FeatureListJoinsNamesAndCutsTheJoinedText) {
    corvex::FeatureListResponse response{true, "ok", {"a", "b", "c"}};
    auto event = make_feature_list_event({envelope_with_ids(), response});
    EXPECT_EQ(event.kind, CORVEX_EVENT_FEATURE_LIST);
    expect_envelope_ids(event);
    EXPECT_EQ(at<uint8_t>(event, 32), 1);
    EXPECT_EQ(text_at(event, 33, 256), "ok");
    EXPECT_EQ(text_at(event, 289, 2048), "a,b,c");

    // Joining 300 copies of "feature" gives 300 × 7 + 299 commas = 2399 bytes, more than the
    // 2048-byte field holds.
    response.feature_names.assign(300, "feature");  // 2399 bytes joined
    event = make_feature_list_event({envelope_with_ids(), response});
    const auto joined = text_at(event, 289, 2048);
    // The text keeps 2047 bytes plus the NUL, and its start shows the names in order.
    EXPECT_EQ(joined.size(), 2047u);
    EXPECT_EQ(joined.substr(0, 16), "feature,feature,");
}

TEST(EventRecords, FeatureGetLeavesOutExtraText) {
    corvex::FeatureGetResponse response;
    response.success = true;
    response.message = "described";
    response.feature_name = "mapping";
    // extra_text is set to a marker that the whole-record search below must not find.
    response.extra_text = "EXTRA-NOT-CARRIED";
    response.group = "perception";
    response.running = true;
    response.description = "builds the map";
    response.auto_start = true;
    response.depends_on = {"camera", "imu"};
    response.start_preview_units = {"mapping.service"};
    response.start_preview_commands = {"systemctl start mapping", "echo ok"};
    const auto event = make_feature_get_event({envelope_with_ids(), response});
    EXPECT_EQ(event.kind, CORVEX_EVENT_FEATURE_GET);
    expect_envelope_ids(event);
    EXPECT_EQ(at<uint8_t>(event, 32), 1);
    // running and auto_start are bytes 33 and 34, after success at 32; the texts start at 35 with
    // no gap.
    EXPECT_EQ(at<uint8_t>(event, 33), 1);
    EXPECT_EQ(at<uint8_t>(event, 34), 1);
    EXPECT_EQ(text_at(event, 35, 256), "described");
    EXPECT_EQ(text_at(event, 291, 128), "mapping");
    EXPECT_EQ(text_at(event, 419, 128), "perception");
    EXPECT_EQ(text_at(event, 547, 512), "builds the map");
    // List fields are comma-joined, so {"camera","imu"} becomes "camera,imu".
    EXPECT_EQ(text_at(event, 1059, 1024), "camera,imu");
    EXPECT_EQ(text_at(event, 2083, 1024), "mapping.service");
    EXPECT_EQ(text_at(event, 3107, 2048), "systemctl start mapping,echo ok");
    // The search covers every byte of the record, not only the text fields, so the marker cannot
    // hide in padding or in an unread field.
    const std::string all(reinterpret_cast<const char*>(bytes_of(event)), sizeof(event));
    EXPECT_EQ(all.find("EXTRA"), std::string::npos);
}

TEST(EventRecords, Px4StateWithHeadingFromOrientation) {
    corvex::Px4StateSnapshot state;
    state.connected = true;
    state.armed = true;
    state.flight_mode = "OFFBOARD";
    state.system_status = 4;
    state.landed_state = 2;
    state.battery_voltage = 15.2f;
    state.battery_current = 3.5f;
    state.battery_remaining = 0.75f;
    // aux_pose is set to 100s, so a copy from the wrong pose would show at position offsets 92 to
    // 100.
    state.aux_pose.position = {100, 100, 100};
    state.pose.position = {1, 2, 3};
    // The quaternion has x = y = 0 and z = w = 0.7071068, a quarter turn of yaw, so offset 116
    // must read about 1.5708 rad.
    state.pose.orientation = {0, 0, 0.7071068f, 0.7071068f};
    state.twist.linear = {0.1f, 0.2f, 0.3f};
    // A non-zero value other than 1 checks that target_valid is folded to 1 at offset 136.
    state.target_valid = 9;
    state.target_position = {4, 5, 6};
    state.target_yaw = 0.5f;
    const auto event = make_px4_state_event({envelope_with_ids(), state});
    EXPECT_EQ(event.kind, CORVEX_EVENT_PX4_STATE);
    expect_envelope_ids(event);
    EXPECT_EQ(at<uint8_t>(event, 32), 2);
    EXPECT_EQ(at<uint32_t>(event, 36), 0xA1B2C3D4u);
    EXPECT_EQ(at<uint8_t>(event, 40), 3);
    EXPECT_EQ(at<uint8_t>(event, 41), 1);
    EXPECT_EQ(at<uint8_t>(event, 42), 1);
    // flight_mode is a 32-byte text at 43. system_status and landed_state follow at 75 and 76, and
    // the floats start at 80.
    EXPECT_EQ(text_at(event, 43, 32), "OFFBOARD");
    EXPECT_EQ(at<uint8_t>(event, 75), 4);
    EXPECT_EQ(at<uint8_t>(event, 76), 2);
    const std::pair<size_t, float> floats[] = {
        {80, 15.2f}, {84, 3.5f}, {88, 0.75f}, {92, 1},  {96, 2},  {100, 3},  {104, 0.1f},
        {108, 0.2f}, {112, 0.3f}, {120, 4},   {124, 5}, {128, 6}, {132, 0.5f},
    };
    for (const auto& [offset, value] : floats) EXPECT_EQ(at<float>(event, offset), value) << offset;
    EXPECT_NEAR(at<float>(event, 116), 1.5708f, 1e-4);
    EXPECT_EQ(at<uint8_t>(event, 136), 1);
}

TEST(EventRecords, AuthorityStatusHasNoEnvelopeIds) {
    corvex::AuthorityStatus status;
    status.state = corvex::AuthorityState::Controller;
    status.session_id = 12;
    status.lease_ms = 3000;
    status.code = corvex::ErrorCode::REJECTED;
    status.detail = "authority-granted";
    const auto event = make_authority_status_event({envelope_with_ids(), status});
    EXPECT_EQ(event.kind, CORVEX_EVENT_AUTHORITY_STATUS);
    EXPECT_EQ(at<uint8_t>(event, 8), 2);
    // The state byte at 8 is Controller. session_id at 16 is the status's own 12, not the
    // envelope's.
    EXPECT_EQ(at<uint64_t>(event, 16), 12u);
    EXPECT_EQ(at<uint32_t>(event, 24), 3000u);
    // REJECTED arrives as 14, matching CORVEX_RESULT_REJECTED.
    EXPECT_EQ(at<uint16_t>(event, 28), 14);
    EXPECT_EQ(text_at(event, 30, 256), "authority-granted");
}

// Every kind with every text far longer than its field: texts end in a NUL on
// a character boundary, and nothing is written past the kind's body.
TEST(EventRecords, OversizedTextsStayInsideTheirFields) {
    // Builds at least 3000 bytes from one repeated three-byte character, longer than every field.
    // A cut that splits a character then leaves a length not divisible by 3.
    const std::string long_text = [] {
        std::string s;
        while (s.size() < 3000) s += "\xE5\x9B\xBE";  // a three-byte character
        return s;
    }();
    const auto env = envelope_with_ids();
    // Both peer texts are oversized as well, while the port is an ordinary value.
    const corvex::PeerInfo long_peer{long_text, long_text, 1};

    corvex::FeatureGetResponse get;
    get.message = get.feature_name = get.group = get.description = long_text;
    get.depends_on = get.start_preview_units = get.start_preview_commands = {long_text, long_text};
    corvex::Px4StateSnapshot px4;
    px4.flight_mode = long_text;
    corvex::AuthorityStatus status;
    status.detail = long_text;
    corvex::CommandResult result;
    result.detail = long_text;

    // body_end is the first offset after the kind's body, for example 140 + 64 = 204 for link.
    // texts lists each text field by offset and capacity.
    struct Case {
        corvex_runtime_event event;
        size_t body_end;
        std::vector<std::pair<size_t, size_t>> texts;  // offset, capacity
    } cases[] = {
        {make_link_event({corvex::TransportType::TcpClient, long_peer, true}), 204, {{12, 128}, {140, 64}}},
        {make_error_event({corvex::ErrorCode::INTERNAL, corvex::TransportType::Udp, long_peer, long_text}),
         462,
         {{14, 128}, {142, 64}, {206, 256}}},
        {make_command_result_event({env, result}), 296, {{39, 256}}},
        {make_vehicle_core_state_event({env, {}}), 72, {}},
        {make_vehicle_event({env, corvex::VehicleEvent{1, 0, long_text}}), 290, {{34, 256}}},
        {make_feature_list_event({env, corvex::FeatureListResponse{true, long_text, {long_text}}}),
         2337,
         {{33, 256}, {289, 2048}}},
        {make_feature_get_event({env, get}),
         5155,
         {{35, 256}, {291, 128}, {419, 128}, {547, 512}, {1059, 1024}, {2083, 1024}, {3107, 2048}}},
        {make_px4_state_event({env, px4}), 137, {{43, 32}}},
        {make_authority_status_event({env, status}), 286, {{30, 256}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.event.kind));
        // Bytes 1 to 7 lie between the kind byte and the body and must stay zero.
        for (size_t i = 1; i < 8; ++i) EXPECT_EQ(bytes_of(c.event)[i], 0) << i;
        // Every byte from body_end to the end of the record must be zero, so no text spilled past
        // its field.
        for (size_t i = c.body_end; i < sizeof(c.event); ++i) {
            ASSERT_EQ(bytes_of(c.event)[i], 0) << "byte " << i << " past the body";
        }
        for (const auto& [offset, capacity] : c.texts) {
            const auto text = text_at(c.event, offset, capacity);
            // A cut may give up at most three bytes. For capacity 128, at most 127 bytes fit and
            // the last whole character ends at 126; for capacity 32, it ends at 30.
            EXPECT_GE(text.size(), capacity - 3) << offset;
            EXPECT_EQ(text.size() % 3, 0u) << "cut inside a character at " << offset;
        }
    }
}

}  // namespace
