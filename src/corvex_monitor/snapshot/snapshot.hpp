#pragma once
#include "src/corvex_monitor/model/records.hpp"
#include "src/corvex_monitor/state.hpp"

namespace app_lib::corvex_monitor::snapshot {

// Telemetry at most this old is fresh.
inline constexpr std::uint64_t telemetry_fresh_ms = 2500;

// The snapshot's fields that change with the time of asking alone.
struct TelemetryAge {
    bool fresh = false;
    std::optional<std::uint64_t> ageMs;
    bool takeoffConfirmed = false;
};

TelemetryAge telemetry_age(const std::optional<model::CorvexVehicleTelemetry>& telemetry,
                           std::optional<std::uint64_t> now);

// Derives the snapshot from the state as it is. Lock held.
model::CorvexMonitorSnapshot build_snapshot(const CorvexMonitorInner& inner);

// Applies waiting events and refreshes device staleness, as every snapshot
// does first. True when that changed what a snapshot shows. Lock held.
bool prepare_snapshot(CorvexMonitorInner& inner);

// Under the lock: prepare_snapshot, then build_snapshot.
model::CorvexMonitorSnapshot corvex_monitor_snapshot_inner(const SharedMonitorState& state);

}  // namespace app_lib::corvex_monitor::snapshot
