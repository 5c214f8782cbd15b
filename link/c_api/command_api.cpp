// Exported: the five flight commands and the vehicle core state publisher.
#include "link/c_api/c_abi.hpp"
#include "link/c_api/ffi_guard.hpp"
#include "link/c_api/runtime_handle.hpp"

using namespace corvex_c_abi;

namespace {

// Each overload turns one C parameter record into its library command, and publish_command picks
// the overload by its Params type. Braced lists fill the library structs in member order, so the
// order here must follow their declarations. Takeoff, land and return carry only their reserved
// field.
corvex::TakeoffCommand to_command(const corvex_takeoff_command& p) { return {p.reserved}; }
corvex::LandCommand to_command(const corvex_land_command& p) { return {p.reserved}; }
corvex::ReturnCommand to_command(const corvex_return_command& p) { return {p.reserved}; }
corvex::GotoCommand to_command(const corvex_goto_command& p) { return {p.x, p.y, p.z, p.yaw}; }
// Any non-zero body_frame selects the body frame.
corvex::VelocitySetpointCommand to_command(const corvex_velocity_setpoint_command& p) {
    return {p.vx, p.vy, p.vz, p.yaw_rate, p.body_frame != 0};
}

// Checks the arguments, converts the parameter record and publishes it with
// `publish`, a member of corvex::CommandPublisher, under `message_id` (0: a
// new one).
template <typename Params, typename Publish>
int publish_command(corvex_runtime* rt, const corvex_peer* peer, const corvex_session* session,
                    const corvex_target_selector* target, const Params* params, corvex_command_handle* out,
                    Publish publish, uint64_t message_id = 0) {
    // params is checked together with the route, but out is not. A null out is allowed, and the
    // handle is then dropped because fill_command_handle ignores null.
    if (!validate_route(rt, peer, session, target) || params == nullptr) return CORVEX_RESULT_INVALID_ARGUMENT;
    return guarded([&]() -> int {
        corvex::CommandHandle handle;
        // .* calls the chosen member on the runtime's command_publisher. message_id is passed
        // through as given, and it is 0 for the unreserved exports.
        const int result = to_result((rt->runtime.command_publisher.*publish)(
            peer_id_of(*peer), session->session_id, to_target_selector(*target), to_command(*params), &handle,
            message_id));
        // out is written only on success, so on any other result the caller's record is left as it
        // was.
        if (result == CORVEX_RESULT_OK) fill_command_handle(handle, out);
        return result;
    });
}

}  // namespace

