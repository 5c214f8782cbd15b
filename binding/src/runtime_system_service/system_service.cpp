// System-service feature requests of the runtime.
#include "binding/src/ffi_util.hpp"
#include "binding/src/runtime/call.hpp"
#include "binding/src/runtime/runtime.hpp"

namespace corvex::runtime {

// The session id becomes a C session record, and call_with_handle supplies the handle slot the C
// call fills and turns the result into a CommandHandleResult.
CommandHandleResult Runtime::request_feature_list(const types::PeerConnection& peer, uint64_t session_id,
                                                  const corvex_target_selector& target) const {
    const corvex_session session = detail::session_record(session_id);
    return detail::call_with_handle([&](corvex_command_handle* out) {
        return corvex_system_service_request_feature_list(raw_ptr(), &peer.raw, &session, &target, out);
    });
}

CommandHandleResult Runtime::request_feature_get(const types::PeerConnection& peer, uint64_t session_id,
                                                 const corvex_target_selector& target,
                                                 std::string_view feature_name) const {
    // A name holding a nul byte is refused here, before the library is called. c_name outlives the
    // lambda, so its c_str pointer stays valid for the call.
    auto c_name = ffi_util::to_c_string(feature_name);
    if (!c_name) return tolvane::err(c_name.error());
    const corvex_session session = detail::session_record(session_id);
    return detail::call_with_handle([&](corvex_command_handle* out) {
        return corvex_system_service_request_feature_get(raw_ptr(), &peer.raw, &session, &target, c_name->c_str(),
                                                         out);
    });
}

}  // namespace corvex::runtime
