#include "src/corvex_monitor/model/command_order.hpp"

#include <utility>

#include "src/json/typed_reader.hpp"

namespace app_lib::corvex_monitor::model {

namespace {

// Only the object form carries an order; the array form is the command alone.
bool object_text(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && text[first] == '{';
}

}  // namespace

tolvane::Result<CorvexOrderedCommand, tolvane::json::ReadError> CorvexOrderedCommand::from_value(
    const nlohmann::json& value) {
    auto command = tolvane::json::read_value<CorvexMonitorCommand>(value);
    if (!command) return tolvane::err(std::move(command.error()));
    CorvexOrderedCommand out{std::move(command).value(), std::nullopt};
    if (value.is_object()) {
        auto member = tolvane::json::read_value<CorvexCommandOrderMember>(value);
        if (!member) return tolvane::err(std::move(member.error()));
        out.order = std::move(member->order);
    }
    return out;
}

tolvane::Result<CorvexOrderedCommand, tolvane::json::ReadError> read_ordered_command_text(std::string_view text) {
    auto command = tolvane::json::read_text<CorvexMonitorCommand>(text);
    if (!command) return tolvane::err(std::move(command.error()));
    CorvexOrderedCommand out{std::move(command).value(), std::nullopt};
    if (object_text(text)) {
        auto member = tolvane::json::read_text<CorvexCommandOrderMember>(text);
        if (!member) return tolvane::err(std::move(member.error()));
        out.order = std::move(member->order);
    }
    return out;
}

}  // namespace app_lib::corvex_monitor::model
