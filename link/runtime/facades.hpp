/*
 * Facades over a Runtime for sending and receiving typed link messages. Each holds a Runtime
 * pointer, given at construction or by bind. Publishers turn one typed record into an outbound
 * flight command, feature request or feature response through a private template (publish,
 * request, respond). Subscribers register a TypedHandler for one record kind through
 * SubscriberFacade::subscribe and get an id that unsubscribe later removes. Replies are built from
 * the EnvelopeEvent carried in an inbound view, so whoever answers a command or request needs the
 * view its handler was given.
 */
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "link/protocol/error_code.hpp"
#include "link/protocol/payloads.hpp"
#include "link/runtime/message_views.hpp"
#include "link/transport/event_bus.hpp"
#include "link/transport/packet_trace_store.hpp"

namespace corvex {

class Runtime;

template <typename Arg>
using TypedHandler = std::function<void(const Arg&)>;

// Base of the facades: a runtime pointer, null while unbound.
class RuntimeFacade {
public:
    RuntimeFacade() = default;
    explicit RuntimeFacade(Runtime* runtime) : runtime_(runtime) {}
    // Lets a default-constructed facade be bound later; calls made after this go to the new
    // runtime.
    void bind(Runtime* runtime) { runtime_ = runtime; }

protected:
    Runtime* runtime_ = nullptr;
};

// Sends flight commands; the vehicle answers with command results.
// `message_id`, when not 0, is one the runtime's allocate_message_id handed
// out earlier: the command's place among its session's flight commands (see
// Runtime::publish_command_payload).
class CommandPublisher : public RuntimeFacade {
public:
    using RuntimeFacade::RuntimeFacade;

    // The handle is optional and null by default. On success it receives the session, the message
    // id, a correlation id equal to it, and the target.
    ErrorCode publish_takeoff(const std::string& peer_id, uint64_t session_id, const TargetSelector& target,
                              const TakeoffCommand& command, CommandHandle* handle = nullptr,
                              uint64_t message_id = 0);
    // Unlike other flight commands, a Land is not refused with LINK_BUSY when
    // limits::max_untaken_commands commands are already untaken on the link. It is also not sent
    // again while another Land is on its way.
    ErrorCode publish_land(const std::string& peer_id, uint64_t session_id, const TargetSelector& target,
                           const LandCommand& command, CommandHandle* handle = nullptr, uint64_t message_id = 0);
    // Return follows the same rule as Land: it is never refused for the untaken-command bound, and
    // is not repeated while one is in flight.
    ErrorCode publish_return(const std::string& peer_id, uint64_t session_id, const TargetSelector& target,
                             const ReturnCommand& command, CommandHandle* handle = nullptr, uint64_t message_id = 0);
    // Goto and the other non-Land, non-Return commands count toward limits::max_untaken_commands
    // per link; one beyond that bound returns LINK_BUSY at once.
    ErrorCode publish_goto(const std::string& peer_id, uint64_t session_id, const TargetSelector& target,
                           const GotoCommand& command, CommandHandle* handle = nullptr, uint64_t message_id = 0);
    ErrorCode publish_velocity_setpoint(const std::string& peer_id, uint64_t session_id,
                                        const TargetSelector& target, const VelocitySetpointCommand& command,
                                        CommandHandle* handle = nullptr, uint64_t message_id = 0);
    // Takes no message_id, unlike the single commands above. The receiving side reassembles chunks
    // per peer, session and target, into at most limits::max_trajectory_points points, before its
    // subscribers see one whole trajectory.
    ErrorCode publish_trajectory_chunk(const std::string& peer_id, uint64_t session_id,
                                       const TargetSelector& target, const TrajectoryChunkCommand& command,
                                       CommandHandle* handle = nullptr);
    // Also takes no message_id, so it reaches publish with the default 0.
    ErrorCode publish_formation_task(const std::string& peer_id, uint64_t session_id,
                                     const TargetSelector& target, const FormationTaskCommand& command,
                                     CommandHandle* handle = nullptr);

private:
    // The shared path of every public publish_* method, with T the command record. The default
    // lets the trajectory and formation callers omit message_id.
    template <typename T>
    ErrorCode publish(const std::string& peer_id, uint64_t session_id, const TargetSelector& target,
                      const T& command, CommandHandle* handle, uint64_t message_id = 0);
};

// Sends feature requests (operator side) and answers them (vehicle side).
class SystemServicePublisher : public RuntimeFacade {
public:
    using RuntimeFacade::RuntimeFacade;

