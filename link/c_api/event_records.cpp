/*
 * Converts each kind of runtime notice into one corvex_runtime_event: a kind byte plus a body
 * member for that kind, which the C side reads at fixed byte offsets. Each make_ function starts
 * from a fully zeroed record and copies the envelope ids, plus the source identity for the two
 * vehicle state kinds. It then copies the scalars, writes booleans as 0 or 1, and copies text into
 * fixed char arrays with safe_copy, joining string lists with join_csv first. A field the C record
 * has no room for is not carried.
 */
#include "link/c_api/event_records.hpp"

#include <cmath>
#include <cstring>

#include "link/c_api/c_abi.hpp"

namespace corvex_c_abi {

namespace {

corvex_runtime_event empty_event(corvex_event_kind kind) {
    // Every byte the kind does not use, padding included, stays 0.
    corvex_runtime_event event;
    std::memset(&event, 0, sizeof(event));
    // The kind is stored in one byte; the record tests read it at offset 0 and expect bytes 1 to 7
    // to stay zero.
    event.kind = static_cast<uint8_t>(kind);
    return event;
}

// The three ids every message body starts with.
template <typename Body>
void copy_envelope_ids(const corvex::SecureEnvelope& envelope, Body& body) {
    // Every kind except link, error and authority status calls this helper; the tests read the
    // three ids at offsets 8, 16 and 24.
    body.session_id = envelope.session_id;
    body.message_id = envelope.message_id;
    body.correlation_id = envelope.correlation_id;
}

template <typename Body>
void copy_source_identity(const corvex::SecureEnvelope& envelope, Body& body) {
    // Only the vehicle core state and PX4 state records carry the sender's identity.
    body.agent_type = envelope.source.agent_type;
    body.agent_id = envelope.source.agent_id;
    body.role = envelope.source.role;
}

template <typename Body>
void copy_peer(const corvex::PeerInfo& peer, Body& body) {
    // The record tests expect safe_copy to bound each text to its array and end it on a NUL
    // without splitting a multi-byte character.
    body.port = peer.port;
    safe_copy(body.peer_id, peer.peer_id);
    safe_copy(body.address, peer.address);
}

}  // namespace

corvex_runtime_event make_link_event(const corvex::LinkEvent& notice) {
    auto event = empty_event(CORVEX_EVENT_LINK);
    auto& body = event.body.link;
    body.transport = static_cast<uint8_t>(notice.transport);
    body.up = notice.up ? 1 : 0;
    copy_peer(notice.peer, body);
    return event;
}

corvex_runtime_event make_error_event(const corvex::ErrorEvent& notice) {
    auto event = empty_event(CORVEX_EVENT_ERROR);
    auto& body = event.body.error;
    // to_result maps the library's ErrorCode to a result code before the code is narrowed to 16
    // bits. The record test expects CONNECT_ERROR to come out as 5 and an unnamed value 77 as 15,
    // which the names table lists as CORVEX_RESULT_INTERNAL.
    body.code = static_cast<uint16_t>(to_result(notice.code));
    body.transport = static_cast<uint8_t>(notice.transport);
    copy_peer(notice.peer, body);
    safe_copy(body.message, notice.message);
    return event;
}

corvex_runtime_event make_command_result_event(const corvex::TypedMessage<corvex::CommandResult>& notice) {
    auto event = empty_event(CORVEX_EVENT_COMMAND_RESULT);
    auto& body = event.body.command_result;
    const auto& result = notice.message;
    copy_envelope_ids(notice.envelope, body);
    body.command_kind = result.command_kind;
    body.phase = static_cast<uint8_t>(result.phase);
    body.code = static_cast<uint16_t>(result.code);
    body.progress = result.progress;
    safe_copy(body.detail, result.detail);
    return event;
}

corvex_runtime_event make_vehicle_core_state_event(const corvex::TypedMessage<corvex::VehicleCoreState>& notice) {
    auto event = empty_event(CORVEX_EVENT_VEHICLE_CORE_STATE);
    auto& body = event.body.vehicle_core_state;
    const auto& state = notice.message;
    copy_envelope_ids(notice.envelope, body);
    copy_source_identity(notice.envelope, body);
    body.armed = state.armed ? 1 : 0;
    body.nav_mode = state.nav_mode;
    body.position_x = state.position_x;
    body.position_y = state.position_y;
    body.position_z = state.position_z;
    body.velocity_x = state.velocity_x;
    body.velocity_y = state.velocity_y;
    body.velocity_z = state.velocity_z;
    body.battery_percent = state.battery_percent;
    return event;
}

corvex_runtime_event make_vehicle_event(const corvex::TypedMessage<corvex::VehicleEvent>& notice) {
    auto event = empty_event(CORVEX_EVENT_VEHICLE_EVENT);
    auto& body = event.body.vehicle_event;
    copy_envelope_ids(notice.envelope, body);
    body.kind = notice.message.kind;
    body.code_1 = notice.message.code_1;
    safe_copy(body.text, notice.message.text);
    return event;
}

corvex_runtime_event make_feature_list_event(const corvex::TypedMessage<corvex::FeatureListResponse>& notice) {
    auto event = empty_event(CORVEX_EVENT_FEATURE_LIST);
    auto& body = event.body.feature_list;
    const auto& response = notice.message;
    copy_envelope_ids(notice.envelope, body);
    body.success = response.success ? 1 : 0;
    safe_copy(body.message, response.message);
    // Names are joined with commas, so {"a","b","c"} becomes "a,b,c". A longer join is cut: 300
    // names joining to 2399 bytes keep 2047 bytes plus the NUL.
    safe_copy(body.feature_names, join_csv(response.feature_names));
    return event;
}

corvex_runtime_event make_feature_get_event(const corvex::TypedMessage<corvex::FeatureGetResponse>& notice) {
    auto event = empty_event(CORVEX_EVENT_FEATURE_GET);
    auto& body = event.body.feature_get;
    const auto& response = notice.message;
    copy_envelope_ids(notice.envelope, body);
    body.success = response.success ? 1 : 0;
    body.running = response.running ? 1 : 0;
    body.auto_start = response.auto_start ? 1 : 0;
    // The response's extra_text has no field in the record and is dropped, which the record test
    // checks across every byte.
    safe_copy(body.message, response.message);
    safe_copy(body.feature_name, response.feature_name);
    safe_copy(body.group, response.group);
    safe_copy(body.description, response.description);
    safe_copy(body.depends_on, join_csv(response.depends_on));
    safe_copy(body.start_preview_units, join_csv(response.start_preview_units));
    safe_copy(body.start_preview_commands, join_csv(response.start_preview_commands));
    return event;
}

float heading_from_orientation(const corvex::Quaternionf& q) {
    // Gives the yaw as atan2(2(wz + xy), 1 − 2(y² + z²)). With x = y = 0 and z = w = 0.7071068
    // this is atan2(1, 0) ≈ 1.5708 rad, the value the PX4 record test expects.
    return std::atan2(2.0f * (q.w * q.z + q.x * q.y), 1.0f - 2.0f * (q.y * q.y + q.z * q.z));
}

corvex_runtime_event make_px4_state_event(const corvex::TypedMessage<corvex::Px4StateSnapshot>& notice) {
    auto event = empty_event(CORVEX_EVENT_PX4_STATE);
    auto& body = event.body.px4_state;
    const auto& state = notice.message;
    copy_envelope_ids(notice.envelope, body);
    copy_source_identity(notice.envelope, body);
    body.connected = state.connected ? 1 : 0;
    body.armed = state.armed ? 1 : 0;
    safe_copy(body.flight_mode, state.flight_mode);
    body.system_status = state.system_status;
    body.landed_state = state.landed_state;
    body.battery_voltage = state.battery_voltage;
    body.battery_current = state.battery_current;
    body.battery_remaining = state.battery_remaining;
    // Only pose and twist are read; other poses in the snapshot, such as aux_pose, are not copied.
    body.position_x = state.pose.position.x;
    body.position_y = state.pose.position.y;
    body.position_z = state.pose.position.z;
    body.velocity_x = state.twist.linear.x;
    body.velocity_y = state.twist.linear.y;
    body.velocity_z = state.twist.linear.z;
    body.heading_rad = heading_from_orientation(state.pose.orientation);
    body.target_position_x = state.target_position.x;
    body.target_position_y = state.target_position.y;
    body.target_position_z = state.target_position.z;
    body.target_yaw = state.target_yaw;
    // Any non-zero target_valid becomes 1; the record test's 9 comes out as 1.
    body.target_valid = state.target_valid != 0 ? 1 : 0;
    return event;
}

corvex_runtime_event make_authority_status_event(const corvex::TypedMessage<corvex::AuthorityStatus>& notice) {
    auto event = empty_event(CORVEX_EVENT_AUTHORITY_STATUS);
    auto& body = event.body.authority_status;
    const auto& status = notice.message;
    // No envelope ids are copied here. session_id comes from the status message itself, so the
    // record test finds 12 at offset 16 and not the envelope's session id.
    body.state = static_cast<uint8_t>(status.state);
    body.session_id = status.session_id;
    body.lease_ms = status.lease_ms;
    body.code = static_cast<uint16_t>(status.code);
    safe_copy(body.detail, status.detail);
    return event;
}

}  // namespace corvex_c_abi
