/*
 * Reads a flight command together with the optional order and vehicle members beside it, either
 * from a parsed JSON value or from raw text. Both paths read the command first and return its
 * error if that read fails. Only object input is then read a second time as CorvexCommandMembers.
 * The array form therefore always yields no order and no vehicle.
 */
#include "src/corvex_monitor/model/command_order.hpp"

#include <utility>

#include "src/json/typed_reader.hpp"

namespace app_lib::corvex_monitor::model {

namespace {

// Only the object form carries an order or a vehicle; the array form is the command alone.
bool object_text(std::string_view text) {
    // Only the four JSON whitespace characters are skipped, and empty or blank text gives false.
    const auto first = text.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && text[first] == '{';
}

}  // namespace

tolvane::Result<CorvexOrderedCommand, tolvane::json::ReadError> CorvexOrderedCommand::from_value(
    const nlohmann::json& value) {
    auto command = tolvane::json::read_value<CorvexMonitorCommand>(value);
    if (!command) return tolvane::err(std::move(command.error()));
    CorvexOrderedCommand out{std::move(command).value(), std::nullopt, std::nullopt};
    if (value.is_object()) {
        auto members = tolvane::json::read_value<CorvexCommandMembers>(value);
        if (!members) return tolvane::err(std::move(members.error()));
        out.order = std::move(members->order);
        out.vehicle = std::move(members->vehicle);
    }
    return out;
}

tolvane::Result<CorvexOrderedCommand, tolvane::json::ReadError> read_ordered_command_text(std::string_view text) {
    auto command = tolvane::json::read_text<CorvexMonitorCommand>(text);
    if (!command) return tolvane::err(std::move(command.error()));
    CorvexOrderedCommand out{std::move(command).value(), std::nullopt, std::nullopt};
    // The form is told by its first non-blank character, not by parsing the text again.
    if (object_text(text)) {
        auto members = tolvane::json::read_text<CorvexCommandMembers>(text);
        if (!members) return tolvane::err(std::move(members.error()));
        out.order = std::move(members->order);
        out.vehicle = std::move(members->vehicle);
    }
    return out;
}

}  // namespace app_lib::corvex_monitor::model
