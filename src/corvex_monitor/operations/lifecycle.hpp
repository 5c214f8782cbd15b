#pragma once
#include "binding/src/types.hpp"
#include "src/corvex_monitor/model/config.hpp"
#include "src/corvex_monitor/model/records.hpp"
#include "src/corvex_monitor/model/requests.hpp"
#include "src/corvex_monitor/operations/operation_result.hpp"
#include "src/corvex_monitor/state.hpp"

namespace app_lib::corvex_monitor {

// The binding's start options for a monitor configuration.
corvex::types::RuntimeConfig runtime_config_for(const model::CorvexMonitorConfig& config);

// Starts a link runtime on its own thread and waits for it. A running one is
// released first, so a restart may reuse its ports; when the new start then
// fails the monitor is left stopped. On success installs the runtime,
// launches its maintenance task and the discovery listener. Blocking.
OperationResult<model::CorvexMonitorSnapshot> corvex_monitor_start_inner(const SharedMonitorState& state,
                                                                         const model::CorvexMonitorConfig& config);

// Ends the current run and resets the runtime-related words; the session's
// vehicle, when left armed or in the air, is kept as left for the cause that
// `reason` gives. Never fails.
model::CorvexMonitorSnapshot corvex_monitor_stop_inner(const SharedMonitorState& state,
                                                       model::StopReason reason = model::StopReason::Operator);

}  // namespace app_lib::corvex_monitor
