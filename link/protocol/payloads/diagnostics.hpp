/*
 * Defines two diagnostic state-snapshot payloads, types 11 and 12, each starting with a
 * HeaderSnapshot. TolvaneTopicDiagnosticSnapshot has no family or type of its own; it appears only
 * as the seven topic members of the runtime snapshot, so changing its fields changes all seven.
 * The command-status record carries a per-command report and, unlike CommandResult, accepts phase
 * 0.
 */
#pragma once
#include <cstdint>
#include <string>
#include <tuple>

#include "link/protocol/payloads/commands.hpp"
#include "link/protocol/payloads/state_common.hpp"
#include "link/protocol/payloads/wire_codec.hpp"

namespace corvex {

struct TolvaneTopicDiagnosticSnapshot {
    std::string text_1;
    std::string text_2;
    bool flag_1 = false;
    bool flag_2 = false;
    uint32_t value_1 = 0;
    uint64_t value_2 = 0;
    float real_1 = 0;
    uint32_t value_3 = 0;
    bool flag_3 = false;
    std::string text_3;
    std::string text_4;
    std::string text_5;
    uint32_t value_4 = 0;
    uint64_t value_5 = 0;
    float real_2 = 0;
    bool flag_4 = false;

    static constexpr auto fields() {
        using R = TolvaneTopicDiagnosticSnapshot;
        // The order of this tuple fixes the order in which the codec sees the members.
        return std::tuple{&R::text_1,  &R::text_2, &R::flag_1, &R::flag_2, &R::value_1, &R::value_2,
                          &R::real_1,  &R::value_3, &R::flag_3, &R::text_3, &R::text_4,  &R::text_5,
                          &R::value_4, &R::value_5, &R::real_2, &R::flag_4};
    }
};

struct TolvaneRuntimeDiagnosticSnapshot {
    static constexpr MessageFamily family = MessageFamily::StateSnapshot;
    static constexpr uint16_t message_type = 11;

    HeaderSnapshot header;
    std::string text_1;
    uint32_t value_1 = 0;
    bool flag_1 = false;
    bool flag_2 = false;
    std::string text_2;
    std::string text_3;
    std::string text_4;
    std::string text_5;
    uint32_t value_2 = 0;
    // Seven 64-bit counters declared together; fields() lists them in declaration order.
    uint64_t value_3 = 0, value_4 = 0, value_5 = 0, value_6 = 0, value_7 = 0, value_8 = 0, value_9 = 0;
    std::string text_6;
    std::string text_7;
    uint32_t value_10 = 0;
    std::string text_8;
    // Seven copies of the topic record, each listed in fields() between text_8 and text_9.
    TolvaneTopicDiagnosticSnapshot topic_1, topic_2, topic_3, topic_4, topic_5, topic_6, topic_7;
    std::string text_9;
    std::string text_10;

    static constexpr auto fields() {
        using R = TolvaneRuntimeDiagnosticSnapshot;
        return std::tuple{&R::header,  &R::text_1,  &R::value_1, &R::flag_1,   &R::flag_2,  &R::text_2,
                          &R::text_3,  &R::text_4,  &R::text_5,  &R::value_2,  &R::value_3, &R::value_4,
                          &R::value_5, &R::value_6, &R::value_7, &R::value_8,  &R::value_9, &R::text_6,
                          &R::text_7,  &R::value_10, &R::text_8, &R::topic_1,  &R::topic_2, &R::topic_3,
                          &R::topic_4, &R::topic_5, &R::topic_6, &R::topic_7,  &R::text_9,  &R::text_10};
    }
};

struct CommandExecutionStatusSnapshot {
    static constexpr MessageFamily family = MessageFamily::StateSnapshot;
    static constexpr uint16_t message_type = 12;

    HeaderSnapshot header;
    std::string text_1;
    uint8_t code_1 = 0;
    uint64_t session_id = 0;      // 0: the session of the carrying envelope
    uint64_t message_id = 0;
    uint64_t correlation_id = 0;  // 0: use message_id
    uint16_t command_kind = 0;    // 0 to 7; 0 makes the receiver ignore the record
    uint8_t phase = 0;            // a CommandPhase value, 0 to 7
    uint8_t progress = 0;
    bool flag_1 = false;
    bool terminal = false;
    bool succeeded = false;
    uint16_t result_code = 0;
    std::string detail;
    uint8_t code_2 = 0;
    uint8_t code_3 = 0;
    bool flag_2 = false;
    bool flag_3 = false;
    std::string text_2;

    static constexpr auto fields() {
        using R = CommandExecutionStatusSnapshot;
        return std::tuple{&R::header,       &R::text_1,   &R::code_1,    &R::session_id, &R::message_id,
                          &R::correlation_id, &R::command_kind, &R::phase, &R::progress, &R::flag_1,
                          &R::terminal,     &R::succeeded, &R::result_code, &R::detail,  &R::code_2,
                          &R::code_3,       &R::flag_2,   &R::flag_3,    &R::text_2};
    }
    // Names command_kind separately from fields(); the complete list of members remains fields().
    static constexpr auto held_fields() { return std::tuple{&CommandExecutionStatusSnapshot::command_kind}; }
    // Allows command_kind 0 to 7 and phase 0 to 7, so phase 0 passes here although CommandResult
    // rejects it.
    bool values_valid() const { return command_kind <= MAX_COMMAND_KIND && phase <= 7; }
};

}  // namespace corvex
