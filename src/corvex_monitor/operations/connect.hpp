#pragma once
#include <optional>

#include "src/corvex_monitor/model/config.hpp"
#include "src/corvex_monitor/model/records.hpp"
#include "src/corvex_monitor/operations/operation_result.hpp"
#include "src/corvex_monitor/state.hpp"

namespace app_lib::corvex_monitor {

// Connects to the configured remote endpoint, opens a session and waits up
// to 5 s for it to become active. Blocking (up to the link's 5 s connect
// time-out plus the 5 s wait); never holds the lock while waiting.
// With `entered` (an endpoint typed in): while its runtime side (ports, secret,
// node name) equals the running configuration's, its endpoint and agent id
// become the configuration's first; otherwise the connect fails at once and
// changes nothing.
OperationResult<model::CorvexMonitorSnapshot> corvex_monitor_connect_inner(
    const SharedMonitorState& state, const std::optional<model::CorvexMonitorConfig>& entered = std::nullopt);

}  // namespace app_lib::corvex_monitor
