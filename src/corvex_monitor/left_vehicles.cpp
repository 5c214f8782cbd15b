#include "src/corvex_monitor/left_vehicles.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "src/corvex_monitor/left_record/left_record_writer.hpp"

namespace app_lib::corvex_monitor {

namespace {

using Entries = std::deque<model::CorvexLeftVehicle>;

Entries::iterator find_entry(Entries& entries, const std::string& key) {
    return std::find_if(entries.begin(), entries.end(), [&](const model::CorvexLeftVehicle& e) { return e.key == key; });
}

// Landed states 2 to 4 are off the ground (in the air, taking off, landing),
// 1 is on the ground; any other tells nothing.
std::optional<bool> in_air_word(std::uint8_t landedState) {
    if (landedState >= 2 && landedState <= 4) {
        return true;
    }
    if (landedState == 1) {
        return false;
    }
    return std::nullopt;
}

// A take-off was sent to the session's vehicle, and its reports have not had
// it armed or in the air since.
bool takeoff_held(const CorvexMonitorInner& inner) {
    const auto& hold = inner.takeoffHold;
    return hold && inner.sessionVehicle && hold->key == left_vehicle_key(*inner.sessionVehicle) &&
           inner.now_ms() < hold->untilMs;
}

// Whether the session's vehicle is to be kept when left: its last report had
// it armed or in the air, or a take-off went to it since.
bool may_fly(const CorvexMonitorInner& inner) {
    const auto& report = inner.vehicleTelemetry;
    return (report && (report->armed || inner.vehicleInAir)) || takeoff_held(inner);
}

// The session's vehicle's last report, or, before its first, a state that says
// nothing was heard (taken in at 0).
model::CorvexVehicleTelemetry last_report(const CorvexMonitorInner& inner) {
    if (inner.vehicleTelemetry) return *inner.vehicleTelemetry;
    model::CorvexVehicleTelemetry none;
    none.sourceId = inner.vehicleAgentId();
    return none;
}

// The session's vehicle as it would be left were the program to end now
// without stopping: while it is armed or in the air and not left already.
std::optional<model::CorvexLeftVehicle> live_entry(const CorvexMonitorInner& inner) {
    if (!inner.sessionVehicle || inner.sessionVehicleLeft || !may_fly(inner)) {
        return std::nullopt;
    }
    const SessionVehicle& vehicle = *inner.sessionVehicle;
    std::string key = left_vehicle_key(vehicle);
    if (std::any_of(inner.vehiclesLeft.begin(), inner.vehiclesLeft.end(),
                    [&](const model::CorvexLeftVehicle& e) { return e.key == key; })) {
        return std::nullopt;
    }
    const model::CorvexVehicleTelemetry report = last_report(inner);
    return model::CorvexLeftVehicle{std::move(key),
                                    vehicle.remoteIp,
                                    vehicle.remoteTcpPort,
                                    vehicle.agentId,
                                    std::string(leaving_cause_word(LeavingCause::Aborted)),
                                    inner.vehicleInAir,
                                    report.armed || takeoff_held(inner),
                                    inner.now_ms(),
                                    report};
}

std::optional<LeftRecordLive> live_word(const std::optional<model::CorvexLeftVehicle>& live) {
    if (!live) return std::nullopt;
    // The vehicle's own word, not a take-off's: its first report armed is kept at once.
    return LeftRecordLive{live->key, live->lastState.armed, live->inAir, live->leftAtMs};
}

// Whether the record on disk has the session's vehicle as `live` has it: both
// without it, or both with it equally armed and in the air, and its state
// there no older than the interval it follows at.
bool kept_as(const std::optional<LeftRecordLive>& kept, const std::optional<LeftRecordLive>& live) {
    if (!kept || !live) return !kept && !live;
    // A clock set back is no reason to keep an older state.
    return kept->key == live->key && kept->armed == live->armed && kept->inAir == live->inAir &&
           live->atMs >= kept->atMs && live->atMs - kept->atMs < left_record_follow_interval_ms;
}

// Hands the record to the writer of the state folder, if one keeps it, with
// the session's vehicle while it is armed or in the air: a program killed
// then still leaves it recorded, with its state of then.
void record_changed(CorvexMonitorInner& inner) {
    auto live = live_entry(inner);
    inner.leftRecordLive = live_word(live);
    if (!inner.leftRecordWriter) {
        return;
    }
    std::vector<model::CorvexLeftVehicle> entries(inner.vehiclesLeft.begin(), inner.vehiclesLeft.end());
    if (live) {
        // Within the bound, as a leaving now would be.
        if (entries.size() >= left_vehicle_capacity) entries.erase(entries.begin());
        entries.push_back(std::move(*live));
    }
    inner.leftRecordWriter->post(std::move(entries));
}

void log_leaving(CorvexMonitorInner& inner, const model::CorvexLeftVehicle& entry) {
    push_log(inner, "warn", "connection", fmt::format("已离开仍在空中或已解锁的飞行器 {} cause={}", entry.key, entry.cause));
}

void append_entry(CorvexMonitorInner& inner, model::CorvexLeftVehicle entry) {
    if (inner.vehiclesLeft.size() >= left_vehicle_capacity) {
        push_log(inner, "warn", "connection",
                 fmt::format("离开的飞行器记录已满，移除最早的 {}", inner.vehiclesLeft.front().key));
        inner.vehiclesLeft.pop_front();
    }
    inner.vehiclesLeft.push_back(std::move(entry));
}

}  // namespace

std::string_view leaving_cause_word(LeavingCause cause) {
    static constexpr std::array<std::string_view, 6> words = {"released",      "link-lost", "stopped",
                                                              "session-ended", "exited",    "aborted"};
    return words[static_cast<std::size_t>(cause)];
}

LeavingCause stop_cause(model::StopReason reason) {
    switch (reason) {
        case model::StopReason::SessionEnd:
            return LeavingCause::SessionEnded;
        case model::StopReason::Switch:
            return LeavingCause::Released;
        case model::StopReason::Operator:
            break;
    }
    return LeavingCause::Stopped;
}

std::string left_vehicle_key(const SessionVehicle& vehicle) {
    return fmt::format("{}@{}:{}", vehicle.agentId, vehicle.remoteIp, vehicle.remoteTcpPort);
}

void leave_session_vehicle(CorvexMonitorInner& inner, LeavingCause cause) {
    if (!inner.sessionVehicle || inner.sessionVehicleLeft) {
        return;
    }
    inner.sessionVehicleLeft = true;
    const std::string key = left_vehicle_key(*inner.sessionVehicle);
    const std::uint64_t now = inner.now_ms();
    if (const auto kept = find_entry(inner.vehiclesLeft, key); kept != inner.vehiclesLeft.end()) {
        // A session that never reached it changed nothing for the vehicle.
        if (!inner.sessionReached) {
            return;
        }
        // Left again before it reported: the old report is still its last.
        model::CorvexLeftVehicle entry = std::move(*kept);
        inner.vehiclesLeft.erase(kept);
        entry.cause = leaving_cause_word(cause);
        entry.leftAtMs = now;
        log_leaving(inner, entry);
        inner.vehiclesLeft.push_back(std::move(entry));
        record_changed(inner);
        return;
    }
    if (!may_fly(inner)) {
        return;
    }
    const SessionVehicle& vehicle = *inner.sessionVehicle;
    const model::CorvexVehicleTelemetry report = last_report(inner);
    model::CorvexLeftVehicle entry{key,
                                   vehicle.remoteIp,
                                   vehicle.remoteTcpPort,
                                   vehicle.agentId,
                                   std::string(leaving_cause_word(cause)),
                                   inner.vehicleInAir,
                                   report.armed || takeoff_held(inner),
                                   now,
                                   report};
    log_leaving(inner, entry);
    append_entry(inner, std::move(entry));
    record_changed(inner);
}

void take_vehicle_report(CorvexMonitorInner& inner, model::CorvexVehicleTelemetry report) {
    const std::string key = inner.sessionVehicle ? left_vehicle_key(*inner.sessionVehicle) : std::string();
    const auto kept = find_entry(inner.vehiclesLeft, key);
    // The earlier word: of this session's reports, else of the report kept
    // when the vehicle was left.
    bool earlier = false;
    if (inner.vehicleTelemetry) {
        earlier = inner.vehicleInAir;
    } else if (kept != inner.vehiclesLeft.end()) {
        earlier = kept->inAir;
    }
    inner.vehicleInAir = in_air_word(report.landedState).value_or(earlier);
    // The vehicle's own word takes over from a take-off's, and one whose time
    // has passed is no longer taken.
    if (report.armed || inner.vehicleInAir || !takeoff_held(inner)) inner.takeoffHold.reset();
    inner.vehicleTelemetry = std::move(report);
    if (inner.sessionVehicle && inner.linkState == "UP") {
        inner.sessionVehicleLeft = false;
        if (kept != inner.vehiclesLeft.end()) {
            inner.vehiclesLeft.erase(kept);
            push_log(inner, "info", "connection", fmt::format("离开的飞行器 {} 已重新连接并报告状态", key));
            record_changed(inner);
            return;
        }
    }
    // Written when it arms, disarms, takes off or lands, and while it is armed
    // or in the air once a second, not at each report.
    if (!kept_as(inner.leftRecordLive, live_word(live_entry(inner)))) {
        record_changed(inner);
    }
}

std::optional<TakeoffHold> hold_for_takeoff(CorvexMonitorInner& inner) {
    if (!inner.sessionVehicle) return std::nullopt;
    inner.takeoffHold = TakeoffHold{left_vehicle_key(*inner.sessionVehicle), inner.now_ms() + takeoff_record_hold_ms};
    if (!kept_as(inner.leftRecordLive, live_word(live_entry(inner)))) record_changed(inner);
    return inner.takeoffHold;
}

void end_takeoff_hold(CorvexMonitorInner& inner, const TakeoffHold& hold) {
    if (!inner.takeoffHold || inner.takeoffHold->key != hold.key || inner.takeoffHold->untilMs != hold.untilMs) return;
    inner.takeoffHold.reset();
    if (!kept_as(inner.leftRecordLive, live_word(live_entry(inner)))) record_changed(inner);
}

bool acknowledge_left_vehicle(CorvexMonitorInner& inner, const std::string& key,
                              std::optional<std::uint64_t> leftAtMs) {
    const auto kept = find_entry(inner.vehiclesLeft, key);
    // A newer leaving than the one acknowledged stays.
    if (kept == inner.vehiclesLeft.end() || (leftAtMs && kept->leftAtMs != *leftAtMs)) {
        return false;
    }
    inner.vehiclesLeft.erase(kept);
    push_log(inner, "info", "connection", fmt::format("已确认离开的飞行器 {}", key));
    record_changed(inner);
    return true;
}

}  // namespace app_lib::corvex_monitor
