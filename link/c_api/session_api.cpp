// Exported: peer connect and close, session open and describe.
#include <cstring>

#include "link/c_api/c_abi.hpp"
#include "link/c_api/ffi_guard.hpp"
#include "link/c_api/runtime_handle.hpp"

using namespace corvex_c_abi;

extern "C" {

int corvex_peer_connect(corvex_runtime* rt, const char* host, uint16_t port, corvex_peer* out) {
    if (rt == nullptr || host == nullptr || out == nullptr) return CORVEX_RESULT_INVALID_ARGUMENT;
    return guarded([&]() -> int {
        std::string peer_id;
        // The pool fills peer_id, and *out is written through to_c_peer only when the result is
        // OK; on any other result *out keeps what the caller put there.
        const int result = to_result(rt->runtime.tcp_client_pool.connect_peer(host, port, &peer_id));
        if (result == CORVEX_RESULT_OK) to_c_peer(peer_id, out);
        return result;
    });
}

int corvex_peer_close(corvex_runtime* rt, const corvex_peer* peer) {
    // Argument checks come before the started check, so a malformed peer on a stopped runtime
    // reports INVALID_ARGUMENT rather than RUNTIME_STOPPED.
    if (rt == nullptr || !validate_peer(peer)) return CORVEX_RESULT_INVALID_ARGUMENT;
    if (!rt->started) return CORVEX_RESULT_RUNTIME_STOPPED;
    return guarded([&]() -> int {
        // Nothing is read back from close_peer; once the call returns, the function reports OK.
        rt->runtime.tcp_client_pool.close_peer(peer_id_of(*peer));
        return CORVEX_RESULT_OK;
    });
}

int corvex_session_open(corvex_runtime* rt, const corvex_peer* peer, const char* node_name,
                        uint64_t* out_session_id) {
    if (rt == nullptr) return CORVEX_RESULT_INVALID_ARGUMENT;
    // As in corvex_peer_close, every argument is validated before the started check.
    if (out_session_id == nullptr || node_name == nullptr || !validate_peer(peer)) {
        return CORVEX_RESULT_INVALID_ARGUMENT;
    }
    if (!rt->started) return CORVEX_RESULT_RUNTIME_STOPPED;
    return guarded([&]() -> int {
        *out_session_id = rt->runtime.session_client.open_active_session(peer_id_of(*peer), node_name);
        // A session id of 0 is the failure signal; *out_session_id is written even then, so the
        // caller sees 0 alongside INTERNAL.
        return *out_session_id != 0 ? CORVEX_RESULT_OK : CORVEX_RESULT_INTERNAL;
    });
}

// The session is looked up in session_server with no started check; NOT_FOUND is returned when
// describe_session reports no such id.
int corvex_session_describe(corvex_runtime* rt, const corvex_session* session, corvex_session_info* out) {
    if (rt == nullptr) return CORVEX_RESULT_INVALID_ARGUMENT;
    if (!validate_session(session) || out == nullptr || out->struct_size != sizeof(corvex_session_info)) {
        return CORVEX_RESULT_INVALID_ARGUMENT;
    }
    return guarded([&]() -> int {
        corvex::SessionDescriptor descriptor;
        if (!rt->runtime.session_server.describe_session(session->session_id, &descriptor)) {
            return CORVEX_RESULT_NOT_FOUND;
        }
        // The record is built in a zeroed local and copied into out with one memcpy, so out is
        // changed only on success and any field or padding not set below reads as zero.
        corvex_session_info info;
        std::memset(&info, 0, sizeof(info));
        // This echoes the caller's struct_size, which the check above has already required to
        // equal sizeof(corvex_session_info).
        info.struct_size = out->struct_size;
        info.session_id = descriptor.session_id;
        info.state = static_cast<uint8_t>(descriptor.state);
        info.agent_type = descriptor.peer_identity.agent_type;
        info.agent_id = descriptor.peer_identity.agent_id;
        info.role = descriptor.peer_identity.role;
        to_c_peer(descriptor.peer.peer_id, &info.peer);
        info.capabilities = descriptor.capabilities;
        safe_copy(info.node_name, descriptor.node_name);
        std::memcpy(out, &info, sizeof(info));
        return CORVEX_RESULT_OK;
    });
}

}  // extern "C"
