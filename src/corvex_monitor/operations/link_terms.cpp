/*
 * Converts monitor terms into the link binding's: a target selector for the configured vehicle and
 * the operator's word for a session state.
 */
#include "src/corvex_monitor/operations/link_terms.hpp"

#include <array>
#include <string_view>

namespace app_lib::corvex_monitor::operations {

corvex_target_selector vehicle_target(std::uint32_t agentId) {
    corvex_target_selector target{};
    target.struct_size = sizeof(corvex_target_selector);
    target.scope = 1;
    target.agent_type = 2;
    target.target_id = agentId;
    return target;
}

std::string session_state_name(const corvex::types::SessionState& state) {
    static constexpr std::array<std::string_view, 10> names = {
        "DISCOVERED", "HANDSHAKING", "AUTHENTICATED", "NEGOTIATED", "ACTIVE",
        "DRAINING",   "CLOSED",      "LOST",          "INVALID",    "UNKNOWN"};
    // Indexes by the enum's numeric value, so the table's order must follow the SessionStateName
    // values.
    return std::string(names[static_cast<std::size_t>(state.name)]);
}

}  // namespace app_lib::corvex_monitor::operations
