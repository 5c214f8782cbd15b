#pragma once
#include "src/corvex_monitor/state.hpp"

namespace app_lib::corvex_monitor {

// Events applied per call at most; the rest wait for the next call.
inline constexpr int drain_batch = 32;

// Applies the waiting link events. Stops silently when none waits, the
// channel is closed or the receiver fell behind (it goes on with the oldest
// event still held next time). Called with the lock held; never waits.
void drain_events(CorvexMonitorInner& inner);

}  // namespace app_lib::corvex_monitor
