// Flight-command operations of the runtime.
#include "binding/src/runtime/call.hpp"
#include "binding/src/runtime/runtime.hpp"

namespace corvex::runtime {

namespace {

// Every publisher of the C interface takes the same arguments around its command record.
template <auto Publish, typename Command>
CommandHandleResult publish(corvex_runtime* handle, const types::PeerConnection& peer, uint64_t session_id,
                            const corvex_target_selector& target, const Command& command) {
    const corvex_session session = detail::session_record(session_id);
    return detail::call_with_handle([&](corvex_command_handle* out) {
        return Publish(handle, &peer.raw, &session, &target, &command, out);
    });
}

}  // namespace

CommandHandleResult Runtime::publish_takeoff(const types::PeerConnection& peer, uint64_t session_id,
                                 const corvex_target_selector& target, const corvex_takeoff_command& command) const {
    return publish<corvex_command_publish_takeoff>(raw_ptr(), peer, session_id, target, command);
}

CommandHandleResult Runtime::publish_land(const types::PeerConnection& peer, uint64_t session_id,
                                 const corvex_target_selector& target, const corvex_land_command& command) const {
    return publish<corvex_command_publish_land>(raw_ptr(), peer, session_id, target, command);
}

CommandHandleResult Runtime::publish_return(const types::PeerConnection& peer, uint64_t session_id,
                                 const corvex_target_selector& target, const corvex_return_command& command) const {
    return publish<corvex_command_publish_return>(raw_ptr(), peer, session_id, target, command);
}

CommandHandleResult Runtime::publish_goto(const types::PeerConnection& peer, uint64_t session_id,
                                 const corvex_target_selector& target, const corvex_goto_command& command) const {
    return publish<corvex_command_publish_goto>(raw_ptr(), peer, session_id, target, command);
}

CommandHandleResult Runtime::publish_velocity_setpoint(const types::PeerConnection& peer, uint64_t session_id,
                                 const corvex_target_selector& target, const corvex_velocity_setpoint_command& command) const {
    return publish<corvex_command_publish_velocity_setpoint>(raw_ptr(), peer, session_id, target, command);
}

}  // namespace corvex::runtime
