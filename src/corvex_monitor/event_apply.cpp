#include "src/corvex_monitor/event_apply.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include <fmt/format.h>

#include "src/corvex_monitor/left_vehicles.hpp"
#include "src/corvex_monitor/losses.hpp"

namespace app_lib::corvex_monitor {

namespace {

namespace ev = corvex::events;
using corvex::types::AuthorityStateName;

// Fixed decimals, NaN written as "NaN" like the rest of the system's texts.
std::string fixed(float value, int decimals) {
    if (std::isnan(value)) {
        return "NaN";
    }
    return fmt::format("{:.{}f}", value, decimals);
}

// The peer the monitor is connected to, or while connecting the endpoint it
// connects to (a link-up event can be drained before the peer is recorded).
std::string own_peer_id(const CorvexMonitorInner& inner) {
    if (inner.peer) {
        return inner.peer->peer_id;
    }
    return fmt::format("{}:{}", inner.config.remoteIp, inner.config.remoteTcpPort);
}

// Remembers the link event of a peer this side connected to, making room by
// forgetting the peer heard of longest ago. Returns false for the link-down
// of a connection this station closed, which is not remembered: a later
// connection to the peer is not down by it.
bool remember_link(CorvexMonitorInner& inner, const ev::Link& e) {
    if (e.inbound) {
        return true;
    }
    auto& memory = inner.linkMemory;
    if (const auto seen = memory.find(e.peer_id); seen != memory.end() && seen->second.closedHere && !e.up) {
        seen->second.closedHere = false;
        return false;
    }
    memory.insert_or_assign(e.peer_id, LinkSeen{e.up, ++inner.linkEventsSeen});
    if (memory.size() > link_memory_capacity) {
        memory.erase(std::min_element(memory.begin(), memory.end(), [](const auto& a, const auto& b) {
            return a.second.order < b.second.order;
        }));
    }
    return true;
}

void apply(CorvexMonitorInner& inner, const ev::Link& e) {
    const bool current = remember_link(inner, e);
    if (e.peer_id != own_peer_id(inner)) {
        return;
    }
    if (!current) {
        // The end of the connection a switch closed; the vehicle is linked
        // again over another one.
        push_event(inner, "link", fmt::format("DOWN peer={}", e.peer_id));
        return;
    }
    const bool lost = !e.up && inner.linkState == "UP";
    inner.linkState = e.up ? "UP" : "DOWN";
    push_event(inner, "link", fmt::format("{} peer={}", inner.linkState, e.peer_id));
    if (lost) {
        record_link_loss(inner, e.peer_id);
    }
}

void apply(CorvexMonitorInner& inner, const ev::Error& e) {
    inner.lastError = e.message;
    push_event(inner, "error", fmt::format("code={} {}", e.code, e.message));
}

void apply(CorvexMonitorInner& inner, const ev::CommandResult& e) {
    if (!inner.sessionId || *inner.sessionId != e.session_id) {
        return;
    }
    const std::string* recorded = recorded_command_kind(inner, e.correlation_id);
    const std::string kind = recorded ? *recorded : "unknown";
    const std::string phase = command_phase_name(e.phase);
    model::CorvexMonitorEventEntry entry;
    entry.eventType = "commandResult";
    entry.summary = fmt::format("session={} message={} correlation={} kind={} phase={} result={} progress={}% detail={}",
                                e.session_id, e.message_id, e.correlation_id, kind, phase, e.code, e.progress, e.detail);
    entry.correlationId = e.correlation_id;
    entry.commandPhase = phase;
    entry.resultCode = e.code;
    entry.detail = e.detail;
    push_event_entry(inner, std::move(entry));
    if (kind == "land") {
        push_event(inner, "landingProgress",
                   fmt::format("session={} correlation={} progress={}%", e.session_id, e.correlation_id, e.progress));
    }
}

// State is taken only from the recorded session's vehicle: a replaced session
// may still carry the state of a vehicle with the same agent id.
bool own_state(const CorvexMonitorInner& inner, std::uint64_t sessionId, std::uint32_t agentId) {
    return inner.sessionId == sessionId && agentId == inner.vehicleAgentId();
}

// The vehicle sends its state on a session given up on over the recorded
// session's connection: it took that session, and a vehicle ends a
// station's earlier (lower-numbered) sessions on a connection unless they
// hold control, and sends its state to the one in control. Unless the
// vehicle keeps confirming control of the recorded session, that session is
// ended there: it is shown so and forgotten, and the next connect records
// its session at once.
void end_session_taken_over(CorvexMonitorInner& inner, std::uint64_t sessionId, std::uint32_t agentId) {
    const auto& givenUp = inner.givenUpSessions;
    if (!inner.sessionId || sessionId <= *inner.sessionId || inner.authorityState == "CONTROLLER" ||
        agentId != inner.vehicleAgentId() || std::find(givenUp.begin(), givenUp.end(), sessionId) == givenUp.end()) {
        return;
    }
    inner.sessionState = "CLOSED";
    inner.authorityState = "WAIT";
    record_session_loss(inner, inner.sessionState, false);
    inner.sessionId.reset();
    inner.givenUpSessions.clear();
}

void apply(CorvexMonitorInner& inner, const ev::VehicleCoreState& e) {
    end_session_taken_over(inner, e.session_id, e.agent_id);
    if (!own_state(inner, e.session_id, e.agent_id)) {
        return;
    }
    model::CorvexVehicleTelemetry t;
    t.sourceId = e.agent_id;
    t.connected = true;
    t.armed = e.armed;
    t.flightMode = fmt::format("NAV-{}", e.nav_mode);
    t.xM = e.position_x;
    t.yM = e.position_y;
    t.zM = e.position_z;
    t.vxMps = e.velocity_x;
    t.vyMps = e.velocity_y;
    t.vzMps = e.velocity_z;
    t.targetXM = e.position_x;
    t.targetYM = e.position_y;
    t.targetZM = e.position_z;
    t.batteryPercent = e.battery_percent;
    t.receivedAtMs = inner.now_ms();
    take_vehicle_report(inner, std::move(t));
    push_event(inner, "vehicleCoreState",
               fmt::format("session={} source={} armed={} pos=({},{},{}) battery={}%", e.session_id, e.agent_id,
                           e.armed, fixed(e.position_x, 2), fixed(e.position_y, 2), fixed(e.position_z, 2),
                           fixed(e.battery_percent, 1)));
}

void apply(CorvexMonitorInner& inner, const ev::Px4State& e) {
    end_session_taken_over(inner, e.session_id, e.agent_id);
    if (!own_state(inner, e.session_id, e.agent_id)) {
        return;
    }
    const float percent = e.battery_remaining * 100.0f;
    model::CorvexVehicleTelemetry t;
    t.sourceId = e.agent_id;
    t.connected = e.connected;
    t.armed = e.armed;
    t.flightMode = e.flight_mode;
    t.systemStatus = e.system_status;
    t.landedState = e.landed_state;
    t.xM = e.position_x;
    t.yM = e.position_y;
    t.zM = e.position_z;
    t.vxMps = e.velocity_x;
    t.vyMps = e.velocity_y;
    t.vzMps = e.velocity_z;
    t.yawRad = e.yaw;
    t.targetXM = e.target_x;
    t.targetYM = e.target_y;
    t.targetZM = e.target_z;
    t.targetYawRad = e.target_yaw;
    t.targetValid = e.target_valid;
    t.batteryPercent = percent;
    t.batteryVoltageV = e.battery_voltage;
    t.batteryCurrentA = e.battery_current;
    t.receivedAtMs = inner.now_ms();
    take_vehicle_report(inner, std::move(t));
    push_event(inner, "px4State",
               fmt::format("session={} source={} armed={} mode={} landed={} pos=({},{},{}) battery={}%", e.session_id,
                           e.agent_id, e.armed, e.flight_mode, e.landed_state, fixed(e.position_x, 2),
                           fixed(e.position_y, 2), fixed(e.position_z, 2), fixed(percent, 1)));
}

std::string_view authority_word(const corvex::types::AuthorityState& state) {
    switch (state.name) {
        case AuthorityStateName::Observer:
            return "WAIT";
        case AuthorityStateName::PendingGrant:
            return "REQUESTING";
        case AuthorityStateName::Controller:
            return "CONTROLLER";
        case AuthorityStateName::Preempting:
            return "PREEMPTING";
        case AuthorityStateName::Revoked:
            return "REVOKED";
        case AuthorityStateName::Released:
            return "RELEASED";
        case AuthorityStateName::Rejected:
            return "REJECTED";
        case AuthorityStateName::Other:
            break;
    }
    return "UNKNOWN";
}

void apply(CorvexMonitorInner& inner, const ev::AuthorityStatus& e) {
    if (!inner.sessionId || *inner.sessionId != e.session_id) {
        const std::string active = inner.sessionId ? fmt::format("Some({})", *inner.sessionId) : "None";
        push_event(inner, "authorityStatusIgnored",
                   fmt::format("session={} active_session={} state={} detail={}", e.session_id, active,
                               corvex::types::debug_text(e.state), e.detail));
        return;
    }
    const bool wasController = inner.authorityState == "CONTROLLER";
    inner.authorityState = authority_word(e.state);
    inner.authorityRequestedAtMs.reset();
    if (e.state == AuthorityStateName::Controller) {
        inner.lastAuthorityRenewMs = inner.now_ms();
        inner.lastAuthorityRenewAt = std::chrono::steady_clock::now();
        inner.authorityConfirmedAt = inner.lastAuthorityRenewAt;
        inner.lastError.reset();
        inner.lastNote = "已取得控制权";
        if (!wasController) {
            push_log(inner, "info", "authority", "已取得控制权");
        }
    } else if (e.state == AuthorityStateName::Revoked || e.state == AuthorityStateName::Rejected) {
        std::string text = fmt::format("control authority {}: {} (reason={})", inner.authorityState, e.detail, e.code);
        inner.lastError = text;
        inner.authorityRefusal = text;
        inner.lastNote = "未取得控制权";
        push_log(inner, "warn", "authority", std::move(text));
    }
    push_event(inner, "authorityStatus",
               fmt::format("session={} state={} ttl_ms={} reason={} detail={}", e.session_id, inner.authorityState,
                           e.lease_ms, e.code, e.detail));
}

void apply(CorvexMonitorInner& inner, const ev::FeatureListEvent& e) {
    if (inner.sessionId != e.session_id) {
        return;
    }
    inner.featureNames = e.feature_names;
    inner.featureStatus = e.success ? fmt::format("FeatureList 已更新，共 {} 个", e.feature_names.size())
                                    : fmt::format("FeatureList 失败: {}", e.message);
    push_event(inner, "featureList",
               fmt::format("success={} correlation={} count={} {}", e.success, e.correlation_id,
                           e.feature_names.size(), e.message));
}

// Keeps a detail of a feature the vehicle listed or described with success;
// a full table makes room by dropping the detail updated longest ago.
void keep_detail(CorvexMonitorInner& inner, const ev::FeatureGetEvent& e, model::CorvexFeatureDetail detail) {
    auto& details = inner.featureDetails;
    const auto& names = inner.featureNames;
    const bool listed = std::find(names.begin(), names.end(), detail.name) != names.end();
    if (!e.success && !listed) {
        return;
    }
    if (!details.contains(detail.name) && details.size() >= feature_detail_capacity) {
        details.erase(std::min_element(details.begin(), details.end(), [](const auto& a, const auto& b) {
            return a.second.updatedAtMs < b.second.updatedAtMs;
        }));
    }
    details.insert_or_assign(detail.name, std::move(detail));
}

void apply(CorvexMonitorInner& inner, const ev::FeatureGetEvent& e) {
    if (inner.sessionId != e.session_id) {
        return;
    }
    const std::string key = e.feature_name.empty() ? fmt::format("feature-{}", e.correlation_id) : e.feature_name;
    model::CorvexFeatureDetail detail;
    detail.name = key;
    detail.group = e.group;
    detail.running = e.running;
    detail.description = e.description;
    detail.autoStart = e.auto_start;
    detail.dependsOn = e.depends_on;
    detail.startPreviewUnits = e.start_preview_units;
    detail.startPreviewCommands = e.start_preview_commands;
    detail.lastMessage = e.message;
    detail.updatedAtMs = inner.now_ms();
    keep_detail(inner, e, std::move(detail));
    inner.featureStatus =
        e.success ? fmt::format("FeatureGet 已更新: {}", key) : fmt::format("FeatureGet 失败: {}", e.message);
    push_event(inner, "featureGet",
               fmt::format("success={} correlation={} feature={} running={}", e.success, e.correlation_id, key,
                           e.running));
}

}  // namespace

void apply_event(CorvexMonitorInner& inner, const corvex::events::Event& event) {
    std::visit([&](const auto& e) { apply(inner, e); }, event);
}

}  // namespace app_lib::corvex_monitor
