#pragma once
#include <chrono>
#include <cstdint>
#include <optional>

#include "src/corvex_monitor/operations/operation_result.hpp"
#include "src/corvex_monitor/state.hpp"

namespace app_lib::corvex_monitor {

inline constexpr auto maintenance_period = std::chrono::milliseconds(100);
// A held lease is renewed once more than this has passed since the last renewal.
inline constexpr auto renewal_interval = std::chrono::milliseconds(999);

// True when a renewal is due: never renewed, or more than renewal_interval ago.
bool renewal_due(std::optional<std::chrono::steady_clock::time_point> lastRenewal,
                 std::chrono::steady_clock::time_point now);

// Launches the maintenance thread of monitor generation `generation`: every
// 100 ms it drains events, follows the session's state and renews held
// authority. It ends once the generation changes or no runtime is stored.
// Fails with "failed to spawn thread".
OperationResult<tolvane::Unit> start_runtime_maintenance(const SharedMonitorState& state, std::uint64_t generation);

}  // namespace app_lib::corvex_monitor
