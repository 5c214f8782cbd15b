#pragma once
#include <cstdint>
#include <string>

#include "binding/src/types.hpp"
#include "corvex_ffi.h"

namespace app_lib::corvex_monitor::operations {

// Control source and lease of every authority request and renewal.
inline constexpr std::uint8_t control_source = 1;
inline constexpr std::uint32_t authority_lease_ms = 3000;

// The vehicle named by the configuration's agent id (entity scope, agent type 2).
corvex_target_selector vehicle_target(std::uint32_t agentId);

// The session state word shown to the operator ("ACTIVE", "LOST", ...).
std::string session_state_name(const corvex::types::SessionState& state);

}  // namespace app_lib::corvex_monitor::operations
