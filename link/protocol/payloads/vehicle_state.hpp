/*
 * Declares the vehicle-side payloads: two state snapshots, an event and a bulk channel descriptor.
 * The last two use the codec's optional hooks. values_valid() bounds their small code fields, and
 * held_fields() names which of those fields are put back to their values from before the call when
 * a read or value check fails. A rejected value is then not left stored there, while the other
 * fields keep whatever was read.
 */
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <tuple>

#include "link/protocol/payloads/state_common.hpp"
#include "link/protocol/payloads/wire_codec.hpp"

namespace corvex {

struct VehicleCoreState {
    static constexpr MessageFamily family = MessageFamily::StateSnapshot;
    static constexpr uint16_t message_type = 1;

    bool armed = false;
    uint8_t nav_mode = 0;
    float position_x = 0;
    float position_y = 0;
    float position_z = 0;
    float velocity_x = 0;
    float velocity_y = 0;
    float velocity_z = 0;
    float battery_percent = 0;

    // 1 byte for the bool, 1 for nav_mode and seven 4-byte floats: 30 bytes.
    static constexpr auto fields() {
        using R = VehicleCoreState;
        return std::tuple{&R::armed,      &R::nav_mode,   &R::position_x, &R::position_y,     &R::position_z,
                          &R::velocity_x, &R::velocity_y, &R::velocity_z, &R::battery_percent};
    }
};

struct Px4StateSnapshot {
    static constexpr MessageFamily family = MessageFamily::StateSnapshot;
    static constexpr uint16_t message_type = 2;

    HeaderSnapshot header;
    bool connected = false;
    bool flag_1 = false;
    bool armed = false;
    std::string flight_mode;
    uint8_t system_status = 0;
    uint8_t landed_state = 0;
    float battery_voltage = 0;
    float battery_current = 0;
    float battery_remaining = 0;
    uint16_t word_1 = 0;
    PoseSnapshot aux_pose;
    TwistSnapshot aux_twist;
    PoseSnapshot pose;
    TwistSnapshot twist;
    uint8_t target_valid = 0;
    uint16_t word_2 = 0;
    Vector3f target_position;
    Vector3f vector_1;
    Vector3f vector_2;
    float target_yaw = 0;
    float real_1 = 0;
    uint16_t word_3 = 0;
    Quaternionf quaternion_1;
    Vector3f vector_3;
    float real_2 = 0;
    uint8_t code_1 = 0;
    uint8_t code_2 = 0;
    std::array<double, 6> reals{};

    // With empty strings: 10 for the header, 3 bools, 2 for flight_mode, 2 codes, 12 for battery,
    // 2 for word_1, then two poses (28 each) and two twists (24 each). The rest follows up to the
    // six doubles (48), for 266 bytes in all. flight_mode starts at byte offset 13.
    static constexpr auto fields() {
        using R = Px4StateSnapshot;
        return std::tuple{&R::header,          &R::connected,       &R::flag_1,          &R::armed,
                          &R::flight_mode,     &R::system_status,   &R::landed_state,    &R::battery_voltage,
                          &R::battery_current, &R::battery_remaining, &R::word_1,        &R::aux_pose,
                          &R::aux_twist,       &R::pose,            &R::twist,           &R::target_valid,
                          &R::word_2,          &R::target_position, &R::vector_1,        &R::vector_2,
                          &R::target_yaw,      &R::real_1,          &R::word_3,          &R::quaternion_1,
                          &R::vector_3,        &R::real_2,          &R::code_1,          &R::code_2,
                          &R::reals};
    }
};

struct VehicleEvent {
    static constexpr MessageFamily family = MessageFamily::StateEvent;
    static constexpr uint16_t message_type = 1;

    uint8_t kind = 1;  // 1 to 6
    uint8_t code_1 = 0;
    std::string text;

    static constexpr auto fields() { return std::tuple{&VehicleEvent::kind, &VehicleEvent::code_1, &VehicleEvent::text}; }
    // Only kind is held. When values_valid fails, kind returns to what it was before the call,
    // while code_1 and text keep the bytes just read.
    static constexpr auto held_fields() { return std::tuple{&VehicleEvent::kind}; }
    // Runs after every field is read. The default kind of 1 keeps a default-built event valid.
    bool values_valid() const { return kind >= 1 && kind <= 6; }
};

struct BulkChannelDescriptor {
    static constexpr MessageFamily family = MessageFamily::BulkChannelDescriptor;
    static constexpr uint16_t message_type = 1;

    uint32_t channel_id = 0;
    uint8_t code_1 = 1;  // 1 to 3
    uint8_t state = 1;   // 1 to 3; the channel is kept only while 1
    std::string text_1;
    uint32_t value_1 = 0;
    bool flag_1 = false;
    std::string text_2;

    static constexpr auto fields() {
        using R = BulkChannelDescriptor;
        return std::tuple{&R::channel_id, &R::code_1, &R::state, &R::text_1, &R::value_1, &R::flag_1, &R::text_2};
    }
    static constexpr auto held_fields() {
        // On a short field or a bad value, code_1 and state are both restored, even when only one
        // of them was out of range; channel_id and the strings keep the read values. A failure
        // from trailing bytes alone restores nothing, since both checks had passed.
        return std::tuple{&BulkChannelDescriptor::code_1, &BulkChannelDescriptor::state};
    }
    bool values_valid() const { return code_1 >= 1 && code_1 <= 3 && state >= 1 && state <= 3; }
};

}  // namespace corvex
