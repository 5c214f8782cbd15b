#pragma once
#include <string>

#include "src/corvex_monitor/model/records.hpp"
#include "src/corvex_monitor/operations/operation_result.hpp"
#include "src/corvex_monitor/state.hpp"

namespace app_lib::corvex_monitor {

// Makes a discovered device (by its exact key) the endpoint connect uses.
// Fails with "discovered device not found".
OperationResult<model::CorvexMonitorSnapshot> corvex_monitor_select_discovered_device_inner(
    const SharedMonitorState& state, const std::string& deviceId);

}  // namespace app_lib::corvex_monitor
