// Flight-command operations of the runtime.
#include "binding/src/runtime/call.hpp"
#include "binding/src/runtime/runtime.hpp"

namespace corvex::runtime {

namespace {

// Every publisher of the C interface takes the same arguments around its
// command record; `Reserved` is the one that takes a reserved message id.
template <auto Publish, auto Reserved, typename Command>
CommandHandleResult publish(corvex_runtime* handle, const types::PeerConnection& peer, uint64_t session_id,
                            const corvex_target_selector& target, const Command& command, uint64_t reserved) {
    // The bare session id is wrapped in the C session record, and only its address is handed on.
    const corvex_session session = detail::session_record(session_id);
    // call_with_handle gives the lambda a zeroed handle to fill and turns a failing status into an
    // error, so the filled handle is returned only on success.
    return detail::call_with_handle([&](corvex_command_handle* out) {
        // 0 means no reservation: only a nonzero id selects the reserved publisher, which takes
        // the id just before the out pointer.
        if (reserved != 0) return Reserved(handle, &peer.raw, &session, &target, &command, reserved, out);
        return Publish(handle, &peer.raw, &session, &target, &command, out);
    });
}

}  // namespace

// The C library writes the new id into id; on failure the error is returned instead, and the 0 is
// never seen.
Result<uint64_t> Runtime::reserve_message_id() const {
    uint64_t id = 0;
    // raw_ptr gives the handle fixed for the runtime's whole life, so this call needs no lock.
    auto status = error::ensure(corvex_command_reserve_message_id(raw_ptr(), &id));
    if (!status) return tolvane::err(status.error());
    return id;
}

CommandHandleResult Runtime::publish_takeoff(const types::PeerConnection& peer, uint64_t session_id,
                                             const corvex_target_selector& target,
                                             const corvex_takeoff_command& command, uint64_t reserved) const {
    // Each publish_* method picks its pair of C publishers at compile time and passes the caller's
    // reserved id through unchanged, so the default of 0 still takes the plain publisher.
    return publish<corvex_command_publish_takeoff, corvex_command_publish_takeoff_reserved>(
        raw_ptr(), peer, session_id, target, command, reserved);
}

CommandHandleResult Runtime::publish_land(const types::PeerConnection& peer, uint64_t session_id,
                                          const corvex_target_selector& target, const corvex_land_command& command,
                                          uint64_t reserved) const {
    return publish<corvex_command_publish_land, corvex_command_publish_land_reserved>(raw_ptr(), peer, session_id,
                                                                                      target, command, reserved);
}

CommandHandleResult Runtime::publish_return(const types::PeerConnection& peer, uint64_t session_id,
                                            const corvex_target_selector& target,
                                            const corvex_return_command& command, uint64_t reserved) const {
    return publish<corvex_command_publish_return, corvex_command_publish_return_reserved>(
        raw_ptr(), peer, session_id, target, command, reserved);
}

CommandHandleResult Runtime::publish_goto(const types::PeerConnection& peer, uint64_t session_id,
                                          const corvex_target_selector& target, const corvex_goto_command& command,
                                          uint64_t reserved) const {
    return publish<corvex_command_publish_goto, corvex_command_publish_goto_reserved>(raw_ptr(), peer, session_id,
                                                                                      target, command, reserved);
}

CommandHandleResult Runtime::publish_velocity_setpoint(const types::PeerConnection& peer, uint64_t session_id,
                                                       const corvex_target_selector& target,
                                                       const corvex_velocity_setpoint_command& command,
                                                       uint64_t reserved) const {
    // Velocity setpoints follow the same routing as the other commands; nothing here limits which
    // command kinds may carry a reserved id.
    return publish<corvex_command_publish_velocity_setpoint, corvex_command_publish_velocity_setpoint_reserved>(
        raw_ptr(), peer, session_id, target, command, reserved);
}

}  // namespace corvex::runtime
