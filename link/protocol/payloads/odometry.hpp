/*
 * Declares four state-snapshot payload records for the generic codec. Each gives its family and
 * message_type and lists its wire fields in fields(), and that list alone fixes the byte order.
 * Two of the records embed the shared sub-records, whose fields are laid out in place with no
 * extra framing. With every string empty, the records encode to 20, 12, 640 and 1432 bytes.
 */
#pragma once
#include <cstdint>
#include <string>
#include <tuple>

#include "link/protocol/payloads/state_common.hpp"
#include "link/protocol/payloads/wire_codec.hpp"

namespace corvex {

// Has no header: its first field is a string.
struct OdomStatusSnapshot {
    static constexpr MessageFamily family = MessageFamily::StateSnapshot;
    static constexpr uint16_t message_type = 3;

    std::string text_1;
    uint8_t code_1 = 0;
    std::string text_2;
    uint8_t code_2 = 0;
    bool flag_1 = false;
    bool flag_2 = false;
    bool flag_3 = false;
    bool flag_4 = false;
    uint32_t value_1 = 0;
    std::string text_3;
    std::string text_4;
    std::string text_5;

    // Wire order of the twelve fields. With all five strings empty this is 20 bytes: 10 for the
    // string length prefixes, 2 for the codes, 4 for the flags (one byte each) and 4 for value_1.
    static constexpr auto fields() {
        using R = OdomStatusSnapshot;
        return std::tuple{&R::text_1, &R::code_1, &R::text_2,  &R::code_2, &R::flag_1, &R::flag_2,
                          &R::flag_3, &R::flag_4, &R::value_1, &R::text_3, &R::text_4, &R::text_5};
    }
};

struct GimbalParamsSnapshot {
    static constexpr MessageFamily family = MessageFamily::StateSnapshot;
    static constexpr uint16_t message_type = 6;

    uint8_t code_1 = 0;
    uint8_t code_2 = 0;
    uint16_t word_1 = 0;
    uint16_t word_2 = 0;
    uint16_t word_3 = 0;
    float real_1 = 0;

    static constexpr auto fields() {
        using R = GimbalParamsSnapshot;
        return std::tuple{&R::code_1, &R::code_2, &R::word_1, &R::word_2, &R::word_3, &R::real_1};
    }
};

// An odometry sub-record sent as a snapshot of its own.
struct LocalOdomSnapshot : OdometrySnapshot {
    // Inherits every field and fields() from OdometrySnapshot, so it encodes exactly like the
    // nested sub-record: 640 bytes with empty frame ids. The family and type it adds are not part
    // of the payload bytes.
    static constexpr MessageFamily family = MessageFamily::StateSnapshot;
    static constexpr uint16_t message_type = 7;
};

struct OdomStateSnapshot {
    static constexpr MessageFamily family = MessageFamily::StateSnapshot;
    static constexpr uint16_t message_type = 10;

    HeaderSnapshot header;
    uint8_t code_1 = 0;
    std::string text_1;
    bool flag_1 = false;
    float real_1 = 0;
    std::string text_2;
    std::string text_3;
    std::string text_4;
    OdometrySnapshot odometry_1;
    OdometrySnapshot odometry_2;
    std::string text_5;
    std::string text_6;
    std::string text_7;
    std::string text_8;
    TransformSnapshot transform_1;
    TransformSnapshot transform_2;
    TransformSnapshot transform_3;

    // With empty strings the size is 1432: 10 for the header, 14 for code_1 through text_4, 1280
    // for two 640-byte odometry records, 8 for four strings and 120 for three 40-byte transforms.
    static constexpr auto fields() {
        using R = OdomStateSnapshot;
        return std::tuple{&R::header,     &R::code_1,      &R::text_1,      &R::flag_1,     &R::real_1,
                          &R::text_2,     &R::text_3,      &R::text_4,      &R::odometry_1, &R::odometry_2,
                          &R::text_5,     &R::text_6,      &R::text_7,      &R::text_8,     &R::transform_1,
                          &R::transform_2, &R::transform_3};
    }
};

}  // namespace corvex
