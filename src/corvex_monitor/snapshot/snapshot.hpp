#pragma once
#include "src/corvex_monitor/model/records.hpp"
#include "src/corvex_monitor/state.hpp"

namespace app_lib::corvex_monitor::snapshot {

// Telemetry at most this old is fresh.
inline constexpr std::uint64_t telemetry_fresh_ms = 2500;

// Derives the snapshot from the state as it is. Lock held.
model::CorvexMonitorSnapshot build_snapshot(const CorvexMonitorInner& inner);

// Under the lock: applies waiting events, refreshes device staleness and
// builds the snapshot.
model::CorvexMonitorSnapshot corvex_monitor_snapshot_inner(const SharedMonitorState& state);

}  // namespace app_lib::corvex_monitor::snapshot
