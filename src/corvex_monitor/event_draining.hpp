#pragma once
#include "src/corvex_monitor/state.hpp"

namespace app_lib::corvex_monitor {

// Events applied per call at most; the rest wait for the next call.
inline constexpr int drain_batch = 32;

// Applies the waiting link events, at most drain_batch of them. Stops when
// none waits or the channel is closed. Events the channel lost are counted
// and logged (see dropped_events_log_interval_ms), and the drain goes on
// with the oldest event still held. A command result that a send in flight
// may yet record the kind of is held back (see heldCommandResults) and
// applied by a later call. Called with the lock held; never waits.
void drain_events(CorvexMonitorInner& inner);

}  // namespace app_lib::corvex_monitor
