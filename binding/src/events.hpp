#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "binding/src/coded_value.hpp"
#include "binding/src/types.hpp"
#include "corvex_ffi.h"

namespace corvex::events {

enum class CommandPhaseName { Received, Accepted, InProgress, Succeeded, Failed, Cancelled, Expired, Other };
using CommandPhase = CodedValue<CommandPhaseName, CommandPhaseName::Other, 1>;

enum class CommandKindName {
    Unspecified,
    Takeoff,
    Land,
    Return,
    Goto,
    VelocitySetpoint,
    TrajectoryChunk,
    FormationTask,
    Other,
};
using CommandKind = CodedValue<CommandKindName, CommandKindName::Other, 0, uint16_t>;

struct Link {
    std::string peer_id;
    bool up = false;
    // A connection another host opened to our listen port.
    bool inbound = false;
};

struct Error {
    std::string message;
    uint16_t code = 0;
};

struct CommandResult {
    uint64_t session_id = 0;
    uint64_t message_id = 0;
    uint64_t correlation_id = 0;
    CommandKind command_kind;
    CommandPhase phase;
    uint16_t code = 0;
    uint8_t progress = 0;
    std::string detail;
};

struct VehicleCoreState {
    uint64_t session_id = 0;
    uint64_t message_id = 0;
    uint64_t correlation_id = 0;
    uint32_t agent_id = 0;
    bool armed = false;
    uint8_t nav_mode = 0;
    float position_x = 0, position_y = 0, position_z = 0;
    float velocity_x = 0, velocity_y = 0, velocity_z = 0;
    float battery_percent = 0;
};

struct Px4State {
    uint64_t session_id = 0;
    uint64_t message_id = 0;
    uint64_t correlation_id = 0;
    uint32_t agent_id = 0;
    bool connected = false;
    bool armed = false;
    std::string flight_mode;
    uint8_t system_status = 0;
    uint8_t landed_state = 0;
    float battery_voltage = 0, battery_current = 0, battery_remaining = 0;
    float position_x = 0, position_y = 0, position_z = 0;
    float velocity_x = 0, velocity_y = 0, velocity_z = 0;
    float yaw = 0;
    float target_x = 0, target_y = 0, target_z = 0;
    float target_yaw = 0;
    bool target_valid = false;
};

struct AuthorityStatus {
    types::AuthorityState state;
    uint64_t session_id = 0;
    uint32_t lease_ms = 0;
    uint16_t code = 0;
    std::string detail;
};

struct FeatureListEvent {
    uint64_t session_id = 0;
    uint64_t message_id = 0;
    uint64_t correlation_id = 0;
    bool success = false;
    std::string message;
    std::vector<std::string> feature_names;
};

struct FeatureGetEvent {
    uint64_t session_id = 0;
    uint64_t message_id = 0;
    uint64_t correlation_id = 0;
    bool success = false;
    bool running = false;
    bool auto_start = false;
    std::string message;
    std::string feature_name;
    std::string group;
    std::string description;
    std::vector<std::string> depends_on;
    std::vector<std::string> start_preview_units;
    std::vector<std::string> start_preview_commands;
};

using FeatureList = FeatureListEvent;
using FeatureGet = FeatureGetEvent;

// One typed runtime event. Vehicle events are not forwarded.
using Event = std::variant<Link, Error, CommandResult, VehicleCoreState, Px4State, AuthorityStatus, FeatureList, FeatureGet>;

// The typed event of a C event record; nothing for kinds the binding does not map.
std::optional<Event> parse_event(const corvex_runtime_event& record);

// How much the operator side needs an event when the event channel is full
// and one must go (the lowest first): notices that any host can cause by
// connecting to the listen port or sending a bad frame rank lowest, results
// of commands other than Land and Return (a stream of commands brings them
// in thousands) next, then vehicle state (only the newest of a vehicle is
// held: older ones make room unnoticed, so the newest never goes for older
// events), then results of Land and Return (a client looping Land brings
// those in thousands too), and answers about sessions, authority and
// features, and the links we opened, highest: a lost grant costs control.
int channel_rank(const Event& event);

// Whether `newer` is a later state of the same kind, session and vehicle as
// `older`: the operator side shows only the latest, so a full channel drops
// the older one without counting it lost.
bool channel_supersedes(const Event& newer, const Event& older);

}  // namespace corvex::events
