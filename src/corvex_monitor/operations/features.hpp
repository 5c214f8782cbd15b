#pragma once
#include <string>

#include "src/corvex_monitor/model/records.hpp"
#include "src/corvex_monitor/operations/operation_result.hpp"
#include "src/corvex_monitor/state.hpp"

namespace app_lib::corvex_monitor::operations {

// Ask the vehicle for its feature names, or one feature's detail, on the
// recorded session; the answers arrive later as events.
OperationResult<model::CorvexMonitorSnapshot> corvex_monitor_request_feature_list_inner(const SharedMonitorState& state);
OperationResult<model::CorvexMonitorSnapshot> corvex_monitor_request_feature_detail_inner(
    const SharedMonitorState& state, const std::string& featureName);

}  // namespace app_lib::corvex_monitor::operations
