// Exported: the three polls of the event queue.
#include "link/c_api/event_queue.hpp"

using namespace corvex_c_abi;

extern "C" {

// Polling an empty queue is not a failure: the call returns OK with a zero-filled record whose
// kind is CORVEX_EVENT_NONE.
int corvex_runtime_poll_event(corvex_runtime* rt, corvex_runtime_event* out) {
    if (rt == nullptr || out == nullptr) return CORVEX_RESULT_INVALID_ARGUMENT;
    take_oldest_event(rt, out);
    return CORVEX_RESULT_OK;
}

// Takes only the oldest command result and skips other kinds in the queue; NOT_FOUND comes with
// out zero-filled.
int corvex_runtime_poll_command_result(corvex_runtime* rt, corvex_command_result* out) {
    if (rt == nullptr || out == nullptr) return CORVEX_RESULT_INVALID_ARGUMENT;
    return take_oldest_body(rt, CORVEX_EVENT_COMMAND_RESULT, out, sizeof(*out)) ? CORVEX_RESULT_OK
                                                                                : CORVEX_RESULT_NOT_FOUND;
}

// Works like the command-result poll, but for vehicle core state records.
int corvex_runtime_poll_vehicle_core_state(corvex_runtime* rt, corvex_vehicle_core_state_event* out) {
    if (rt == nullptr || out == nullptr) return CORVEX_RESULT_INVALID_ARGUMENT;
    return take_oldest_body(rt, CORVEX_EVENT_VEHICLE_CORE_STATE, out, sizeof(*out)) ? CORVEX_RESULT_OK
                                                                                    : CORVEX_RESULT_NOT_FOUND;
}

}  // extern "C"
