#pragma once
#include "binding/src/events.hpp"
#include "src/corvex_monitor/state.hpp"

namespace app_lib::corvex_monitor {

// Folds one link event into the state and the event ring. Only events of
// the vehicle the monitor talks to change link, telemetry and command
// state; the others are dropped. Called with the lock held; never throws
// for any event content.
void apply_event(CorvexMonitorInner& inner, const corvex::events::Event& event);

}  // namespace app_lib::corvex_monitor
