#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/corvex_monitor/model/config.hpp"
#include "src/json/json_writer.hpp"
#include "src/json/record.hpp"

namespace app_lib::corvex_monitor::model {

// One endpoint heard by the discovery listener.
struct CorvexDiscoveryDevice {
    std::string id;
    std::string endpointId;
    std::string displayName;
    std::string agentType;
    std::uint32_t agentId = 0;
    std::string role;
    std::string sourceIp;
    std::uint16_t sourcePort = 0;
    std::uint16_t tcpListenPort = 0;
    std::uint16_t udpBindPort = 0;
    std::string nodeName;
    std::string protocolVersion;
    std::vector<std::string> capabilities;
    std::uint64_t lastSeenMs = 0;
    std::uint64_t startedAtMs = 0;
    std::uint64_t sequence = 0;
    std::uint32_t discoveryPeriodMs = 0;
    bool stale = false;
    bool selected = false;
};

// The latest vehicle state, rebuilt whole from each state event.
struct CorvexVehicleTelemetry {
    std::uint32_t sourceId = 0;
    bool connected = false;
    bool armed = false;
    std::string flightMode;
    std::uint8_t systemStatus = 0;
    std::uint8_t landedState = 0;
    float xM = 0;
    float yM = 0;
    float zM = 0;
    float vxMps = 0;
    float vyMps = 0;
    float vzMps = 0;
    float yawRad = 0;
    float targetXM = 0;
    float targetYM = 0;
    float targetZM = 0;
    float targetYawRad = 0;
    bool targetValid = false;
    float batteryPercent = 0;
    std::optional<float> batteryVoltageV;
    std::optional<float> batteryCurrentA;
    std::uint64_t receivedAtMs = 0;
};

// What the monitor keeps of one feature-get response.
struct CorvexFeatureDetail {
    std::string name;
    std::string group;
    bool running = false;
    std::string description;
    bool autoStart = false;
    std::vector<std::string> dependsOn;
    std::vector<std::string> startPreviewUnits;
    std::vector<std::string> startPreviewCommands;
    std::string lastMessage;
    std::uint64_t updatedAtMs = 0;
};

struct CorvexMonitorLogEntry {
    std::uint64_t id = 0;
    std::string level;
    std::string source;
    std::string message;
    std::uint64_t timestampMs = 0;
};

// The four optional fields are present only on command results.
struct CorvexMonitorEventEntry {
    std::uint64_t id = 0;
    std::string eventType;
    std::string summary;
    std::uint64_t timestampMs = 0;
    std::optional<std::uint64_t> correlationId;
    std::optional<std::string> commandPhase;
    std::optional<std::uint16_t> resultCode;
    std::optional<std::string> detail;
};

// The vehicle a recorded session was opened to; a selection made since
// changes only the configuration.
struct CorvexSessionVehicle {
    std::string remoteIp;
    std::uint16_t remoteTcpPort = 0;
    std::uint32_t agentId = 0;

    bool operator==(const CorvexSessionVehicle&) const = default;
};

// A vehicle this station left while its last report had it armed or in the
// air; kept until it is acknowledged or reports again on a new session.
struct CorvexLeftVehicle {
    std::string key;  // "{agentId}@{remoteIp}:{remoteTcpPort}"
    std::string remoteIp;
    std::uint16_t remoteTcpPort = 0;
    std::uint32_t agentId = 0;
    // "released", "link-lost", "stopped", "session-ended", "exited" or "aborted"
    std::string cause;
    bool inAir = false;
    bool armed = false;
    std::uint64_t leftAtMs = 0;  // the latest leaving
    CorvexVehicleTelemetry lastState;
};

// A flight command this gateway sent on the running runtime.
struct CorvexCommandSent {
    std::uint64_t sessionId = 0;
    std::uint64_t correlationId = 0;
    std::string kind;  // "takeoff", "land", "return", "goto" or "velocity"
    std::uint64_t sentAtMs = 0;
    // The order its page gave it, if any: a page whose answer was lost finds its command by it.
    std::optional<std::string> page = std::nullopt;
    std::optional<std::uint64_t> seq = std::nullopt;
};

// The read-only view every monitor operation returns.
struct CorvexMonitorSnapshot {
    CorvexMonitorConfig config;
    bool runtimeStarted = false;
    bool peerReady = false;
    bool canSendCommands = false;
    std::string runtimeStatus;
    std::string sessionState;
    std::string authorityState;
    std::string linkState;
    std::string remoteEndpoint;
    std::string listenEndpoint;
    std::string udpBindEndpoint;
    std::string udpTargetEndpoint;
    std::string peerId;
    std::uint64_t sessionId = 0;
    // Names the running link runtime; 0 when none runs. A command is
    // (runtimeId, sessionId, correlationId): the other ids start over with
    // every runtime.
    std::uint64_t runtimeId = 0;
    std::optional<CorvexSessionVehicle> sessionVehicle;
    std::vector<CorvexLeftVehicle> vehiclesLeft;  // oldest left first
    // Why vehicles left in the air would not be remembered across a restart
    // (the record cannot be kept on disk); nothing while they would.
    std::optional<std::string> leftRecordNotKept;
    // Vehicles of the record file read at the start that are not listed (the
    // file, or entries of it, could not be read), and where the file is kept
    // aside; nothing when it was read whole.
    std::optional<std::string> leftRecordSetAside;
    std::optional<std::string> lastError;
    std::string lastNote;
    std::vector<CorvexDiscoveryDevice> discoveredDevices;
    std::optional<CorvexVehicleTelemetry> vehicleTelemetry;
    bool telemetryFresh = false;
    std::optional<std::uint64_t> telemetryAgeMs;
    bool takeoffConfirmed = false;
    std::vector<std::string> featureNames;
    std::vector<CorvexFeatureDetail> featureDetails;
    std::string featureStatus;
    std::vector<CorvexMonitorLogEntry> logs;
    std::vector<CorvexMonitorEventEntry> events;
    std::vector<CorvexCommandSent> commandsSent;  // oldest first
    // The gateway's wall clock when the snapshot was made.
    std::uint64_t nowMs = 0;
};

void write_json(tolvane::json::Writer& w, const CorvexDiscoveryDevice& device);
void write_json(tolvane::json::Writer& w, const CorvexVehicleTelemetry& telemetry);
void write_json(tolvane::json::Writer& w, const CorvexSessionVehicle& vehicle);
void write_json(tolvane::json::Writer& w, const CorvexLeftVehicle& vehicle);
void write_json(tolvane::json::Writer& w, const CorvexFeatureDetail& detail);
void write_json(tolvane::json::Writer& w, const CorvexMonitorLogEntry& entry);
void write_json(tolvane::json::Writer& w, const CorvexMonitorEventEntry& entry);
void write_json(tolvane::json::Writer& w, const CorvexCommandSent& sent);
void write_json(tolvane::json::Writer& w, const CorvexMonitorSnapshot& snapshot);

}  // namespace app_lib::corvex_monitor::model

// Read where a command names the vehicle it is meant for.
template <>
struct tolvane::json::Record<app_lib::corvex_monitor::model::CorvexSessionVehicle> {
    using T = app_lib::corvex_monitor::model::CorvexSessionVehicle;
    static constexpr std::string_view name = "CorvexSessionVehicle";
    static constexpr auto fields = std::tuple{field("remoteIp", &T::remoteIp),
                                              field("remoteTcpPort", &T::remoteTcpPort), field("agentId", &T::agentId)};
};
