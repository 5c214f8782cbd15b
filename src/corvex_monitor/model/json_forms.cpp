/*
 * Writes the model records as JSON objects through the shared Writer, one key per member in a
 * fixed order. Floats go through write_f32 so they come out as the shortest decimal of their f32
 * value, and nested records and lists are handed to w.field. Absent optional floats are written as
 * null, while absent optional members of event entries and sent commands leave their key out. The
 * snapshot writer reserves an estimated size before writing anything.
 */
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "src/corvex_monitor/model/command.hpp"
#include "src/corvex_monitor/model/records.hpp"

namespace app_lib::corvex_monitor::model {

namespace {

using tolvane::json::Writer;

// The shortest decimal that reads back as the same f32 (0.1f as 0.1, not
// 0.10000000149011612); NaN and infinities as null.
void write_f32(Writer& w, float value) {
    // JSON has no number for NaN or infinity, so they become null rather than invalid text.
    if (!std::isfinite(value)) {
        w.value(nullptr);
        return;
    }
    // fmt formats a float with the fewest digits that read back to it, so 0.1f gives "0.1".
    const std::string text = fmt::format("{}", value);
    double widened = 0;
    // Reading the digits back as a double, rather than casting, drops the float's binary tail. The
    // writer then prints that double's own shortest form, which is the same digits.
    std::from_chars(text.data(), text.data() + text.size(), widened);
    w.value(widened);
}

// The key is written first, so a non-finite value still keeps its key, with null.
void f32_field(Writer& w, std::string_view name, float value) {
    w.key(name);
    write_f32(w, value);
}

// Unlike event entries, an absent value here keeps its key with null.
void f32_field(Writer& w, std::string_view name, const std::optional<float>& value) {
    w.key(name);
    if (value) {
        write_f32(w, *value);
    } else {
        w.value(nullptr);
    }
}

// About the length of the two rings' JSON, the bulk of a snapshot.
std::size_t rings_text_size(const CorvexMonitorSnapshot& s) {
    // A sizing estimate only: each log entry counts 80 bytes for its keys, id and timestamp plus
    // its strings, and each event counts 140 plus its strings. For example, a log of level "warn",
    // source "connection" and a 30-byte message counts 80 + 4 + 10 + 30 = 124. Escaped characters
    // can make the real text longer.
    std::size_t n = 0;
    for (const auto& e : s.logs) n += 80 + e.level.size() + e.source.size() + e.message.size();
    for (const auto& e : s.events) {
        n += 140 + e.eventType.size() + e.summary.size() + (e.commandPhase ? e.commandPhase->size() : 0) +
             (e.detail ? e.detail->size() : 0);
    }
    return n;
}

}  // namespace

void write_json(Writer& w, const CorvexMonitorConfig& c) {
    w.begin_object();
    w.field("remoteIp", c.remoteIp);
    w.field("remoteTcpPort", c.remoteTcpPort);
    w.field("udpBindPort", c.udpBindPort);
    w.field("udpTargetPort", c.udpTargetPort);
    w.field("tcpListenPort", c.tcpListenPort);
    w.field("agentId", c.agentId);
    w.field("nodeName", c.nodeName);
    // The secret stays in memory; what is written means "the configured one".
    w.field("sharedSecret", "");
    w.end_object();
}

void write_json(Writer& w, const CorvexMonitorCommandAck& a) {
    w.begin_object();
    w.field("sessionId", a.sessionId);
    w.field("messageId", a.messageId);
    w.field("correlationId", a.correlationId);
    w.field("runtimeId", a.runtimeId);
    // True marks a Land or Return answered by one already on its way, whose correlationId is
    // given.
    w.field("alreadyOnItsWay", a.alreadyOnItsWay);
    w.end_object();
}

void write_json(Writer& w, const CorvexDiscoveryDevice& d) {
    w.begin_object();
    w.field("id", d.id);
    w.field("endpointId", d.endpointId);
    w.field("displayName", d.displayName);
    w.field("agentType", d.agentType);
    w.field("agentId", d.agentId);
    w.field("role", d.role);
    w.field("sourceIp", d.sourceIp);
    w.field("sourcePort", d.sourcePort);
    w.field("tcpListenPort", d.tcpListenPort);
    w.field("udpBindPort", d.udpBindPort);
    w.field("nodeName", d.nodeName);
    w.field("protocolVersion", d.protocolVersion);
    w.field("capabilities", d.capabilities);
    w.field("lastSeenMs", d.lastSeenMs);
    w.field("startedAtMs", d.startedAtMs);
    w.field("sequence", d.sequence);
    w.field("discoveryPeriodMs", d.discoveryPeriodMs);
    w.field("stale", d.stale);
    w.field("selected", d.selected);
    w.end_object();
}

void write_json(Writer& w, const CorvexVehicleTelemetry& t) {
    w.begin_object();
    w.field("sourceId", t.sourceId);
    w.field("connected", t.connected);
    w.field("armed", t.armed);
    w.field("flightMode", t.flightMode);
    w.field("systemStatus", t.systemStatus);
    w.field("landedState", t.landedState);
    f32_field(w, "xM", t.xM);
    f32_field(w, "yM", t.yM);
    f32_field(w, "zM", t.zM);
    f32_field(w, "vxMps", t.vxMps);
    f32_field(w, "vyMps", t.vyMps);
    f32_field(w, "vzMps", t.vzMps);
    f32_field(w, "yawRad", t.yawRad);
    f32_field(w, "targetXM", t.targetXM);
    f32_field(w, "targetYM", t.targetYM);
    f32_field(w, "targetZM", t.targetZM);
    f32_field(w, "targetYawRad", t.targetYawRad);
    w.field("targetValid", t.targetValid);
    f32_field(w, "batteryPercent", t.batteryPercent);
    f32_field(w, "batteryVoltageV", t.batteryVoltageV);
    f32_field(w, "batteryCurrentA", t.batteryCurrentA);
    w.field("receivedAtMs", t.receivedAtMs);
    w.end_object();
}

void write_json(Writer& w, const CorvexSessionVehicle& v) {
    w.begin_object();
    w.field("remoteIp", v.remoteIp);
    w.field("remoteTcpPort", v.remoteTcpPort);
    w.field("agentId", v.agentId);
    w.end_object();
}

void write_json(Writer& w, const CorvexLeftVehicle& v) {
    w.begin_object();
    w.field("key", v.key);
    w.field("remoteIp", v.remoteIp);
    w.field("remoteTcpPort", v.remoteTcpPort);
    w.field("agentId", v.agentId);
    w.field("cause", v.cause);
    w.field("inAir", v.inAir);
    w.field("armed", v.armed);
    w.field("leftAtMs", v.leftAtMs);
    w.field("lastState", v.lastState);
    w.end_object();
}

void write_json(Writer& w, const CorvexFeatureDetail& d) {
    w.begin_object();
    w.field("name", d.name);
    w.field("group", d.group);
    w.field("running", d.running);
    w.field("description", d.description);
    w.field("autoStart", d.autoStart);
    w.field("dependsOn", d.dependsOn);
    w.field("startPreviewUnits", d.startPreviewUnits);
    w.field("startPreviewCommands", d.startPreviewCommands);
    w.field("lastMessage", d.lastMessage);
    w.field("updatedAtMs", d.updatedAtMs);
    w.end_object();
}

void write_json(Writer& w, const CorvexMonitorLogEntry& e) {
    w.begin_object();
    w.field("id", e.id);
    w.field("level", e.level);
    w.field("source", e.source);
    w.field("message", e.message);
    w.field("timestampMs", e.timestampMs);
    w.end_object();
}

void write_json(Writer& w, const CorvexMonitorEventEntry& e) {
    w.begin_object();
    w.field("id", e.id);
    w.field("eventType", e.eventType);
    w.field("summary", e.summary);
    w.field("timestampMs", e.timestampMs);
    // Absent optional values leave their key out.
    if (e.correlationId) w.field("correlationId", *e.correlationId);
    if (e.commandPhase) w.field("commandPhase", *e.commandPhase);
    if (e.resultCode) w.field("resultCode", *e.resultCode);
    if (e.detail) w.field("detail", *e.detail);
    w.end_object();
}

void write_json(Writer& w, const CorvexCommandSent& c) {
    w.begin_object();
    w.field("sessionId", c.sessionId);
    w.field("correlationId", c.correlationId);
    w.field("kind", c.kind);
    w.field("sentAtMs", c.sentAtMs);
    // Each of page and seq is written only when set, and a command sent without them has neither
    // key.
    if (c.page) w.field("page", *c.page);
    if (c.seq) w.field("seq", *c.seq);
    w.end_object();
}

void write_json(Writer& w, const CorvexMonitorSnapshot& s) {
    // Reserves 4096 bytes for the fixed fields, plus about 700 per left vehicle, 160 per sent
    // command and the rings' estimate. For example, 2 left vehicles, 3 commands and 1000 ring
    // bytes reserve 4096 + 1400 + 480 + 1000 = 6976.
    w.reserve(4096 + 700 * s.vehiclesLeft.size() + 160 * s.commandsSent.size() + rings_text_size(s));
    w.begin_object();
    w.field("config", s.config);
    w.field("runtimeStarted", s.runtimeStarted);
    w.field("peerReady", s.peerReady);
    w.field("canSendCommands", s.canSendCommands);
    w.field("runtimeStatus", s.runtimeStatus);
    w.field("sessionState", s.sessionState);
    w.field("authorityState", s.authorityState);
    w.field("linkState", s.linkState);
    w.field("remoteEndpoint", s.remoteEndpoint);
    w.field("listenEndpoint", s.listenEndpoint);
    w.field("udpBindEndpoint", s.udpBindEndpoint);
    w.field("udpTargetEndpoint", s.udpTargetEndpoint);
    w.field("peerId", s.peerId);
    w.field("sessionId", s.sessionId);
    w.field("runtimeId", s.runtimeId);
    w.field("sessionVehicle", s.sessionVehicle);
    w.field("vehiclesLeft", s.vehiclesLeft);
    w.field("leftRecordNotKept", s.leftRecordNotKept);
    w.field("leftRecordSetAside", s.leftRecordSetAside);
    w.field("lastError", s.lastError);
    w.field("lastNote", s.lastNote);
    w.field("discoveredDevices", s.discoveredDevices);
    w.field("vehicleTelemetry", s.vehicleTelemetry);
    w.field("telemetryFresh", s.telemetryFresh);
    w.field("telemetryAgeMs", s.telemetryAgeMs);
    w.field("takeoffConfirmed", s.takeoffConfirmed);
    w.field("featureNames", s.featureNames);
    w.field("featureDetails", s.featureDetails);
    w.field("featureStatus", s.featureStatus);
    w.field("logs", s.logs);
    w.field("events", s.events);
    w.field("commandsSent", s.commandsSent);
    w.field("nowMs", s.nowMs);
    w.end_object();
}

}  // namespace app_lib::corvex_monitor::model
