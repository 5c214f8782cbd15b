#pragma once
#include "src/corvex_monitor/model/command.hpp"
#include "src/tolvane_gateway/gateway_limits.hpp"

namespace app_lib::tolvane_gateway {

// The lane a flight command runs in: Land and Return in their own.
Lane command_lane(const corvex_monitor::model::CorvexMonitorCommand& command);

}  // namespace app_lib::tolvane_gateway
