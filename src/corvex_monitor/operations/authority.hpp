#pragma once
#include <chrono>

#include "src/corvex_monitor/model/records.hpp"
#include "src/corvex_monitor/operations/operation_result.hpp"
#include "src/corvex_monitor/state.hpp"

namespace app_lib::corvex_monitor::operations {

// Asks the vehicle for control authority on the active session and waits up
// to 3 s for the grant. Blocking; never holds the lock while waiting.
OperationResult<model::CorvexMonitorSnapshot> corvex_monitor_request_authority_inner(const SharedMonitorState& state);

// Authority counts as held only while the vehicle keeps answering: with no
// grant or renewal confirmed for one lease length, "CONTROLLER" becomes
// "LOST". Lock held.
void lapse_unconfirmed_authority(CorvexMonitorInner& inner, std::chrono::steady_clock::time_point now);

}  // namespace app_lib::corvex_monitor::operations
