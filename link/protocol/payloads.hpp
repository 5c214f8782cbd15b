#pragma once
// Every link payload record with its codec.
#include "link/protocol/payloads/authority.hpp"
#include "link/protocol/payloads/commands.hpp"
#include "link/protocol/payloads/diagnostics.hpp"
#include "link/protocol/payloads/features.hpp"
#include "link/protocol/payloads/link_enums.hpp"
#include "link/protocol/payloads/odometry.hpp"
#include "link/protocol/payloads/session.hpp"
#include "link/protocol/payloads/state_common.hpp"
#include "link/protocol/payloads/vehicle_control.hpp"
#include "link/protocol/payloads/vehicle_state.hpp"
#include "link/protocol/payloads/wire_codec.hpp"
