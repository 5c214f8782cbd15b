// Exported: interface version, result names and the runtime handle's lifecycle.
#include <new>

#include "link/c_api/c_abi.hpp"
#include "link/c_api/event_queue.hpp"
#include "link/c_api/ffi_guard.hpp"
#include "link/c_api/runtime_handle.hpp"

using namespace corvex_c_abi;

extern "C" {

// Lets a caller compare the library's built-in ABI version with the CORVEX_FFI_ABI_VERSION of the
// header it compiled against; the C test expects the two to be equal.
int corvex_ffi_abi_version(void) { return CORVEX_FFI_ABI_VERSION; }

// Returns a string literal spelling the constant's own name, so the caller must not free or modify
// it; any code not listed, including negative values, yields "CORVEX_RESULT_UNKNOWN".
const char* corvex_result_name(int code) {
    switch (code) {
        case CORVEX_RESULT_OK: return "CORVEX_RESULT_OK";
        case CORVEX_RESULT_INVALID_ARGUMENT: return "CORVEX_RESULT_INVALID_ARGUMENT";
        case CORVEX_RESULT_SOCKET_ERROR: return "CORVEX_RESULT_SOCKET_ERROR";
        case CORVEX_RESULT_BIND_ERROR: return "CORVEX_RESULT_BIND_ERROR";
        case CORVEX_RESULT_LISTEN_ERROR: return "CORVEX_RESULT_LISTEN_ERROR";
        case CORVEX_RESULT_CONNECT_ERROR: return "CORVEX_RESULT_CONNECT_ERROR";
        case CORVEX_RESULT_TIMEOUT: return "CORVEX_RESULT_TIMEOUT";
        case CORVEX_RESULT_ENCODE_ERROR: return "CORVEX_RESULT_ENCODE_ERROR";
        case CORVEX_RESULT_DECODE_ERROR: return "CORVEX_RESULT_DECODE_ERROR";
        case CORVEX_RESULT_CHECKSUM_MISMATCH: return "CORVEX_RESULT_CHECKSUM_MISMATCH";
        case CORVEX_RESULT_INVALID_HEADER: return "CORVEX_RESULT_INVALID_HEADER";
        case CORVEX_RESULT_RUNTIME_STOPPED: return "CORVEX_RESULT_RUNTIME_STOPPED";
        case CORVEX_RESULT_PROTOCOL_MISMATCH: return "CORVEX_RESULT_PROTOCOL_MISMATCH";
        case CORVEX_RESULT_UNAUTHORIZED: return "CORVEX_RESULT_UNAUTHORIZED";
        case CORVEX_RESULT_REJECTED: return "CORVEX_RESULT_REJECTED";
        case CORVEX_RESULT_INTERNAL: return "CORVEX_RESULT_INTERNAL";
        case CORVEX_RESULT_SUPERSEDED_BY_LAND: return "CORVEX_RESULT_SUPERSEDED_BY_LAND";
        case CORVEX_RESULT_SUPERSEDED_BY_RETURN: return "CORVEX_RESULT_SUPERSEDED_BY_RETURN";
        case CORVEX_RESULT_LINK_BUSY: return "CORVEX_RESULT_LINK_BUSY";
        case CORVEX_RESULT_NOT_FOUND: return "CORVEX_RESULT_NOT_FOUND";
        default: return "CORVEX_RESULT_UNKNOWN";
    }
}

int corvex_runtime_create(corvex_runtime** out) {
    // out is checked before guarded runs, so a null out returns INVALID_ARGUMENT without
    // allocating; on success *out owns a heap handle that only corvex_runtime_destroy releases.
    if (out == nullptr) return CORVEX_RESULT_INVALID_ARGUMENT;
    return guarded([&]() -> int {
        *out = new corvex_runtime();
        return CORVEX_RESULT_OK;
    });
}

void corvex_runtime_destroy(corvex_runtime* rt) {
    // Destroying null is a no-op, and the handle goes through stop_runtime before delete, so a
    // caller may destroy a started runtime without calling corvex_runtime_stop first.
    if (rt == nullptr) return;
    stop_runtime(rt);
    delete rt;
}

int corvex_runtime_start(corvex_runtime* rt, const corvex_runtime_config* config) {
    // struct_size must equal this build's sizeof(corvex_runtime_config) exactly, so a caller
    // compiled against a header with a different layout is rejected instead of being read past its
    // end.
    if (rt == nullptr || config == nullptr || config->struct_size != sizeof(corvex_runtime_config)) {
        return CORVEX_RESULT_INVALID_ARGUMENT;
    }
    // A second start on a started handle returns OK and ignores the new config.
    if (rt->started) return CORVEX_RESULT_OK;
    return guarded([&]() -> int {
        // Events left queued from an earlier run are dropped before the new run can add any.
        clear_queue(rt);
        // If the runtime's start fails, its code is returned before subscribing or setting
        // started, so the handle stays stopped and a later start may retry.
        const int result = to_result(rt->runtime.start(to_runtime_config(*config)));
        if (result != CORVEX_RESULT_OK) return result;
        subscribe_runtime_events(rt);
        rt->started = true;
        return CORVEX_RESULT_OK;
    });
}

int corvex_runtime_stop(corvex_runtime* rt) {
    // Any non-null handle gets OK, including one that was never started, because no outcome of
    // stop_runtime is reported.
    if (rt == nullptr) return CORVEX_RESULT_INVALID_ARGUMENT;
    stop_runtime(rt);
    return CORVEX_RESULT_OK;
}

}  // extern "C"
