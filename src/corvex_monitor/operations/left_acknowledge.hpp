#pragma once
#include <string>

#include "src/corvex_monitor/model/records.hpp"
#include "src/corvex_monitor/operations/operation_result.hpp"
#include "src/corvex_monitor/state.hpp"

namespace app_lib::corvex_monitor {

// Ends the entry of a vehicle left without this station, for every page. A
// key that names no entry changes nothing: another page may have
// acknowledged it first. Fails with "left vehicle key is empty".
OperationResult<model::CorvexMonitorSnapshot> corvex_monitor_acknowledge_left_inner(const SharedMonitorState& state,
                                                                                    const std::string& key);

}  // namespace app_lib::corvex_monitor
