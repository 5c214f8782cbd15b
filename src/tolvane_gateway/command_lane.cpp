/*
 * Sorts a flight command into a lane: Land and Return share the land_and_return lane, and every
 * other command goes to the command lane.
 */
#include "src/tolvane_gateway/command_lane.hpp"

#include <variant>

namespace app_lib::tolvane_gateway {

Lane command_lane(const corvex_monitor::model::CorvexMonitorCommand& command) {
    using Command = corvex_monitor::model::CorvexMonitorCommand;
    const bool brings_down =
        std::holds_alternative<Command::Land>(command.value) || std::holds_alternative<Command::Return>(command.value);
    return brings_down ? Lane::land_and_return : Lane::command;
}

}  // namespace app_lib::tolvane_gateway