    // On success, the handle's message id is the correlation_id that the matching response carries
    // back.
    ErrorCode publish_feature_list_request(const std::string& peer_id, uint64_t session_id,
                                           const TargetSelector& target, const FeatureListRequest& request,
                                           SystemServiceHandle* handle = nullptr);
    ErrorCode publish_feature_get_request(const std::string& peer_id, uint64_t session_id,
                                          const TargetSelector& target, const FeatureGetRequest& request,
                                          SystemServiceHandle* handle = nullptr);
    ErrorCode publish_feature_start_request(const std::string& peer_id, uint64_t session_id,
                                            const TargetSelector& target, const FeatureStartRequest& request,
                                            SystemServiceHandle* handle = nullptr);
    ErrorCode publish_feature_stop_request(const std::string& peer_id, uint64_t session_id,
                                           const TargetSelector& target, const FeatureStopRequest& request,
                                           SystemServiceHandle* handle = nullptr);

    // Each answers the request that arrived as `request_event`, on its route.
    ErrorCode publish_feature_list_response(const EnvelopeEvent& request_event,
                                            const FeatureListResponse& response, uint32_t ttl_ms);
    ErrorCode publish_feature_get_response(const EnvelopeEvent& request_event,
                                           const FeatureGetResponse& response, uint32_t ttl_ms);
    ErrorCode publish_feature_start_response(const EnvelopeEvent& request_event,
                                             const FeatureStartResponse& response, uint32_t ttl_ms);
    ErrorCode publish_feature_stop_response(const EnvelopeEvent& request_event,
                                            const FeatureStopResponse& response, uint32_t ttl_ms);

private:
    // The shared path of the four request methods, with T the request record.
    template <typename T>
    ErrorCode request(const std::string& peer_id, uint64_t session_id, const TargetSelector& target,
                      const T& record, SystemServiceHandle* handle);
    // The shared path of the four response methods. It answers on the route of `request_event`,
    // with `ttl_ms` as the response's time-to-live.
    template <typename T>
    ErrorCode respond(const EnvelopeEvent& request_event, const T& record, uint32_t ttl_ms);
};

// Base of the subscriber facades. Any of them removes any registration,
// whichever facade made it.
class SubscriberFacade : public RuntimeFacade {
public:
    using RuntimeFacade::RuntimeFacade;
    // Takes an id returned by any subscribe_* call on any subscriber facade.
    void unsubscribe(uint64_t id);

protected:
    // 0 (and the handler dropped) while unbound.
    template <typename Arg>
    uint64_t subscribe(TypedHandler<Arg> handler);
};

// Vehicle side: receives accepted inbound commands. Each view keeps the whole EnvelopeEvent so
// that a command result can be sent back on the command's route.
class CommandSubscriber : public SubscriberFacade {
public:
    using SubscriberFacade::SubscriberFacade;

    uint64_t subscribe_takeoff(TypedHandler<InboundCommandView<TakeoffCommand>> handler);
    uint64_t subscribe_land(TypedHandler<InboundCommandView<LandCommand>> handler);
    uint64_t subscribe_return(TypedHandler<InboundCommandView<ReturnCommand>> handler);
    uint64_t subscribe_goto(TypedHandler<InboundCommandView<GotoCommand>> handler);
    uint64_t subscribe_velocity_setpoint(TypedHandler<InboundCommandView<VelocitySetpointCommand>> handler);
    // Receives whole trajectories only, never single chunks.
    uint64_t subscribe_trajectory_chunk(TypedHandler<InboundCommandView<TrajectoryChunkCommand>> handler);
    uint64_t subscribe_formation_task(TypedHandler<InboundCommandView<FormationTaskCommand>> handler);
};

// Each handler receives the snapshot record together with the envelope it arrived in.
class StateSubscriber : public SubscriberFacade {
public:
    using SubscriberFacade::SubscriberFacade;

