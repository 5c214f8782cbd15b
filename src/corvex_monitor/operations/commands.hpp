#pragma once
#include <functional>

#include "binding/src/runtime/runtime.hpp"
#include "src/corvex_monitor/model/command.hpp"
#include "src/corvex_monitor/operations/operation_result.hpp"
#include "src/corvex_monitor/operations/session_copy.hpp"
#include "src/corvex_monitor/state.hpp"

namespace app_lib::corvex_monitor::operations {

// Sends one flight command while the monitor holds control authority and
// records it as pending; its results arrive later as events. Blocking only
// for the send itself.
OperationResult<model::CorvexMonitorCommandAck> corvex_monitor_send_command_inner(
    const SharedMonitorState& state, const model::CorvexMonitorCommand& command);

// The link call that sends a command on the copied session.
using CommandPublisher =
    std::function<corvex::runtime::CommandHandleResult(const SessionCopy&, const model::CorvexMonitorCommand&)>;

// The same with `publish` in place of the link call (tests hand in one that fails).
OperationResult<model::CorvexMonitorCommandAck> send_command_with(const SharedMonitorState& state,
                                                                  const model::CorvexMonitorCommand& command,
                                                                  const CommandPublisher& publish);

}  // namespace app_lib::corvex_monitor::operations
