/*
 * Defines nested records that carry fields() but no family or message_type. They satisfy
 * WireRecord but not PayloadRecord, so they are only ever encoded inside a payload, field after
 * field with no length or tag of their own. Larger records are built from smaller ones: poses and
 * twists from vectors, odometry and transforms from a header plus those parts.
 */
#pragma once
// Sub-records shared by the state snapshots.
#include <array>
#include <cstdint>
#include <string>
#include <tuple>

#include "link/protocol/payloads/wire_codec.hpp"

namespace corvex {

struct HeaderSnapshot {
    std::string frame_id;
    uint64_t stamp = 0;

    // A length-prefixed string then 8 bytes, so 10 bytes when frame_id is empty.
    static constexpr auto fields() { return std::tuple{&HeaderSnapshot::frame_id, &HeaderSnapshot::stamp}; }
};

struct Vector3f {
    float x = 0;
    float y = 0;
    float z = 0;

    static constexpr auto fields() { return std::tuple{&Vector3f::x, &Vector3f::y, &Vector3f::z}; }
};

struct Vector2f {
    float x = 0;
    float y = 0;

    static constexpr auto fields() { return std::tuple{&Vector2f::x, &Vector2f::y}; }
};

// Scalar part last.
struct Quaternionf {
    float x = 0;
    float y = 0;
    float z = 0;
    float w = 0;

    // Four floats, 16 bytes. Every component, w included, defaults to zero.
    static constexpr auto fields() { return std::tuple{&Quaternionf::x, &Quaternionf::y, &Quaternionf::z, &Quaternionf::w}; }
};

struct PoseSnapshot {
    Vector3f position;
    Quaternionf orientation;

    static constexpr auto fields() { return std::tuple{&PoseSnapshot::position, &PoseSnapshot::orientation}; }
};

struct TwistSnapshot {
    Vector3f linear;
    Vector3f angular;

    static constexpr auto fields() { return std::tuple{&TwistSnapshot::linear, &TwistSnapshot::angular}; }
};

// Pose and twist with their 6x6 covariances.
struct OdometrySnapshot {
    HeaderSnapshot header;
    std::string child_frame_id;
    PoseSnapshot pose;
    // A std::array carries no count on the wire. All 36 doubles are always written, 288 bytes per
    // covariance, which makes the whole record 640 bytes with empty frame ids.
    std::array<double, 36> pose_covariance{};
    TwistSnapshot twist;
    std::array<double, 36> twist_covariance{};

    static constexpr auto fields() {
        using R = OdometrySnapshot;
        return std::tuple{&R::header, &R::child_frame_id, &R::pose, &R::pose_covariance, &R::twist, &R::twist_covariance};
    }
};

// One coordinate-frame transform.
struct TransformSnapshot {
    HeaderSnapshot header;
    std::string child_frame_id;
    // Fixed arrays again, 12 and 16 bytes, giving a 40-byte record with empty strings.
    std::array<float, 3> translation{};
    std::array<float, 4> rotation{};

    static constexpr auto fields() {
        using R = TransformSnapshot;
        return std::tuple{&R::header, &R::child_frame_id, &R::translation, &R::rotation};
    }
};

}  // namespace corvex
