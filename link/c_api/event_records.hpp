/*
 * Declares one builder per notice kind, each returning a complete, zero-initialised C event record
 * by value, and the yaw helper that fills the PX4 heading.
 */
#pragma once
// Builds the fixed C event records from the runtime's notices.
#include "corvex_ffi.h"
#include "link/protocol/payloads/authority.hpp"
#include "link/protocol/payloads/commands.hpp"
#include "link/protocol/payloads/features.hpp"
#include "link/protocol/payloads/vehicle_state.hpp"
#include "link/transport/event_bus.hpp"

namespace corvex_c_abi {

// Each builder only reads its notice; text longer than its field is cut, never rejected.
corvex_runtime_event make_link_event(const corvex::LinkEvent& notice);
corvex_runtime_event make_error_event(const corvex::ErrorEvent& notice);
corvex_runtime_event make_command_result_event(const corvex::TypedMessage<corvex::CommandResult>& notice);
corvex_runtime_event make_vehicle_core_state_event(const corvex::TypedMessage<corvex::VehicleCoreState>& notice);
corvex_runtime_event make_vehicle_event(const corvex::TypedMessage<corvex::VehicleEvent>& notice);
corvex_runtime_event make_feature_list_event(const corvex::TypedMessage<corvex::FeatureListResponse>& notice);
corvex_runtime_event make_feature_get_event(const corvex::TypedMessage<corvex::FeatureGetResponse>& notice);
corvex_runtime_event make_px4_state_event(const corvex::TypedMessage<corvex::Px4StateSnapshot>& notice);
// Authority status is the one typed builder that takes no ids from the envelope.
corvex_runtime_event make_authority_status_event(const corvex::TypedMessage<corvex::AuthorityStatus>& notice);

// Yaw of a unit quaternion (scalar part last), in radians.
float heading_from_orientation(const corvex::Quaternionf& q);

}  // namespace corvex_c_abi
