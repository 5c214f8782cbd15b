/*
 * Rejects an empty key; otherwise passes the key and optional leaving time to
 * acknowledge_left_vehicle under the lock. It always returns a snapshot, even when the key matched
 * nothing.
 */
#include "src/corvex_monitor/operations/left_acknowledge.hpp"

#include "src/corvex_monitor/left_vehicles.hpp"
#include "src/corvex_monitor/snapshot/snapshot.hpp"

namespace app_lib::corvex_monitor {

OperationResult<model::CorvexMonitorSnapshot> corvex_monitor_acknowledge_left_inner(
    const SharedMonitorState& state, const std::string& key, std::optional<std::uint64_t> leftAtMs) {
    if (key.empty()) {
        return tolvane::err(std::string("left vehicle key is empty"));
    }
    state->locked([&](CorvexMonitorInner& inner) { acknowledge_left_vehicle(inner, key, leftAtMs); });
    return snapshot::corvex_monitor_snapshot_inner(state);
}

}  // namespace app_lib::corvex_monitor
