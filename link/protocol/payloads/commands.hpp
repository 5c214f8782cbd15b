/*
 * Defines the Command family payloads, message types 1 to 7, and the CommandResult record that
 * reports on them. Each record gives its family and type as constants and lists its members
 * through fields(); TrajectoryPoint has neither constant and is carried only inside
 * TrajectoryChunkCommand's points. MAX_COMMAND_KIND is tied to the last command type, so adding a
 * command means moving that constant too.
 */
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "link/protocol/error_code.hpp"
#include "link/protocol/payloads/link_enums.hpp"
#include "link/protocol/payloads/wire_codec.hpp"

namespace corvex {

// The three parameterless flight commands share one shape; the message type
// tells them apart.
template <uint16_t Type>
struct ReservedByteCommand {
    static constexpr MessageFamily family = MessageFamily::Command;
    static constexpr uint16_t message_type = Type;

    // Takeoff, land and return carry no data other than this single byte.
    uint8_t reserved = 0;

    static constexpr auto fields() { return std::tuple{&ReservedByteCommand::reserved}; }
};

using TakeoffCommand = ReservedByteCommand<1>;
using LandCommand = ReservedByteCommand<2>;
using ReturnCommand = ReservedByteCommand<3>;

struct GotoCommand {
    static constexpr MessageFamily family = MessageFamily::Command;
    static constexpr uint16_t message_type = 4;

    float x = 0;
    float y = 0;
    float z = 0;
    float yaw = 0;

    static constexpr auto fields() {
        return std::tuple{&GotoCommand::x, &GotoCommand::y, &GotoCommand::z, &GotoCommand::yaw};
    }
};

struct VelocitySetpointCommand {
    static constexpr MessageFamily family = MessageFamily::Command;
    static constexpr uint16_t message_type = 5;

    float vx = 0;
    float vy = 0;
    float vz = 0;
    float yaw_rate = 0;
    bool body_frame = false;

    static constexpr auto fields() {
        return std::tuple{&VelocitySetpointCommand::vx, &VelocitySetpointCommand::vy, &VelocitySetpointCommand::vz,
                          &VelocitySetpointCommand::yaw_rate, &VelocitySetpointCommand::body_frame};
    }
};

struct TrajectoryPoint {
    // Seven floats per point, followed by one unsigned extra value.
    std::array<float, 7> values{};
    uint32_t extra = 0;

    static constexpr auto fields() { return std::tuple{&TrajectoryPoint::values, &TrajectoryPoint::extra}; }
};

struct TrajectoryChunkCommand {
    static constexpr MessageFamily family = MessageFamily::Command;
    static constexpr uint16_t message_type = 6;

    uint32_t chunk_index = 0;
    bool final_chunk = false;
    // A trajectory may arrive as several chunks numbered by chunk_index, with final_chunk set on
    // the last one.
    std::vector<TrajectoryPoint> points;

    static constexpr auto fields() {
        return std::tuple{&TrajectoryChunkCommand::chunk_index, &TrajectoryChunkCommand::final_chunk,
                          &TrajectoryChunkCommand::points};
    }
};

struct FormationTaskCommand {
    static constexpr MessageFamily family = MessageFamily::Command;
    static constexpr uint16_t message_type = 7;

    uint32_t group_id = 0;
    uint8_t kind = 0;
    float value = 0;
    std::string text;

    static constexpr auto fields() {
        return std::tuple{&FormationTaskCommand::group_id, &FormationTaskCommand::kind, &FormationTaskCommand::value,
                          &FormationTaskCommand::text};
    }
};

// Highest command message type; results and status reports name one of them.
inline constexpr uint16_t MAX_COMMAND_KIND = FormationTaskCommand::message_type;

struct CommandResult {
    static constexpr MessageFamily family = MessageFamily::CommandResult;
    static constexpr uint16_t message_type = 1;

    uint16_t command_kind = 0;
    CommandPhase phase = CommandPhase::Received;
    ErrorCode code = ErrorCode::OK;
    uint8_t progress = 0;
    std::string detail;

    static constexpr auto fields() {
        return std::tuple{&CommandResult::command_kind, &CommandResult::phase, &CommandResult::code,
                          &CommandResult::progress, &CommandResult::detail};
    }
    // Accepts command_kind 0 to 7 and phase 1 to 7; for example kind 8 or phase 0 fails.
    bool values_valid() const {
        const auto p = static_cast<uint8_t>(phase);
        return command_kind <= MAX_COMMAND_KIND && p >= 1 && p <= 7;
    }
};

}  // namespace corvex
