#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/protocol/envelope.hpp"
#include "link/protocol/payloads.hpp"
#include "link/runtime/authority_lease.hpp"
#include "link/config/runtime_config.hpp"
#include "link/runtime/session_facades.hpp"
#include "link/runtime/session_types.hpp"
#include "link/transport/event_bus.hpp"
#include "link/transport/tcp_client_pool.hpp"
#include "link/transport/tcp_server.hpp"
#include "link/transport/udp_transport.hpp"
// ---- facades of commands, state and features ----
#include "link/runtime/facades.hpp"
#include "link/runtime/message_views.hpp"
#include "link/runtime/subscription_kinds.hpp"
// ---- end facades ----

namespace corvex {

// One link endpoint: its configuration copy, event bus, transports and
// facades. Every table the protocols need lives in the private Impl
// (runtime_impl.hpp). The runtime starts no thread: inbound envelopes are
// checked and dispatched on the transport thread that decoded them.
//
// start, stop and the destructor must not run concurrently with each other or
// with any other operation; everything else may be called from any thread.
class Runtime {
public:
    struct Impl;

    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Starts UDP, then the TCP client pool, then the TCP server; a failure
    // stops those already started and returns the failing code. 0 at once
    // when already running (the given record is then ignored).
    ErrorCode start(const RuntimeConfig& config);
    // Stops the transports in reverse order and forgets sessions, leases,
    // replay keys and caches. Subscriptions and id counters survive.
    void stop();

    uint64_t allocate_session_id();
    uint64_t allocate_message_id();

    // Replaces the wall clock (ms since the Unix epoch) that expiry and lease
    // times are read from. For tests; call before start.
    void set_clock(std::function<uint64_t()> now_ms);

    // Inbound gate and link handler, installed on the event bus by start.
    void handle_envelope(const EnvelopeEvent& event);
    void handle_link_event(const LinkEvent& event);

    // Outbound routing. Both tag their own copy of the envelope.
    ErrorCode send_envelope_to_peer(const std::string& peer_id, const SecureEnvelope& envelope);
    ErrorCode reply_on_route(const EnvelopeEvent& inbound, const SecureEnvelope& answer);

    // Sessions.
    ErrorCode send_session_payload(const std::string& peer_id, uint64_t session_id, uint64_t correlation_id,
                                   uint16_t message_type, const std::vector<uint8_t>& payload, uint32_t ttl_ms);
    bool describe_session_internal(const std::string& peer_id, uint64_t session_id, SessionDescriptor* out) const;
    bool describe_session_internal(uint64_t session_id, SessionDescriptor* out) const;
    bool find_active_session_internal(SessionDescriptor* out) const;
    void handle_session_envelope(const EnvelopeEvent& event);

    // Authority leases.
    ErrorCode request_authority(const std::string& peer_id, uint64_t session_id, const TargetSelector& target,
                                ControlSource control_source, uint32_t lease_ms, bool preempt);
    ErrorCode renew_authority(const std::string& peer_id, uint64_t session_id, const TargetSelector& target,
                              ControlSource control_source, uint32_t lease_ms);
    ErrorCode release_authority(const std::string& peer_id, uint64_t session_id, const TargetSelector& target);
    bool current_authority(AuthorityLease* out) const;
    bool current_authority_for_target(const TargetSelector& target, AuthorityLease* out) const;
    void handle_authority_envelope(const EnvelopeEvent& event);
    uint64_t subscribe_authority_status_internal(std::function<void(const TypedMessage<AuthorityStatus>&)> handler);

    // Family handlers of commands, results, state, bulk channels and the
    // system service (runtime_commands.cpp, runtime_state.cpp,
    // runtime_features.cpp), called by the gate.
    void handle_command_envelope(const EnvelopeEvent& event);
    void handle_command_result_envelope(const EnvelopeEvent& event);
    void handle_state_snapshot_envelope(const EnvelopeEvent& event);
    void handle_state_event_envelope(const EnvelopeEvent& event);
    void handle_bulk_channel_descriptor_envelope(const EnvelopeEvent& event);
    void handle_system_service_envelope(const EnvelopeEvent& event);

    // ---- operations of commands, state, features and subscriptions ----
    // Commands (family 3) and their results (family 4). A publish on a
    // session known as CLOSED, LOST or INVALID is refused with REJECTED.
    // `message_id`, when not 0, is one that allocate_message_id handed out
    // earlier (else INVALID_ARGUMENT): the command keeps the place among its
    // session's flight commands that the id gives it, so a Land or Return
    // numbered after it overtakes it however late it is sent.
    ErrorCode publish_command_payload(const std::string& peer_id, uint64_t session_id, const TargetSelector& target,
                                      uint16_t message_type, const std::vector<uint8_t>& payload,
                                      CommandHandle* handle, uint32_t ttl_ms, uint64_t message_id = 0);
    // One result for the command that arrived as `command_event`, on its route.
    ErrorCode reply_command_result(const EnvelopeEvent& command_event, const CommandResult& result, uint32_t ttl_ms);
    // The automatic received, accepted, in-progress and succeeded results.
    void publish_command_result_sequence(const EnvelopeEvent& command_event, const SecureEnvelope& command);

