/*
 * Turns the monitor's locked inner state into the snapshot that callers read.
 * corvex_monitor_snapshot_inner takes the lock and runs prepare_snapshot, which applies waiting
 * runtime events and refreshes discovery staleness. It then runs build_snapshot, which copies
 * fields and derives the rest. Derived values include the readiness flags, the endpoint texts, the
 * order of devices, and telemetry freshness measured against the inner clock at the moment of
 * asking. prepare_snapshot also reports whether that preparation changed anything a snapshot
 * shows, comparing counters and device flags from before and after.
 */
#include "src/corvex_monitor/snapshot/snapshot.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "src/corvex_monitor/discovery/discovery_listener.hpp"
#include "src/corvex_monitor/event_draining.hpp"

namespace app_lib::corvex_monitor::snapshot {

namespace {

std::string endpoint(std::string_view host, std::uint16_t port) {
    return host.empty() || port == 0 ? "-" : fmt::format("{}:{}", host, port);
}

// What a snapshot shows that refreshing device staleness can change.
std::vector<bool> device_flags(const CorvexMonitorInner& inner) {
    std::vector<bool> flags;
    // Two flags per device in map key order. An equal vector before and after means no stale or
    // selected flag changed, and a device added or removed changes the length.
    flags.reserve(2 * inner.discoveredDevices.size());
    for (const auto& [key, device] : inner.discoveredDevices) {
        flags.push_back(device.stale);
        flags.push_back(device.selected);
    }
    return flags;
}

}  // namespace

TelemetryAge telemetry_age(const std::optional<model::CorvexVehicleTelemetry>& telemetry,
                           std::optional<std::uint64_t> now) {
    // Without telemetry everything is false and ageMs stays empty.
    if (!telemetry) return {};
    // Age is 0 when the clock gives nothing or reads earlier than the receipt. Otherwise it is the
    // difference: received at 97,500 and asked at 100,000 gives 2500, which is still fresh; 97,499
    // gives 2501, which is not.
    const std::uint64_t age = now && *now > telemetry->receivedAtMs ? *now - telemetry->receivedAtMs : 0;
    const bool fresh = age <= telemetry_fresh_ms;
    // Old telemetry confirms nothing about the vehicle now.
    return {fresh, age, fresh && telemetry->armed && telemetry->zM > 0.25f};
}

model::CorvexMonitorSnapshot build_snapshot(const CorvexMonitorInner& inner) {
    model::CorvexMonitorSnapshot s;
    const auto& c = inner.config;
    s.config = c;
    s.runtimeStarted = inner.runtime != nullptr;
    // Ready only with a peer, a session id, session ACTIVE and link UP together. Commands
    // additionally need authority CONTROLLER.
    s.peerReady = inner.peer && inner.sessionId && inner.sessionState == "ACTIVE" && inner.linkState == "UP";
    s.canSendCommands = s.peerReady && inner.authorityState == "CONTROLLER";
    s.runtimeStatus = inner.runtimeStatus;
    s.sessionState = inner.sessionState;
    s.authorityState = inner.authorityState;
    s.linkState = inner.linkState;
    // The session's vehicle while one is recorded; a selection made since
    // shows in the configuration only.
    const auto& remote = inner.sessionVehicle ? inner.sessionVehicle->remoteIp : c.remoteIp;
    s.remoteEndpoint = endpoint(remote, inner.sessionVehicle ? inner.sessionVehicle->remoteTcpPort : c.remoteTcpPort);
    // The bind host is fixed, so only a configured port of 0 turns these into "-".
    s.listenEndpoint = endpoint("0.0.0.0", c.tcpListenPort);
    s.udpBindEndpoint = endpoint("0.0.0.0", c.udpBindPort);
    s.udpTargetEndpoint = endpoint(remote, c.udpTargetPort);
    s.peerId = inner.peer ? inner.peer->peer_id : "";
    s.sessionId = inner.sessionId.value_or(0);
    s.runtimeId = inner.runtimeId;
    s.sessionVehicle = inner.sessionVehicle;
    s.vehiclesLeft.assign(inner.vehiclesLeft.begin(), inner.vehiclesLeft.end());
    s.leftRecordNotKept = inner.leftRecordNotKept;
    s.leftRecordSetAside = inner.leftRecordSetAside;
    s.lastError = inner.lastError;
    s.lastNote = inner.lastNote;

    s.discoveredDevices.reserve(inner.discoveredDevices.size());
    for (const auto& [key, device] : inner.discoveredDevices) {
        s.discoveredDevices.push_back(device);
    }
    // Fresh devices come before stale ones, then the newest lastSeenMs, then displayName.
    // stable_sort keeps map key order for devices equal in all three.
    std::stable_sort(s.discoveredDevices.begin(), s.discoveredDevices.end(), [](const auto& a, const auto& b) {
        if (a.stale != b.stale) {
            return !a.stale;
        }
        if (a.lastSeenMs != b.lastSeenMs) {
            return a.lastSeenMs > b.lastSeenMs;
        }
        return a.displayName < b.displayName;
    });

    s.vehicleTelemetry = inner.vehicleTelemetry;
    // Without telemetry the freshness fields keep their defaults; with it, they are computed
    // against the clock read now.
    if (inner.vehicleTelemetry) {
        const TelemetryAge age = telemetry_age(inner.vehicleTelemetry, inner.clock());
        s.telemetryFresh = age.fresh;
        s.telemetryAgeMs = age.ageMs;
        s.takeoffConfirmed = age.takeoffConfirmed;
    }

    s.featureNames = inner.featureNames;
    // Copied in map order, that is sorted by feature name.
    for (const auto& [key, detail] : inner.featureDetails) {
        s.featureDetails.push_back(detail);
    }
    s.featureStatus = inner.featureStatus;
    s.logs.assign(inner.logs.begin(), inner.logs.end());
    s.events.assign(inner.events.begin(), inner.events.end());
    s.commandsSent.assign(inner.commandsSent.begin(), inner.commandsSent.end());
    s.nowMs = inner.now_ms();
    return s;
}

bool prepare_snapshot(CorvexMonitorInner& inner) {
    // Every event applied adds an entry to the event ring or the log.
    const std::uint64_t next_event = inner.nextEventId;
    const std::uint64_t next_log = inner.nextLogId;
    const std::vector<bool> flags = device_flags(inner);
    drain_events(inner);
    discovery::refresh_discovery_staleness(inner);
    // True when an event or log entry was added, or any device's stale or selected flag moved.
    return inner.nextEventId != next_event || inner.nextLogId != next_log || device_flags(inner) != flags;
}

model::CorvexMonitorSnapshot corvex_monitor_snapshot_inner(const SharedMonitorState& state) {
    return state->locked([](CorvexMonitorInner& inner) {
        // Its changed-or-not answer is not needed here; a snapshot is built either way.
        prepare_snapshot(inner);
        return build_snapshot(inner);
    });
}

}  // namespace app_lib::corvex_monitor::snapshot
