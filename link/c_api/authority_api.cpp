// Exported: control authority request, renewal, release and the held lease.
#include <cstring>

#include "link/c_api/c_abi.hpp"
#include "link/c_api/ffi_guard.hpp"
#include "link/c_api/runtime_handle.hpp"

using namespace corvex_c_abi;

extern "C" {

// Checks the route before anything else, so a null handle or a bad record returns
// CORVEX_RESULT_INVALID_ARGUMENT without reaching the runtime. Any non-zero preempt counts as
// true, and control_source is passed on as its raw number.
int corvex_authority_request(corvex_runtime* rt, const corvex_peer* peer, const corvex_session* session,
                             const corvex_target_selector* target, uint8_t control_source, uint32_t lease_ms,
                             int preempt) {
    if (!validate_route(rt, peer, session, target)) return CORVEX_RESULT_INVALID_ARGUMENT;
    return guarded([&]() -> int {
        // The peer id is read up to its first NUL and never past the field. The runtime's code
        // goes through to_result, so codes from 15 up come back as 15 except the three kept ones.
        return to_result(rt->runtime.request_authority(peer_id_of(*peer), session->session_id,
                                                       to_target_selector(*target),
                                                       static_cast<corvex::ControlSource>(control_source), lease_ms,
                                                       preempt != 0));
    });
}

// Same checks and conversions as a request, without the preempt choice.
int corvex_authority_renew(corvex_runtime* rt, const corvex_peer* peer, const corvex_session* session,
                           const corvex_target_selector* target, uint8_t control_source, uint32_t lease_ms) {
    if (!validate_route(rt, peer, session, target)) return CORVEX_RESULT_INVALID_ARGUMENT;
    return guarded([&]() -> int {
        return to_result(rt->runtime.renew_authority(peer_id_of(*peer), session->session_id,
                                                     to_target_selector(*target),
                                                     static_cast<corvex::ControlSource>(control_source), lease_ms));
    });
}

// Needs only the route; no control source or lease length is sent.
int corvex_authority_release(corvex_runtime* rt, const corvex_peer* peer, const corvex_session* session,
                             const corvex_target_selector* target) {
    if (!validate_route(rt, peer, session, target)) return CORVEX_RESULT_INVALID_ARGUMENT;
    return guarded([&]() -> int {
        return to_result(
            rt->runtime.release_authority(peer_id_of(*peer), session->session_id, to_target_selector(*target)));
    });
}

// Needs no peer or session: it reports whichever lease the runtime holds. out is written in one
// copy at the end, so it stays untouched when there is no lease.
int corvex_authority_current(corvex_runtime* rt, corvex_authority_lease* out) {
    if (rt == nullptr || out == nullptr) return CORVEX_RESULT_INVALID_ARGUMENT;
    return guarded([&]() -> int {
        corvex::AuthorityLease lease;
        if (!rt->runtime.current_authority(&lease)) return CORVEX_RESULT_NOT_FOUND;
        corvex_authority_lease record;
        // Zeroing first gives padding and any field not set below a value of 0.
        std::memset(&record, 0, sizeof(record));
        record.state = static_cast<uint8_t>(lease.state);
        record.session_id = lease.session_id;
        // Only the first target id of the lease reaches the C record.
        record.target = to_c_target_selector(lease.target);
        record.control_source = static_cast<uint8_t>(lease.control_source);
        record.lease_ms = lease.lease_ms;
        record.expires_at_ms = lease.expires_at_ms;
        // The holder's id is cut on a UTF-8 boundary to fit the fixed peer field.
        to_c_peer(lease.holder.peer_id, &record.holder);
        std::memcpy(out, &record, sizeof(record));
        return CORVEX_RESULT_OK;
    });
}

}  // extern "C"