    uint64_t subscribe_vehicle_core(TypedHandler<TypedMessage<VehicleCoreState>> handler);
    uint64_t subscribe_px4_state(TypedHandler<TypedMessage<Px4StateSnapshot>> handler);
    uint64_t subscribe_odom_status(TypedHandler<TypedMessage<OdomStatusSnapshot>> handler);
    uint64_t subscribe_uav_control_fsm_state(TypedHandler<TypedMessage<UavControlFsmStateSnapshot>> handler);
    uint64_t subscribe_uav_controller_state(TypedHandler<TypedMessage<UavControllerStateSnapshot>> handler);
    uint64_t subscribe_gimbal_params(TypedHandler<TypedMessage<GimbalParamsSnapshot>> handler);
    uint64_t subscribe_local_odom(TypedHandler<TypedMessage<LocalOdomSnapshot>> handler);
    uint64_t subscribe_uav_control_cmd(TypedHandler<TypedMessage<UavControlCmdSnapshot>> handler);
    uint64_t subscribe_uav_control_state(TypedHandler<TypedMessage<UavControlStateSnapshot>> handler);
    uint64_t subscribe_command_execution_status(
        TypedHandler<TypedMessage<CommandExecutionStatusSnapshot>> handler);
    uint64_t subscribe_odom_state(TypedHandler<TypedMessage<OdomStateSnapshot>> handler);
    uint64_t subscribe_tolvane_runtime_diagnostic(
        TypedHandler<TypedMessage<TolvaneRuntimeDiagnosticSnapshot>> handler);
};

// Handlers receive the record with its envelope; the packet trace is the exception and gets bare
// records.
class EventSubscriber : public SubscriberFacade {
public:
    using SubscriberFacade::SubscriberFacade;

    uint64_t subscribe_vehicle_event(TypedHandler<TypedMessage<VehicleEvent>> handler);
    // Operator side: the vehicle's answers to commands sent through CommandPublisher.
    uint64_t subscribe_command_results(TypedHandler<TypedMessage<CommandResult>> handler);
    uint64_t subscribe_authority_status(TypedHandler<TypedMessage<AuthorityStatus>> handler);
    uint64_t subscribe_bulk_channel_descriptors(TypedHandler<TypedMessage<BulkChannelDescriptor>> handler);
    // Every trace record the event bus stores, on the thread that published it.
    uint64_t subscribe_packet_trace(TypedHandler<PacketTraceRecord> handler);
};

// Requests arrive with their whole EnvelopeEvent, so the vehicle can pass it to a
// publish_feature_*_response call. Responses arrive with only their envelope, whose correlation_id
// matches the request handle's message id.
class SystemServiceSubscriber : public SubscriberFacade {
public:
    using SubscriberFacade::SubscriberFacade;

    uint64_t subscribe_feature_list_requests(
        TypedHandler<InboundSystemServiceRequestView<FeatureListRequest>> handler);
    uint64_t subscribe_feature_list_responses(TypedHandler<TypedMessage<FeatureListResponse>> handler);
    uint64_t subscribe_feature_get_requests(
        TypedHandler<InboundSystemServiceRequestView<FeatureGetRequest>> handler);
    uint64_t subscribe_feature_get_responses(TypedHandler<TypedMessage<FeatureGetResponse>> handler);
    uint64_t subscribe_feature_start_requests(
        TypedHandler<InboundSystemServiceRequestView<FeatureStartRequest>> handler);
    uint64_t subscribe_feature_start_responses(TypedHandler<TypedMessage<FeatureStartResponse>> handler);
    uint64_t subscribe_feature_stop_requests(
        TypedHandler<InboundSystemServiceRequestView<FeatureStopRequest>> handler);
    uint64_t subscribe_feature_stop_responses(TypedHandler<TypedMessage<FeatureStopResponse>> handler);
};

}  // namespace corvex