    // State snapshots (family 5), vehicle events (6) and bulk channel
    // descriptors (7); `session_id` is carried as given.
    ErrorCode publish_vehicle_core_state(const std::string& peer_id, const TargetSelector& target,
                                         const VehicleCoreState& state, uint64_t session_id);
    ErrorCode publish_px4_state(const std::string& peer_id, const TargetSelector& target,
                                const Px4StateSnapshot& state, uint64_t session_id);
    ErrorCode publish_odom_status(const std::string& peer_id, const TargetSelector& target,
                                  const OdomStatusSnapshot& state, uint64_t session_id);
    ErrorCode publish_uav_control_fsm_state(const std::string& peer_id, const TargetSelector& target,
                                            const UavControlFsmStateSnapshot& state, uint64_t session_id);
    ErrorCode publish_uav_controller_state(const std::string& peer_id, const TargetSelector& target,
                                           const UavControllerStateSnapshot& state, uint64_t session_id);
    ErrorCode publish_gimbal_params(const std::string& peer_id, const TargetSelector& target,
                                    const GimbalParamsSnapshot& state, uint64_t session_id);
    ErrorCode publish_local_odom(const std::string& peer_id, const TargetSelector& target,
                                 const LocalOdomSnapshot& state, uint64_t session_id);
    ErrorCode publish_uav_control_cmd(const std::string& peer_id, const TargetSelector& target,
                                      const UavControlCmdSnapshot& state, uint64_t session_id);
    ErrorCode publish_uav_control_state(const std::string& peer_id, const TargetSelector& target,
                                        const UavControlStateSnapshot& state, uint64_t session_id);
    ErrorCode publish_odom_state(const std::string& peer_id, const TargetSelector& target,
                                 const OdomStateSnapshot& state, uint64_t session_id);
    ErrorCode publish_tolvane_runtime_diagnostic(const std::string& peer_id, const TargetSelector& target,
                                                 const TolvaneRuntimeDiagnosticSnapshot& state, uint64_t session_id);
    ErrorCode publish_command_execution_status(const std::string& peer_id, const TargetSelector& target,
                                               const CommandExecutionStatusSnapshot& state, uint64_t session_id);
    ErrorCode publish_vehicle_event(const std::string& peer_id, const TargetSelector& target,
                                    const VehicleEvent& event, uint64_t session_id);
    ErrorCode publish_bulk_channel_descriptor(const std::string& peer_id, const TargetSelector& target,
                                              const BulkChannelDescriptor& descriptor, uint64_t session_id);
    // The last offered descriptor of a channel, if any.
    bool current_bulk_channel(uint32_t channel_id, BulkChannelDescriptor* out) const;
    // Type 12 of family 5: delivers the report and derives one command result
    // per finished command.
    void handle_command_execution_status_snapshot(const EnvelopeEvent& event);

    // System-service requests and responses (family 8).
    ErrorCode publish_system_service_request_payload(const std::string& peer_id, uint64_t session_id,
                                                     const TargetSelector& target, uint16_t message_type,
                                                     const std::vector<uint8_t>& payload,
                                                     SystemServiceHandle* handle, uint32_t ttl_ms);
    ErrorCode reply_system_service_payload(const EnvelopeEvent& request_event, uint16_t message_type,
                                           const std::vector<uint8_t>& payload, uint32_t ttl_ms);

    // Typed subscriptions: every kind draws its id from one counter, and one
    // removal serves every kind. Handlers run on transport threads, unlocked.
    uint64_t subscribe_internal(SubscriptionHandler handler);
    uint64_t subscribe_packet_trace_internal(std::function<void(const PacketTraceRecord&)> handler);
    void unsubscribe_semantic(uint64_t id);

    // Replaces the monotonic clock (ms) that trajectory gaps are measured on.
    // For tests; call before start.
    void set_monotonic_clock(std::function<uint64_t()> now_ms);
    // ---- end operations ----

private:
    friend class SessionClient;
    // Declared first so that it is destroyed last.
    std::unique_ptr<Impl> impl;

public:
    RuntimeConfig config;
    EventBus event_bus;
    UdpTransport udp_transport;
    TcpClientPool tcp_client_pool;
    TcpServer tcp_server;
    SessionClient session_client{this};
    SessionServer session_server{this};
    // ---- facade members of commands, state and features ----
    CommandPublisher command_publisher{this};
    CommandSubscriber command_subscriber{this};
    StateSubscriber state_subscriber{this};
    EventSubscriber event_subscriber{this};
    SystemServicePublisher system_service_publisher{this};
    SystemServiceSubscriber system_service_subscriber{this};
    // ---- end facade members ----
    std::atomic<bool> running{false};
};

}  // namespace corvex
