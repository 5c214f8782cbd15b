#pragma once
// The order a page gives each flight command it sends, and the vehicle the
// command is meant for, read beside the command from the same JSON object.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <nlohmann/json.hpp>

#include "binding/result.hpp"
#include "src/corvex_monitor/model/command.hpp"
#include "src/corvex_monitor/model/records.hpp"
#include "src/json/read_error.hpp"
#include "src/json/record.hpp"

namespace app_lib::corvex_monitor::model {

// Which page issued a command, that page's own count of its commands, and
// until when (the gateway's wall clock) the page waits for the answer.
struct CorvexCommandOrder {
    std::string page;
    std::uint64_t seq = 0;
    std::optional<std::uint64_t> answerByMs;
};

// A command with the order its page gave it and the vehicle it is meant
// for (its agent at its endpoint, as the session names it), each if any.
struct CorvexOrderedCommand {
    CorvexMonitorCommand command;
    std::optional<CorvexCommandOrder> order;
    std::optional<CorvexSessionVehicle> vehicle;

    // From a page command's argument.
    static tolvane::Result<CorvexOrderedCommand, tolvane::json::ReadError> from_value(const nlohmann::json& value);
};

// From a request body: messages name the member at fault and its position.
tolvane::Result<CorvexOrderedCommand, tolvane::json::ReadError> read_ordered_command_text(std::string_view text);

// The members `order` and `vehicle` of a command's object; the rest is the command's.
struct CorvexCommandMembers {
    std::optional<CorvexCommandOrder> order;
    std::optional<CorvexSessionVehicle> vehicle;
};

}  // namespace app_lib::corvex_monitor::model

template <>
struct tolvane::json::Record<app_lib::corvex_monitor::model::CorvexCommandOrder> {
    using T = app_lib::corvex_monitor::model::CorvexCommandOrder;
    static constexpr std::string_view name = "CorvexCommandOrder";
    static constexpr auto fields = std::tuple{field("page", &T::page), field("seq", &T::seq),
                                              field("answerByMs", &T::answerByMs)};
};

template <>
struct tolvane::json::Record<app_lib::corvex_monitor::model::CorvexCommandMembers> {
    using T = app_lib::corvex_monitor::model::CorvexCommandMembers;
    static constexpr std::string_view name = "CorvexMonitorCommand";
    static constexpr auto fields = std::tuple{field("order", &T::order), field("vehicle", &T::vehicle)};
};
