#pragma once
#include <cstdint>
#include <functional>
#include <optional>

#include "binding/src/runtime/runtime.hpp"
#include "src/corvex_monitor/model/command.hpp"
#include "src/corvex_monitor/model/command_order.hpp"
#include "src/corvex_monitor/operations/operation_result.hpp"
#include "src/corvex_monitor/operations/session_copy.hpp"
#include "src/corvex_monitor/state.hpp"

namespace app_lib::corvex_monitor::operations {

// The answer to a command the link did not send because the vehicle has not
// taken the commands before it yet.
inline constexpr const char* link_busy_text = "the vehicle has not taken the commands before it yet";

// Sends one flight command while the monitor holds control authority and
// records it as pending; its results arrive later as events. Blocking only
// for the send itself. With its page's order, a command is refused (and
// nothing sent) when the page's answer window closed before it was checked
// (never a Land or Return), or when the page had a later Land or Return
// accepted; an ordered command
// is numbered as it is checked, so a Land or Return its page issues later
// overtakes it on the link however late it gets there. A command that names
// the vehicle it is meant for is refused, and nothing sent, when the
// session is with another one, also a Land or Return.
OperationResult<model::CorvexMonitorCommandAck> corvex_monitor_send_command_inner(
    const SharedMonitorState& state, const model::CorvexMonitorCommand& command,
    const std::optional<model::CorvexCommandOrder>& order = std::nullopt,
    const std::optional<model::CorvexSessionVehicle>& vehicle = std::nullopt);

// Where a command goes: the copied session, and the message id numbered for
// it as it was checked (0: the link numbers it as it sends it).
struct CommandRoute : SessionCopy {
    std::uint64_t messageId = 0;
};

// The link call that sends a command on its route.
using CommandPublisher =
    std::function<corvex::runtime::CommandHandleResult(const CommandRoute&, const model::CorvexMonitorCommand&)>;

// The same with `publish` in place of the link call (tests hand in one that
// fails, or holds the send).
OperationResult<model::CorvexMonitorCommandAck> send_command_with(
    const SharedMonitorState& state, const model::CorvexMonitorCommand& command, const CommandPublisher& publish,
    const std::optional<model::CorvexCommandOrder>& order = std::nullopt,
    const std::optional<model::CorvexSessionVehicle>& vehicle = std::nullopt);

}  // namespace app_lib::corvex_monitor::operations
