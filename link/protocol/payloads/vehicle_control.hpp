/*
 * Declares the control-side state payloads, message types 4, 5, 8 and 9, and two target records
 * that exist only nested. The aggregate UavControlStateSnapshot embeds a full
 * UavControlCmdSnapshot, an OdometrySnapshot and both targets in place. Changing any of those
 * field lists therefore also changes the aggregate's layout and its 884-byte empty size. Only the
 * order inside fields() decides the bytes; member declaration order plays no part.
 */
#pragma once
#include <cstdint>
#include <string>
#include <tuple>

#include "link/protocol/payloads/state_common.hpp"
#include "link/protocol/payloads/wire_codec.hpp"

namespace corvex {

struct UavControlFsmStateSnapshot {
    static constexpr MessageFamily family = MessageFamily::StateSnapshot;
    static constexpr uint16_t message_type = 4;

    double real_1 = 0;
    double real_2 = 0;
    uint8_t code_1 = 0;
    double real_3 = 0;
    float real_4 = 0;
    float real_5 = 0;
    float real_6 = 0;
    uint8_t code_2 = 0;
    uint8_t code_3 = 0;

    // 8+8+1+8+4+4+4+1+1 = 39 bytes. The codec takes each field's width from its member type, so
    // turning a double into a float changes the layout.
    static constexpr auto fields() {
        using R = UavControlFsmStateSnapshot;
        return std::tuple{&R::real_1, &R::real_2, &R::code_1, &R::real_3, &R::real_4,
                          &R::real_5, &R::real_6, &R::code_2, &R::code_3};
    }
};

struct UavControllerStateSnapshot {
    static constexpr MessageFamily family = MessageFamily::StateSnapshot;
    static constexpr uint16_t message_type = 5;

    uint8_t code_1 = 0;
    uint8_t code_2 = 0;
    float real_1 = 0, real_2 = 0, real_3 = 0, real_4 = 0, real_5 = 0, real_6 = 0;
    float real_7 = 0, real_8 = 0, real_9 = 0, real_10 = 0, real_11 = 0, real_12 = 0;
    Vector3f vector_1;
    Vector3f vector_2;
    double real_13 = 0, real_14 = 0, real_15 = 0, real_16 = 0, real_17 = 0;

    // 2 codes, 12 floats (48), two vectors (24) and 5 doubles (40), for 114 bytes.
    static constexpr auto fields() {
        using R = UavControllerStateSnapshot;
        return std::tuple{&R::code_1,  &R::code_2,  &R::real_1,   &R::real_2,   &R::real_3,  &R::real_4,
                          &R::real_5,  &R::real_6,  &R::real_7,   &R::real_8,   &R::real_9,  &R::real_10,
                          &R::real_11, &R::real_12, &R::vector_1, &R::vector_2, &R::real_13, &R::real_14,
                          &R::real_15, &R::real_16, &R::real_17};
    }
};

// Also carried inside the aggregate control state.
struct UavControlCmdSnapshot {
    // As a standalone payload it is type 8. Nested in UavControlStateSnapshot, the same 89 bytes
    // appear with no type marker.
    static constexpr MessageFamily family = MessageFamily::StateSnapshot;
    static constexpr uint16_t message_type = 8;

    HeaderSnapshot header;
    uint8_t code_1 = 0;
    uint8_t code_2 = 0;
    float real_1 = 0, real_2 = 0, real_3 = 0, real_4 = 0, real_5 = 0, real_6 = 0, real_7 = 0, real_8 = 0, real_9 = 0;
    Vector3f vector_1;
    Vector2f vector2_1;
    Vector2f vector2_2;
    float real_10 = 0;
    uint8_t code_3 = 0;
    float real_11 = 0;
    float real_12 = 0;

    // 10 for the header, 2 codes, 9 floats (36), vector_1 (12), two 8-byte 2-vectors, then
    // real_10, code_3, real_11 and real_12 (13): 89 bytes with an empty frame_id.
    static constexpr auto fields() {
        using R = UavControlCmdSnapshot;
        return std::tuple{&R::header,   &R::code_1,    &R::code_2,    &R::real_1,  &R::real_2, &R::real_3,  &R::real_4,
                          &R::real_5,   &R::real_6,    &R::real_7,    &R::real_8,  &R::real_9, &R::vector_1, &R::vector2_1,
                          &R::vector2_2, &R::real_10,  &R::code_3,    &R::real_11, &R::real_12};
    }
};

// Has no family or type, so encode_payload does not accept it. It is only written inside the
// aggregate, 57 bytes with an empty frame_id.
struct PositionTargetSnapshot {
    HeaderSnapshot header;
    uint8_t code_1 = 0;
    uint16_t word_1 = 0;
    float real_1 = 0, real_2 = 0, real_3 = 0, real_4 = 0, real_5 = 0, real_6 = 0;
    float real_7 = 0, real_8 = 0, real_9 = 0, real_10 = 0, real_11 = 0;

    static constexpr auto fields() {
        using R = PositionTargetSnapshot;
        return std::tuple{&R::header, &R::code_1, &R::word_1, &R::real_1, &R::real_2,  &R::real_3,  &R::real_4,
                          &R::real_5, &R::real_6, &R::real_7, &R::real_8, &R::real_9, &R::real_10, &R::real_11};
    }
};

// Nested only, like the position target: 10 + 1 + 32 = 43 bytes with an empty frame_id.
struct AttitudeTargetSnapshot {
    HeaderSnapshot header;
    uint8_t code_1 = 0;
    float real_1 = 0, real_2 = 0, real_3 = 0, real_4 = 0, real_5 = 0, real_6 = 0, real_7 = 0, real_8 = 0;

    static constexpr auto fields() {
        using R = AttitudeTargetSnapshot;
        return std::tuple{&R::header, &R::code_1, &R::real_1, &R::real_2, &R::real_3,
                          &R::real_4, &R::real_5, &R::real_6, &R::real_7, &R::real_8};
    }
};

struct UavControlStateSnapshot {
    static constexpr MessageFamily family = MessageFamily::StateSnapshot;
    static constexpr uint16_t message_type = 9;

    HeaderSnapshot header;
    std::string text_1;
    uint8_t code_1 = 0;
    uint8_t code_2 = 0;
    double real_1 = 0;
    double real_2 = 0;
    uint8_t code_3 = 0;
    double real_3 = 0;
    Vector3f vector_1;
    uint8_t code_4 = 0;
    UavControlCmdSnapshot command;
    OdometrySnapshot odometry;
    bool flag_1 = false;
    bool flag_2 = false;
    uint8_t code_5 = 0;
    PositionTargetSnapshot position_target;
    AttitudeTargetSnapshot attitude_target;

    // The aggregate's own leading fields take 52 bytes. Then come 89 for the command, 640 for the
    // odometry, 3 for the two flags and code_5, and 57 and 43 for the targets: 884 bytes with
    // empty strings.
    static constexpr auto fields() {
        using R = UavControlStateSnapshot;
        return std::tuple{&R::header,   &R::text_1,  &R::code_1,  &R::code_2,          &R::real_1,         &R::real_2,
                          &R::code_3,   &R::real_3,  &R::vector_1, &R::code_4,         &R::command,        &R::odometry,
                          &R::flag_1,   &R::flag_2,  &R::code_5,  &R::position_target, &R::attitude_target};
    }
};

}  // namespace corvex
