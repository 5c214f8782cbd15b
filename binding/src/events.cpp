/*
 * Turns C runtime event records into the typed Event variant and supplies the rank and supersede
 * callbacks the broadcast channel uses when it is full. parse_event switches on the record kind
 * and copies the matching union member field by field. Fixed C buffers are read through
 * string_from_c_buf and list fields through split_list. Kinds without a mapping yield nothing, so
 * the caller can skip them.
 */
#include "binding/src/events.hpp"

#include "binding/src/ffi_util.hpp"

namespace corvex::events {

namespace {

using ffi_util::split_list;
using ffi_util::string_from_c_buf;

// Transport number of a connection accepted by the listen port.
constexpr uint8_t TRANSPORT_TCP_SERVER = 1;

// Only the TCP server transport counts as inbound. Every other transport number, known or not, is
// treated as a link we opened and therefore ranks highest in channel_rank.
Link link_from(const corvex_link_event& e) {
    return {string_from_c_buf(e.peer_id), e.up != 0, e.transport == TRANSPORT_TCP_SERVER};
}

Error error_from(const corvex_error_event& e) { return {string_from_c_buf(e.message), e.code}; }

// Kind and phase keep their raw numbers even outside the known names, so an unexpected value still
// arrives as Other with its code.
CommandResult command_result_from(const corvex_command_result& e) {
    return {e.session_id,
            e.message_id,
            e.correlation_id,
            CommandKind::from_c(e.command_kind),
            CommandPhase::from_c(e.phase),
            e.code,
            e.progress,
            string_from_c_buf(e.detail)};
}

// Positional aggregate initialisation: the order must match the VehicleCoreState field order
// exactly, since neighbouring floats of the same type would swap without any compile error.
VehicleCoreState core_state_from(const corvex_vehicle_core_state_event& e) {
    return {e.session_id, e.message_id, e.correlation_id, e.agent_id,   e.armed != 0,  e.nav_mode,
            e.position_x, e.position_y, e.position_z,     e.velocity_x, e.velocity_y, e.velocity_z,
            e.battery_percent};
}

// Fields are assigned by name because several C names differ: heading_rad fills yaw, and
// target_position_x to target_position_z fill target_x to target_z.
Px4State px4_state_from(const corvex_px4_state_event& e) {
    Px4State s;
    s.session_id = e.session_id;
    s.message_id = e.message_id;
    s.correlation_id = e.correlation_id;
    s.agent_id = e.agent_id;
    s.connected = e.connected != 0;
    s.armed = e.armed != 0;
    s.flight_mode = string_from_c_buf(e.flight_mode);
    s.system_status = e.system_status;
    s.landed_state = e.landed_state;
    s.battery_voltage = e.battery_voltage;
    s.battery_current = e.battery_current;
    s.battery_remaining = e.battery_remaining;
    s.position_x = e.position_x;
    s.position_y = e.position_y;
    s.position_z = e.position_z;
    s.velocity_x = e.velocity_x;
    s.velocity_y = e.velocity_y;
    s.velocity_z = e.velocity_z;
    s.yaw = e.heading_rad;
    s.target_x = e.target_position_x;
    s.target_y = e.target_position_y;
    s.target_z = e.target_position_z;
    s.target_yaw = e.target_yaw;
    s.target_valid = e.target_valid != 0;
    return s;
}

// Positional as well, so the order follows the AuthorityStatus declaration: state first, then
// session, lease, code and detail.
AuthorityStatus authority_status_from(const corvex_authority_status_event& e) {
    return {types::AuthorityState::from_c(e.state), e.session_id, e.lease_ms, e.code, string_from_c_buf(e.detail)};
}

FeatureListEvent feature_list_from(const corvex_feature_list_event& e) {
    return {e.session_id,
            e.message_id,
            e.correlation_id,
            e.success != 0,
            string_from_c_buf(e.message),
            split_list(string_from_c_buf(e.feature_names))};
}

FeatureGetEvent feature_get_from(const corvex_feature_get_event& e) {
    FeatureGetEvent f;
    f.session_id = e.session_id;
    f.message_id = e.message_id;
    f.correlation_id = e.correlation_id;
    f.success = e.success != 0;
    f.running = e.running != 0;
    f.auto_start = e.auto_start != 0;
    f.message = string_from_c_buf(e.message);
    f.feature_name = string_from_c_buf(e.feature_name);
    f.group = string_from_c_buf(e.group);
    f.description = string_from_c_buf(e.description);
    f.depends_on = split_list(string_from_c_buf(e.depends_on));
    f.start_preview_units = split_list(string_from_c_buf(e.start_preview_units));
    f.start_preview_commands = split_list(string_from_c_buf(e.start_preview_commands));
    return f;
}

}  // namespace

// The body union is read only through the member that kind selects; every other kind reaches the
// default branch and is not turned into an event.
std::optional<Event> parse_event(const corvex_runtime_event& record) {
    const auto& body = record.body;
    switch (record.kind) {
        case CORVEX_EVENT_LINK:
            return link_from(body.link);
        case CORVEX_EVENT_ERROR:
            return error_from(body.error);
        case CORVEX_EVENT_COMMAND_RESULT:
            return command_result_from(body.command_result);
        case CORVEX_EVENT_VEHICLE_CORE_STATE:
            return core_state_from(body.vehicle_core_state);
        case CORVEX_EVENT_FEATURE_LIST:
            return feature_list_from(body.feature_list);
        case CORVEX_EVENT_FEATURE_GET:
            return feature_get_from(body.feature_get);
        case CORVEX_EVENT_PX4_STATE:
            return px4_state_from(body.px4_state);
        case CORVEX_EVENT_AUTHORITY_STATUS:
            return authority_status_from(body.authority_status);
        default:
            return std::nullopt;
    }
}

// Ranks are 0 for inbound link notices and error events, 1 for ordinary command results, 2 for
// vehicle and PX4 state, 3 for Land and Return results, and 4 for the rest, including outbound
// links, authority status and feature answers. When the channel is full and no superseded state
// can go, the held message with the lowest rank is erased, the oldest first among equal ranks.
int channel_rank(const Event& event) {
    if (const auto* link = std::get_if<Link>(&event)) {
        return link->inbound ? 0 : 4;
    }
    if (std::holds_alternative<Error>(event)) {
        return 0;
    }
    if (const auto* result = std::get_if<CommandResult>(&event)) {
        // The comparison goes through the CodedValue operator against a name, so a raw kind
        // outside the known range never matches and ranks as an ordinary result.
        const bool recovery = result->command_kind == CommandKindName::Land ||
                              result->command_kind == CommandKindName::Return;
        return recovery ? 3 : 1;
    }
    if (std::holds_alternative<VehicleCoreState>(event) || std::holds_alternative<Px4State>(event)) {
        return 2;
    }
    return 4;
}

namespace {
// True only when both events hold the same State alternative and share session and agent. A
// VehicleCoreState never supersedes a Px4State, even for the same vehicle.
template <typename State>
bool same_source(const Event& newer, const Event& older) {
    const auto* a = std::get_if<State>(&newer);
    const auto* b = std::get_if<State>(&older);
    return a != nullptr && b != nullptr && a->session_id == b->session_id && a->agent_id == b->agent_id;
}
}  // namespace

// Only state events supersede, so results, links and feature answers are never dropped unnoticed.
// For example, two Px4State events from session 3 and agent 7 let the older one go without a
// Lagged count.
bool channel_supersedes(const Event& newer, const Event& older) {
    return same_source<VehicleCoreState>(newer, older) || same_source<Px4State>(newer, older);
}

}  // namespace corvex::events
