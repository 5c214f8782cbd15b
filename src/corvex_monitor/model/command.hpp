#pragma once
#include <cstdint>
#include <string_view>
#include <variant>

#include "src/json/json_writer.hpp"
#include "src/json/record.hpp"

namespace app_lib::corvex_monitor::model {

// One flight command, tagged by "kind" in JSON. Only ever read.
struct CorvexMonitorCommand {
    struct Takeoff {};
    struct Land {};
    struct Return {};
    struct Goto {
        float xM = 0;
        float yM = 0;
        float zM = 0;
        float yawRad = 0;
    };
    struct Velocity {
        float vxMps = 0;
        float vyMps = 0;
        float vzMps = 0;
        float yawRateRadps = 0;
        bool bodyFrame = false;
    };

    std::variant<Takeoff, Land, Return, Goto, Velocity> value;

    // The tag word: "takeoff", "land", "return", "goto" or "velocity".
    std::string_view kind() const;
};

// Reply to a sent command, copied from the link's command handle.
struct CorvexMonitorCommandAck {
    std::uint64_t sessionId = 0;
    std::uint64_t messageId = 0;
    std::uint64_t correlationId = 0;
    std::uint64_t runtimeId = 0;  // the runtime it was sent on
    // A Land or Return not sent again: the same command of its session was
    // on its way, and that one (its correlationId) answers it.
    bool alreadyOnItsWay = false;
};

void write_json(tolvane::json::Writer& w, const CorvexMonitorCommandAck& ack);

}  // namespace app_lib::corvex_monitor::model

namespace tolvane::json {

template <>
struct Record<app_lib::corvex_monitor::model::CorvexMonitorCommand::Takeoff> {
    static constexpr std::tuple<> fields{};
};
template <>
struct Record<app_lib::corvex_monitor::model::CorvexMonitorCommand::Land> {
    static constexpr std::tuple<> fields{};
};
template <>
struct Record<app_lib::corvex_monitor::model::CorvexMonitorCommand::Return> {
    static constexpr std::tuple<> fields{};
};

template <>
struct Record<app_lib::corvex_monitor::model::CorvexMonitorCommand::Goto> {
    using T = app_lib::corvex_monitor::model::CorvexMonitorCommand::Goto;
    static constexpr std::string_view name = "CorvexMonitorCommand::Goto";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        field("xM", &T::xM),
        field("yM", &T::yM),
        field("zM", &T::zM),
        field("yawRad", &T::yawRad),
    };
};

template <>
struct Record<app_lib::corvex_monitor::model::CorvexMonitorCommand::Velocity> {
    using T = app_lib::corvex_monitor::model::CorvexMonitorCommand::Velocity;
    static constexpr std::string_view name = "CorvexMonitorCommand::Velocity";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        field("vxMps", &T::vxMps),
        field("vyMps", &T::vyMps),
        field("vzMps", &T::vzMps),
        field("yawRateRadps", &T::yawRateRadps),
        field("bodyFrame", &T::bodyFrame),
    };
};

template <>
struct Tagged<app_lib::corvex_monitor::model::CorvexMonitorCommand> {
    using T = app_lib::corvex_monitor::model::CorvexMonitorCommand;
    static constexpr std::string_view name = "CorvexMonitorCommand";
    static constexpr std::string_view tag = "kind";
    static constexpr auto variants = std::tuple{
        variant<T::Takeoff>("takeoff"), variant<T::Land>("land"),         variant<T::Return>("return"),
        variant<T::Goto>("goto"),       variant<T::Velocity>("velocity"),
    };
};

}  // namespace tolvane::json