extern "C" {

// The five unreserved exports differ only in the parameter record and the publisher member; each
// leaves message_id at its default of 0.
int corvex_command_publish_takeoff(corvex_runtime* rt, const corvex_peer* peer, const corvex_session* session,
                                   const corvex_target_selector* target, const corvex_takeoff_command* params,
                                   corvex_command_handle* out) {
    return publish_command(rt, peer, session, target, params, out, &corvex::CommandPublisher::publish_takeoff);
}

int corvex_command_publish_land(corvex_runtime* rt, const corvex_peer* peer, const corvex_session* session,
                                const corvex_target_selector* target, const corvex_land_command* params,
                                corvex_command_handle* out) {
    return publish_command(rt, peer, session, target, params, out, &corvex::CommandPublisher::publish_land);
}

int corvex_command_publish_return(corvex_runtime* rt, const corvex_peer* peer, const corvex_session* session,
                                  const corvex_target_selector* target, const corvex_return_command* params,
                                  corvex_command_handle* out) {
    return publish_command(rt, peer, session, target, params, out, &corvex::CommandPublisher::publish_return);
}

int corvex_command_publish_goto(corvex_runtime* rt, const corvex_peer* peer, const corvex_session* session,
                                const corvex_target_selector* target, const corvex_goto_command* params,
                                corvex_command_handle* out) {
    return publish_command(rt, peer, session, target, params, out, &corvex::CommandPublisher::publish_goto);
}

int corvex_command_publish_velocity_setpoint(corvex_runtime* rt, const corvex_peer* peer,
                                             const corvex_session* session, const corvex_target_selector* target,
                                             const corvex_velocity_setpoint_command* params,
                                             corvex_command_handle* out) {
    return publish_command(rt, peer, session, target, params, out,
                           &corvex::CommandPublisher::publish_velocity_setpoint);
}

// Hands out an id from the runtime for later use with a _reserved publish. The null checks come
// first, so bad pointers never reach the runtime.
int corvex_command_reserve_message_id(corvex_runtime* rt, uint64_t* out_message_id) {
    if (rt == nullptr || out_message_id == nullptr) return CORVEX_RESULT_INVALID_ARGUMENT;
    return guarded([&]() -> int {
        *out_message_id = rt->runtime.allocate_message_id();
        return CORVEX_RESULT_OK;
    });
}

// A reserved id is one that corvex_command_reserve_message_id gave; 0 is none.
int corvex_command_publish_takeoff_reserved(corvex_runtime* rt, const corvex_peer* peer, const corvex_session* session,
                                            const corvex_target_selector* target, const corvex_takeoff_command* params,
                                            uint64_t message_id, corvex_command_handle* out) {
    // 0 is refused here because publish_command takes 0 as no id, so a reserved publish can never
    // fall back to a fresh id. The route is checked only after this.
    if (message_id == 0) return CORVEX_RESULT_INVALID_ARGUMENT;
    return publish_command(rt, peer, session, target, params, out, &corvex::CommandPublisher::publish_takeoff,
                           message_id);
}

int corvex_command_publish_land_reserved(corvex_runtime* rt, const corvex_peer* peer, const corvex_session* session,
                                         const corvex_target_selector* target, const corvex_land_command* params,
                                         uint64_t message_id, corvex_command_handle* out) {
    // Same refusal of 0 as the reserved takeoff.
    if (message_id == 0) return CORVEX_RESULT_INVALID_ARGUMENT;
    return publish_command(rt, peer, session, target, params, out, &corvex::CommandPublisher::publish_land,
                           message_id);
}

int corvex_command_publish_return_reserved(corvex_runtime* rt, const corvex_peer* peer, const corvex_session* session,
                                           const corvex_target_selector* target, const corvex_return_command* params,
                                           uint64_t message_id, corvex_command_handle* out) {
    // Same refusal of 0 as the reserved takeoff.
    if (message_id == 0) return CORVEX_RESULT_INVALID_ARGUMENT;
    return publish_command(rt, peer, session, target, params, out, &corvex::CommandPublisher::publish_return,
                           message_id);
}

int corvex_command_publish_goto_reserved(corvex_runtime* rt, const corvex_peer* peer, const corvex_session* session,
                                         const corvex_target_selector* target, const corvex_goto_command* params,
                                         uint64_t message_id, corvex_command_handle* out) {
    // Same refusal of 0 as the reserved takeoff.
    if (message_id == 0) return CORVEX_RESULT_INVALID_ARGUMENT;
    return publish_command(rt, peer, session, target, params, out, &corvex::CommandPublisher::publish_goto,
                           message_id);
}

int corvex_command_publish_velocity_setpoint_reserved(corvex_runtime* rt, const corvex_peer* peer,
                                                      const corvex_session* session,
                                                      const corvex_target_selector* target,
                                                      const corvex_velocity_setpoint_command* params,
                                                      uint64_t message_id, corvex_command_handle* out) {
    // Same refusal of 0 as the reserved takeoff.
    if (message_id == 0) return CORVEX_RESULT_INVALID_ARGUMENT;
    return publish_command(rt, peer, session, target, params, out,
                           &corvex::CommandPublisher::publish_velocity_setpoint, message_id);
}

// Takes a bare session_id instead of a session record, so validate_route does not fit. The handle,
// peer, target and state are checked one by one, and the session id, 0 included, is passed on
// unchecked.
int corvex_publish_vehicle_core_state(corvex_runtime* rt, const corvex_peer* peer,
                                      const corvex_target_selector* target, const corvex_vehicle_core_state* state,
                                      uint64_t session_id) {
    if (rt == nullptr || !validate_peer(peer) || !validate_target(target) || state == nullptr) {
        return CORVEX_RESULT_INVALID_ARGUMENT;
    }
    return guarded([&]() -> int {
        corvex::VehicleCoreState core;
        // Fields are copied one by one into the library struct; any non-zero armed counts as
        // armed.
        core.armed = state->armed != 0;
        core.nav_mode = state->nav_mode;
        core.position_x = state->position_x;
        core.position_y = state->position_y;
        core.position_z = state->position_z;
        core.velocity_x = state->velocity_x;
        core.velocity_y = state->velocity_y;
        core.velocity_z = state->velocity_z;
        core.battery_percent = state->battery_percent;
        // The runtime's code goes through to_result, as in every other export here.
        return to_result(
            rt->runtime.publish_vehicle_core_state(peer_id_of(*peer), to_target_selector(*target), core, session_id));
    });
}

}  // extern "C"
