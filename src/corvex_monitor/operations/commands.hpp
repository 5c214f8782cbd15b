#pragma once
#include "src/corvex_monitor/model/command.hpp"
#include "src/corvex_monitor/operations/operation_result.hpp"
#include "src/corvex_monitor/state.hpp"

namespace app_lib::corvex_monitor::operations {

// Sends one flight command while the monitor holds control authority and
// records it as pending; its results arrive later as events. Blocking only
// for the send itself.
OperationResult<model::CorvexMonitorCommandAck> corvex_monitor_send_command_inner(
    const SharedMonitorState& state, const model::CorvexMonitorCommand& command);

}  // namespace app_lib::corvex_monitor::operations
