/*
 * Looks up a discovered device by its exact key under the lock, copies the device's source
 * address, TCP port and agent id into the configuration, and logs the choice. The snapshot is
 * returned only after the lock callback has finished.
 */
#include "src/corvex_monitor/operations/device_selection.hpp"

#include <fmt/format.h>

#include "src/corvex_monitor/discovery/discovery_listener.hpp"
#include "src/corvex_monitor/snapshot/snapshot.hpp"

namespace app_lib::corvex_monitor {

OperationResult<model::CorvexMonitorSnapshot> corvex_monitor_select_discovered_device_inner(
    const SharedMonitorState& state, const std::string& deviceId) {
    const bool found = state->locked([&](CorvexMonitorInner& inner) {
        const auto it = inner.discoveredDevices.find(deviceId);
        if (it == inner.discoveredDevices.end()) {
            return false;
        }
        // A copy of the device, so the fields used below stay valid while
        // forget_other_vehicle_state and the staleness refresh run.
        const model::CorvexDiscoveryDevice device = it->second;
        inner.selectedDiscoveryKey = device.id;
        inner.config.remoteIp = device.sourceIp;
        inner.config.remoteTcpPort = device.tcpListenPort;
        inner.config.agentId = device.agentId;
        // A recorded session keeps its own word: the selection only says
        // what the next connect dials.
        if (!inner.sessionId) {
            inner.sessionState = "DISCOVERY_SELECTED";
        }
        forget_other_vehicle_state(inner);
        inner.lastNote = fmt::format("已选择发现设备 {}", device.displayName);
        discovery::refresh_discovery_staleness(inner);
        push_log(inner, "info", "discovery",
                 fmt::format("已选择发现设备 {} {}:{}", device.displayName, device.sourceIp, device.tcpListenPort));
        return true;
    });
    // An unknown key touches nothing, because the lambda returns before its first write.
    if (!found) {
        return tolvane::err(std::string("discovered device not found"));
    }
    return snapshot::corvex_monitor_snapshot_inner(state);
}

}  // namespace app_lib::corvex_monitor
