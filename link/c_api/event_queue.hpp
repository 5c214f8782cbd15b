#pragma once
// The event queue of a runtime handle and the handlers that feed it.
#include <cstddef>

#include "corvex_ffi.h"

namespace corvex_c_abi {

// Registers the nine queue handlers; called once the runtime has started.
void subscribe_runtime_events(corvex_runtime* rt);
// Removes them again; ids of 0 are skipped.
void unsubscribe_runtime_events(corvex_runtime* rt);

void push_event(corvex_runtime* rt, const corvex_runtime_event& event);
void clear_queue(corvex_runtime* rt);

// Takes the oldest record into `out`, or zero-fills `out` when the queue is
// empty.
void take_oldest_event(corvex_runtime* rt, corvex_runtime_event* out);
// Takes the body of the oldest record of `kind` into `out` (`size` bytes);
// the other records keep their order. False, with `out` zero-filled, when
// none is queued.
bool take_oldest_body(corvex_runtime* rt, corvex_event_kind kind, void* out, size_t size);

// Stops the handlers and the runtime, then drops what was queued.
void stop_runtime(corvex_runtime* rt);

}  // namespace corvex_c_abi
