#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "src/corvex_monitor/model/command.hpp"
#include "src/corvex_monitor/model/records.hpp"

namespace app_lib::corvex_monitor::model {

namespace {

using nlohmann::ordered_json;

// The shortest decimal that reads back as the same f32 (0.1f as 0.1, not
// 0.10000000149011612); NaN and infinities as null.
ordered_json f32(float value) {
    if (!std::isfinite(value)) {
        return nullptr;
    }
    const std::string text = fmt::format("{}", value);
    double widened = 0;
    std::from_chars(text.data(), text.data() + text.size(), widened);
    return widened;
}

ordered_json optional_f32(const std::optional<float>& value) {
    return value ? f32(*value) : ordered_json(nullptr);
}

}  // namespace

void to_json(ordered_json& j, const CorvexMonitorConfig& c) {
    j = ordered_json{
        {"remoteIp", c.remoteIp},
        {"remoteTcpPort", c.remoteTcpPort},
        {"udpBindPort", c.udpBindPort},
        {"udpTargetPort", c.udpTargetPort},
        {"tcpListenPort", c.tcpListenPort},
        {"agentId", c.agentId},
        {"nodeName", c.nodeName},
        // The secret stays in memory; what is written means "the configured one".
        {"sharedSecret", ""},
    };
}

void to_json(ordered_json& j, const CorvexMonitorCommandAck& a) {
    j = ordered_json{{"sessionId", a.sessionId}, {"messageId", a.messageId}, {"correlationId", a.correlationId}};
}

void to_json(ordered_json& j, const CorvexDiscoveryDevice& d) {
    j = ordered_json{
        {"id", d.id},
        {"endpointId", d.endpointId},
        {"displayName", d.displayName},
        {"agentType", d.agentType},
        {"agentId", d.agentId},
        {"role", d.role},
        {"sourceIp", d.sourceIp},
        {"sourcePort", d.sourcePort},
        {"tcpListenPort", d.tcpListenPort},
        {"udpBindPort", d.udpBindPort},
        {"nodeName", d.nodeName},
        {"protocolVersion", d.protocolVersion},
        {"capabilities", d.capabilities},
        {"lastSeenMs", d.lastSeenMs},
        {"startedAtMs", d.startedAtMs},
        {"sequence", d.sequence},
        {"discoveryPeriodMs", d.discoveryPeriodMs},
        {"stale", d.stale},
        {"selected", d.selected},
    };
}

void to_json(ordered_json& j, const CorvexVehicleTelemetry& t) {
    j = ordered_json{
        {"sourceId", t.sourceId},
        {"connected", t.connected},
        {"armed", t.armed},
        {"flightMode", t.flightMode},
        {"systemStatus", t.systemStatus},
        {"landedState", t.landedState},
        {"xM", f32(t.xM)},
        {"yM", f32(t.yM)},
        {"zM", f32(t.zM)},
        {"vxMps", f32(t.vxMps)},
        {"vyMps", f32(t.vyMps)},
        {"vzMps", f32(t.vzMps)},
        {"yawRad", f32(t.yawRad)},
        {"targetXM", f32(t.targetXM)},
        {"targetYM", f32(t.targetYM)},
        {"targetZM", f32(t.targetZM)},
        {"targetYawRad", f32(t.targetYawRad)},
        {"targetValid", t.targetValid},
        {"batteryPercent", f32(t.batteryPercent)},
        {"batteryVoltageV", optional_f32(t.batteryVoltageV)},
        {"batteryCurrentA", optional_f32(t.batteryCurrentA)},
        {"receivedAtMs", t.receivedAtMs},
    };
}

void to_json(ordered_json& j, const CorvexFeatureDetail& d) {
    j = ordered_json{
        {"name", d.name},
        {"group", d.group},
        {"running", d.running},
        {"description", d.description},
        {"autoStart", d.autoStart},
        {"dependsOn", d.dependsOn},
        {"startPreviewUnits", d.startPreviewUnits},
        {"startPreviewCommands", d.startPreviewCommands},
        {"lastMessage", d.lastMessage},
        {"updatedAtMs", d.updatedAtMs},
    };
}

void to_json(ordered_json& j, const CorvexMonitorLogEntry& e) {
    j = ordered_json{
        {"id", e.id}, {"level", e.level}, {"source", e.source}, {"message", e.message}, {"timestampMs", e.timestampMs},
    };
}

void to_json(ordered_json& j, const CorvexMonitorEventEntry& e) {
    j = ordered_json{{"id", e.id}, {"eventType", e.eventType}, {"summary", e.summary}, {"timestampMs", e.timestampMs}};
    if (e.correlationId) {
        j["correlationId"] = *e.correlationId;
    }
    if (e.commandPhase) {
        j["commandPhase"] = *e.commandPhase;
    }
    if (e.resultCode) {
        j["resultCode"] = *e.resultCode;
    }
    if (e.detail) {
        j["detail"] = *e.detail;
    }
}

void to_json(ordered_json& j, const CorvexMonitorSnapshot& s) {
    j = ordered_json{
        {"config", s.config},
        {"runtimeStarted", s.runtimeStarted},
        {"peerReady", s.peerReady},
        {"canSendCommands", s.canSendCommands},
        {"runtimeStatus", s.runtimeStatus},
        {"sessionState", s.sessionState},
        {"authorityState", s.authorityState},
        {"linkState", s.linkState},
        {"remoteEndpoint", s.remoteEndpoint},
        {"listenEndpoint", s.listenEndpoint},
        {"udpBindEndpoint", s.udpBindEndpoint},
        {"udpTargetEndpoint", s.udpTargetEndpoint},
        {"peerId", s.peerId},
        {"sessionId", s.sessionId},
        {"lastError", s.lastError ? ordered_json(*s.lastError) : ordered_json(nullptr)},
        {"lastNote", s.lastNote},
        {"discoveredDevices", s.discoveredDevices},
        {"vehicleTelemetry", s.vehicleTelemetry ? ordered_json(*s.vehicleTelemetry) : ordered_json(nullptr)},
        {"telemetryFresh", s.telemetryFresh},
        {"telemetryAgeMs", s.telemetryAgeMs ? ordered_json(*s.telemetryAgeMs) : ordered_json(nullptr)},
        {"takeoffConfirmed", s.takeoffConfirmed},
        {"featureNames", s.featureNames},
        {"featureDetails", s.featureDetails},
        {"featureStatus", s.featureStatus},
        {"logs", s.logs},
        {"events", s.events},
    };
}

}  // namespace app_lib::corvex_monitor::model
