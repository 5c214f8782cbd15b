/*
 * Turns typed command, system-service and subscription calls into the runtime's untyped entry
 * points. Publishing wrappers hand a record to a template that checks for a bound runtime and
 * encodes the record with encode_payload. The template then passes the bytes, the type's
 * message_type and a TTL to the runtime. Subscription wrappers hand a typed handler to one
 * template that chooses, at compile time, which runtime subscribe call receives it. Every entry
 * point checks runtime_ first.
 */
#include "link/runtime/facades.hpp"

#include "link/runtime/runtime.hpp"

namespace corvex {

namespace {

// TTL handed to the runtime with every command publish; callers cannot change it.
constexpr uint32_t COMMAND_TTL_MS = 1000;
// TTL for every system-service request; responses take theirs from the caller instead.
constexpr uint32_t REQUEST_TTL_MS = 3000;

}  // namespace

// Shared by all command wrappers. A missing runtime gives INVALID_ARGUMENT, an encoding failure
// gives ENCODE_ERROR with nothing sent, and otherwise the runtime's result is returned as it is.
// Being defined only in this file, the template is instantiated just for the command types the
// wrappers below pass it.
template <typename T>
ErrorCode CommandPublisher::publish(const std::string& peer_id, uint64_t session_id,
                                    const TargetSelector& target, const T& command, CommandHandle* handle,
                                    uint64_t message_id) {
    // Checked before encoding, so an unbound facade does no work at all.
    if (runtime_ == nullptr) {
        return ErrorCode::INVALID_ARGUMENT;
    }
    BufferWriter payload = encode_payload(command);
    // A payload whose encoding failed is never handed to the runtime.
    if (!payload.ok()) {
        return ErrorCode::ENCODE_ERROR;
    }
    // T::message_type tells the runtime which command the bytes hold. handle and message_id are
    // passed through untouched.
    return runtime_->publish_command_payload(peer_id, session_id, target, T::message_type, payload.bytes(),
                                             handle, COMMAND_TTL_MS, message_id);
}

// Each named command wrapper only fixes the command type, so the message type is chosen at compile
// time from the record's type.
ErrorCode CommandPublisher::publish_takeoff(const std::string& peer_id, uint64_t session_id,
                                            const TargetSelector& target, const TakeoffCommand& command,
                                            CommandHandle* handle, uint64_t message_id) {
    return publish(peer_id, session_id, target, command, handle, message_id);
}

ErrorCode CommandPublisher::publish_land(const std::string& peer_id, uint64_t session_id,
                                         const TargetSelector& target, const LandCommand& command,
                                         CommandHandle* handle, uint64_t message_id) {
    return publish(peer_id, session_id, target, command, handle, message_id);
}

ErrorCode CommandPublisher::publish_return(const std::string& peer_id, uint64_t session_id,
                                           const TargetSelector& target, const ReturnCommand& command,
                                           CommandHandle* handle, uint64_t message_id) {
    return publish(peer_id, session_id, target, command, handle, message_id);
}

ErrorCode CommandPublisher::publish_goto(const std::string& peer_id, uint64_t session_id,
                                         const TargetSelector& target, const GotoCommand& command,
                                         CommandHandle* handle, uint64_t message_id) {
    return publish(peer_id, session_id, target, command, handle, message_id);
}

ErrorCode CommandPublisher::publish_velocity_setpoint(const std::string& peer_id, uint64_t session_id,
                                                      const TargetSelector& target,
                                                      const VelocitySetpointCommand& command,
                                                      CommandHandle* handle, uint64_t message_id) {
    return publish(peer_id, session_id, target, command, handle, message_id);
}

// Unlike the five wrappers above, trajectory chunks and formation tasks take no message_id. They
// rely on the default that the declaration of publish supplies.
ErrorCode CommandPublisher::publish_trajectory_chunk(const std::string& peer_id, uint64_t session_id,
                                                     const TargetSelector& target,
                                                     const TrajectoryChunkCommand& command,
                                                     CommandHandle* handle) {
    return publish(peer_id, session_id, target, command, handle);
}

ErrorCode CommandPublisher::publish_formation_task(const std::string& peer_id, uint64_t session_id,
                                                   const TargetSelector& target,
                                                   const FormationTaskCommand& command,
                                                   CommandHandle* handle) {
    return publish(peer_id, session_id, target, command, handle);
}

// Same checks as publish: INVALID_ARGUMENT with no runtime, and ENCODE_ERROR when the record
// cannot be encoded. The request then goes out with the fixed REQUEST_TTL_MS and the caller's
// handle.
template <typename T>
ErrorCode SystemServicePublisher::request(const std::string& peer_id, uint64_t session_id,
                                          const TargetSelector& target, const T& record,
                                          SystemServiceHandle* handle) {
    if (runtime_ == nullptr) {
        return ErrorCode::INVALID_ARGUMENT;
    }
    BufferWriter payload = encode_payload(record);
    if (!payload.ok()) {
        return ErrorCode::ENCODE_ERROR;
    }
    // handle is handed on for the runtime to use; this template neither reads nor writes it.
    return runtime_->publish_system_service_request_payload(peer_id, session_id, target, T::message_type,
                                                            payload.bytes(), handle, REQUEST_TTL_MS);
}

// Replies to a received request. The runtime is given the request event itself rather than a peer,
// session and target, and the caller picks the TTL.
template <typename T>
ErrorCode SystemServicePublisher::respond(const EnvelopeEvent& request_event, const T& record,
                                          uint32_t ttl_ms) {
    if (runtime_ == nullptr) {
        return ErrorCode::INVALID_ARGUMENT;
    }
    BufferWriter payload = encode_payload(record);
    if (!payload.ok()) {
        return ErrorCode::ENCODE_ERROR;
    }
    // The runtime's result is returned unchanged, so its error codes reach the caller as they are.
    return runtime_->reply_system_service_payload(request_event, T::message_type, payload.bytes(), ttl_ms);
}

// The four request wrappers differ only in record type. Each shares REQUEST_TTL_MS and the error
// rules of request.
ErrorCode SystemServicePublisher::publish_feature_list_request(const std::string& peer_id,
                                                               uint64_t session_id,
                                                               const TargetSelector& target,
                                                               const FeatureListRequest& record,
                                                               SystemServiceHandle* handle) {
    return request(peer_id, session_id, target, record, handle);
}

ErrorCode SystemServicePublisher::publish_feature_get_request(const std::string& peer_id, uint64_t session_id,
                                                              const TargetSelector& target,
                                                              const FeatureGetRequest& record,
                                                              SystemServiceHandle* handle) {
    return request(peer_id, session_id, target, record, handle);
}

ErrorCode SystemServicePublisher::publish_feature_start_request(const std::string& peer_id,
                                                                uint64_t session_id,
                                                                const TargetSelector& target,
                                                                const FeatureStartRequest& record,
                                                                SystemServiceHandle* handle) {
    return request(peer_id, session_id, target, record, handle);
}

ErrorCode SystemServicePublisher::publish_feature_stop_request(const std::string& peer_id,
                                                               uint64_t session_id,
                                                               const TargetSelector& target,
                                                               const FeatureStopRequest& record,
                                                               SystemServiceHandle* handle) {
    return request(peer_id, session_id, target, record, handle);
}

// Response wrappers pass the caller's ttl_ms through respond, unlike requests, whose TTL is fixed.
ErrorCode SystemServicePublisher::publish_feature_list_response(const EnvelopeEvent& request_event,
                                                                const FeatureListResponse& record,
                                                                uint32_t ttl_ms) {
    return respond(request_event, record, ttl_ms);
}

ErrorCode SystemServicePublisher::publish_feature_get_response(const EnvelopeEvent& request_event,
                                                               const FeatureGetResponse& record,
                                                               uint32_t ttl_ms) {
    return respond(request_event, record, ttl_ms);
}

ErrorCode SystemServicePublisher::publish_feature_start_response(const EnvelopeEvent& request_event,
                                                                 const FeatureStartResponse& record,
                                                                 uint32_t ttl_ms) {
    return respond(request_event, record, ttl_ms);
}

ErrorCode SystemServicePublisher::publish_feature_stop_response(const EnvelopeEvent& request_event,
                                                                const FeatureStopResponse& record,
                                                                uint32_t ttl_ms) {
    return respond(request_event, record, ttl_ms);
}

// With no runtime bound, unsubscribing silently does nothing; the id is not checked here.
void SubscriberFacade::unsubscribe(uint64_t id) {
    if (runtime_ != nullptr) {
        runtime_->unsubscribe_semantic(id);
    }
}

// Arg is deduced from the handler's type, and if constexpr picks the runtime entry at compile
// time, so only the chosen branch has to compile for a given Arg. A facade without a runtime
// returns 0 and keeps no handler.
template <typename Arg>
uint64_t SubscriberFacade::subscribe(TypedHandler<Arg> handler) {
    if (runtime_ == nullptr) {
        return 0;
    }
    // Authority status and packet traces have their own runtime subscribe calls; every other type
    // goes through the shared subscribe_internal.
    if constexpr (std::is_same_v<Arg, TypedMessage<AuthorityStatus>>) {
        return runtime_->subscribe_authority_status_internal(std::move(handler));
    } else if constexpr (std::is_same_v<Arg, PacketTraceRecord>) {
        return runtime_->subscribe_packet_trace_internal(std::move(handler));
    } else {
        // The handler is moved into a SubscriptionHandler built in place to hold
        // TypedHandler<Arg>, the one form subscribe_internal takes for all remaining types.
        return runtime_->subscribe_internal(
            SubscriptionHandler(std::in_place_type<TypedHandler<Arg>>, std::move(handler)));
    }
}

// Command subscriptions use the InboundCommandView of each command type as Arg, so all of them
// take the subscribe_internal branch.
uint64_t CommandSubscriber::subscribe_takeoff(TypedHandler<InboundCommandView<TakeoffCommand>> handler) {
    return subscribe(std::move(handler));
}
uint64_t CommandSubscriber::subscribe_land(TypedHandler<InboundCommandView<LandCommand>> handler) {
    return subscribe(std::move(handler));
}
uint64_t CommandSubscriber::subscribe_return(TypedHandler<InboundCommandView<ReturnCommand>> handler) {
    return subscribe(std::move(handler));
}
uint64_t CommandSubscriber::subscribe_goto(TypedHandler<InboundCommandView<GotoCommand>> handler) {
    return subscribe(std::move(handler));
}
// Velocity setpoints, trajectory chunks and formation tasks are subscribed exactly like the
// simpler commands; nothing here treats them differently.
uint64_t CommandSubscriber::subscribe_velocity_setpoint(
    TypedHandler<InboundCommandView<VelocitySetpointCommand>> handler) {
    return subscribe(std::move(handler));
}
uint64_t CommandSubscriber::subscribe_trajectory_chunk(
    TypedHandler<InboundCommandView<TrajectoryChunkCommand>> handler) {
    return subscribe(std::move(handler));
}
uint64_t CommandSubscriber::subscribe_formation_task(
    TypedHandler<InboundCommandView<FormationTaskCommand>> handler) {
    return subscribe(std::move(handler));
}

// State subscriptions wrap each snapshot type in TypedMessage. None of them matches the two
// special cases, so all reach subscribe_internal.
uint64_t StateSubscriber::subscribe_vehicle_core(TypedHandler<TypedMessage<VehicleCoreState>> handler) {
    return subscribe(std::move(handler));
}
uint64_t StateSubscriber::subscribe_px4_state(TypedHandler<TypedMessage<Px4StateSnapshot>> handler) {
    return subscribe(std::move(handler));
}
uint64_t StateSubscriber::subscribe_odom_status(TypedHandler<TypedMessage<OdomStatusSnapshot>> handler) {
    return subscribe(std::move(handler));
}
uint64_t StateSubscriber::subscribe_uav_control_fsm_state(
    TypedHandler<TypedMessage<UavControlFsmStateSnapshot>> handler) {
    return subscribe(std::move(handler));
}
uint64_t StateSubscriber::subscribe_uav_controller_state(
    TypedHandler<TypedMessage<UavControllerStateSnapshot>> handler) {
    return subscribe(std::move(handler));
}
uint64_t StateSubscriber::subscribe_gimbal_params(TypedHandler<TypedMessage<GimbalParamsSnapshot>> handler) {
    return subscribe(std::move(handler));
}
uint64_t StateSubscriber::subscribe_local_odom(TypedHandler<TypedMessage<LocalOdomSnapshot>> handler) {
    return subscribe(std::move(handler));
}
uint64_t StateSubscriber::subscribe_uav_control_cmd(
    TypedHandler<TypedMessage<UavControlCmdSnapshot>> handler) {
    return subscribe(std::move(handler));
}
uint64_t StateSubscriber::subscribe_uav_control_state(
    TypedHandler<TypedMessage<UavControlStateSnapshot>> handler) {
    return subscribe(std::move(handler));
}
uint64_t StateSubscriber::subscribe_command_execution_status(
    TypedHandler<TypedMessage<CommandExecutionStatusSnapshot>> handler) {
    return subscribe(std::move(handler));
}
uint64_t StateSubscriber::subscribe_odom_state(TypedHandler<TypedMessage<OdomStateSnapshot>> handler) {
    return subscribe(std::move(handler));
}
uint64_t StateSubscriber::subscribe_tolvane_runtime_diagnostic(
    TypedHandler<TypedMessage<TolvaneRuntimeDiagnosticSnapshot>> handler) {
    return subscribe(std::move(handler));
}

// Event subscriptions; of these, only authority status and packet trace take the dedicated
// branches in subscribe.
uint64_t EventSubscriber::subscribe_vehicle_event(TypedHandler<TypedMessage<VehicleEvent>> handler) {
    return subscribe(std::move(handler));
}
uint64_t EventSubscriber::subscribe_command_results(TypedHandler<TypedMessage<CommandResult>> handler) {
    return subscribe(std::move(handler));
}
// TypedMessage<AuthorityStatus> is exactly the type subscribe tests for, so this handler goes to
// subscribe_authority_status_internal.
uint64_t EventSubscriber::subscribe_authority_status(TypedHandler<TypedMessage<AuthorityStatus>> handler) {
    return subscribe(std::move(handler));
}
uint64_t EventSubscriber::subscribe_bulk_channel_descriptors(
    TypedHandler<TypedMessage<BulkChannelDescriptor>> handler) {
    return subscribe(std::move(handler));
}
// PacketTraceRecord is passed bare rather than inside a TypedMessage, which matches the second
// special case in subscribe.
uint64_t EventSubscriber::subscribe_packet_trace(TypedHandler<PacketTraceRecord> handler) {
    return subscribe(std::move(handler));
}

// Requests arrive as InboundSystemServiceRequestView and responses as TypedMessage; both kinds go
// through subscribe_internal.
uint64_t SystemServiceSubscriber::subscribe_feature_list_requests(
    TypedHandler<InboundSystemServiceRequestView<FeatureListRequest>> handler) {
    return subscribe(std::move(handler));
}
uint64_t SystemServiceSubscriber::subscribe_feature_list_responses(
    TypedHandler<TypedMessage<FeatureListResponse>> handler) {
    return subscribe(std::move(handler));
}
uint64_t SystemServiceSubscriber::subscribe_feature_get_requests(
    TypedHandler<InboundSystemServiceRequestView<FeatureGetRequest>> handler) {
    return subscribe(std::move(handler));
}
uint64_t SystemServiceSubscriber::subscribe_feature_get_responses(
    TypedHandler<TypedMessage<FeatureGetResponse>> handler) {
    return subscribe(std::move(handler));
}
uint64_t SystemServiceSubscriber::subscribe_feature_start_requests(
    TypedHandler<InboundSystemServiceRequestView<FeatureStartRequest>> handler) {
    return subscribe(std::move(handler));
}
uint64_t SystemServiceSubscriber::subscribe_feature_start_responses(
    TypedHandler<TypedMessage<FeatureStartResponse>> handler) {
    return subscribe(std::move(handler));
}
uint64_t SystemServiceSubscriber::subscribe_feature_stop_requests(
    TypedHandler<InboundSystemServiceRequestView<FeatureStopRequest>> handler) {
    return subscribe(std::move(handler));
}
uint64_t SystemServiceSubscriber::subscribe_feature_stop_responses(
    TypedHandler<TypedMessage<FeatureStopResponse>> handler) {
    return subscribe(std::move(handler));
}

}  // namespace corvex
