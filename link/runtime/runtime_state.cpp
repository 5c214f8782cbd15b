/*
 * Publishes state records to peers and hands inbound state snapshots, vehicle events and bulk
 * channel descriptors to subscribers. Every publish method goes through one template, which takes
 * the QoS from the record's family and sends with a fresh message id. Inbound handlers first drop
 * envelopes not aimed at this runtime's identity. LatestValue snapshots must also pass a per-key
 * check before they are decoded. Command execution status reports additionally give rise to at
 * most one CommandResult per result key. The shared tables in Impl are changed only under
 * impl->mutex, and handler lists are copied under it and called after it is released.
 */
#include <chrono>

#include "link/runtime/runtime_envelope.hpp"
#include "link/runtime/runtime_impl.hpp"
#include "link/runtime/target_match.hpp"

namespace corvex {

namespace {

// Snapshot types 1 to 11; type 12 (execution status) has its own path.
using PlainSnapshots =
    RecordList<VehicleCoreState, Px4StateSnapshot, OdomStatusSnapshot, UavControlFsmStateSnapshot,
               UavControllerStateSnapshot, GimbalParamsSnapshot, LocalOdomSnapshot, UavControlCmdSnapshot,
               UavControlStateSnapshot, OdomStateSnapshot, TolvaneRuntimeDiagnosticSnapshot>;

// Snapshots keep only their latest value and events travel as events; every other family is sent
// ReliableOrdered.
constexpr QosClass qos_of(MessageFamily family) {
    switch (family) {
        case MessageFamily::StateSnapshot:
            return QosClass::LatestValue;
        case MessageFamily::StateEvent:
            return QosClass::Event;
        default:
            return QosClass::ReliableOrdered;
    }
}

// Every state publisher: the record's family and type, never expiring,
// uncorrelated, with the session id as given.
template <typename Record>
ErrorCode publish_state_record(Runtime& runtime, const std::string& peer_id, const TargetSelector& target,
                               const Record& record, uint64_t session_id) {
    SecureEnvelope envelope = make_typed_envelope(runtime.config.identity, target, session_id, 0,
                                                  qos_of(Record::family), record, 0);
    // The message id is allocated after the envelope is built, so each published record gets its
    // own id.
    envelope.message_id = runtime.allocate_message_id();
    return runtime.send_envelope_to_peer(peer_id, envelope);
}

}  // namespace

// Uses the injected clock when one is set, otherwise milliseconds of steady_clock, which never
// goes backwards.
uint64_t Runtime::Impl::monotonic_ms() const {
    if (monotonic_clock) {
        return monotonic_clock();
    }
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Passing an empty function returns monotonic_ms to steady_clock, because an empty std::function
// tests false.
void Runtime::set_monotonic_clock(std::function<uint64_t()> now_ms) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->monotonic_clock = std::move(now_ms);
}

// Takes no lock itself. Like the other _locked helpers, which these files call under impl->mutex,
// it needs its caller to hold that lock.
void Runtime::Impl::clear_protocol_tables_locked() {
    trajectories.clear();
    execution_results.clear();
    latest_values.clear();
    bulk_channels.clear();
    untaken_commands.clear();
}

// Trajectories and untaken commands are dropped only for this peer, but bulk channels are cleared
// for every peer.
void Runtime::Impl::forget_peer_locked(const std::string& peer_id) {
    trajectories.erase_peer(peer_id);
    untaken_commands.forget_peer(peer_id);
    // After any reconnect a channel counts only once it is announced again.
    bulk_channels.clear();
}

// Each publisher below only forwards to publish_state_record, so the record's type alone decides
// the family, message type and QoS. This includes the execution status, which has its own path
// only on the receiving side.
ErrorCode Runtime::publish_vehicle_core_state(const std::string& peer_id, const TargetSelector& target,
                                              const VehicleCoreState& state, uint64_t session_id) {
    return publish_state_record(*this, peer_id, target, state, session_id);
}
ErrorCode Runtime::publish_px4_state(const std::string& peer_id, const TargetSelector& target,
                                     const Px4StateSnapshot& state, uint64_t session_id) {
    return publish_state_record(*this, peer_id, target, state, session_id);
}
ErrorCode Runtime::publish_odom_status(const std::string& peer_id, const TargetSelector& target,
                                       const OdomStatusSnapshot& state, uint64_t session_id) {
    return publish_state_record(*this, peer_id, target, state, session_id);
}
ErrorCode Runtime::publish_uav_control_fsm_state(const std::string& peer_id, const TargetSelector& target,
                                                 const UavControlFsmStateSnapshot& state,
                                                 uint64_t session_id) {
    return publish_state_record(*this, peer_id, target, state, session_id);
}
ErrorCode Runtime::publish_uav_controller_state(const std::string& peer_id, const TargetSelector& target,
                                                const UavControllerStateSnapshot& state,
                                                uint64_t session_id) {
    return publish_state_record(*this, peer_id, target, state, session_id);
}
ErrorCode Runtime::publish_gimbal_params(const std::string& peer_id, const TargetSelector& target,
                                         const GimbalParamsSnapshot& state, uint64_t session_id) {
    return publish_state_record(*this, peer_id, target, state, session_id);
}
ErrorCode Runtime::publish_local_odom(const std::string& peer_id, const TargetSelector& target,
                                      const LocalOdomSnapshot& state, uint64_t session_id) {
    return publish_state_record(*this, peer_id, target, state, session_id);
}
ErrorCode Runtime::publish_uav_control_cmd(const std::string& peer_id, const TargetSelector& target,
                                           const UavControlCmdSnapshot& state, uint64_t session_id) {
    return publish_state_record(*this, peer_id, target, state, session_id);
}
ErrorCode Runtime::publish_uav_control_state(const std::string& peer_id, const TargetSelector& target,
                                             const UavControlStateSnapshot& state, uint64_t session_id) {
    return publish_state_record(*this, peer_id, target, state, session_id);
}
ErrorCode Runtime::publish_odom_state(const std::string& peer_id, const TargetSelector& target,
                                      const OdomStateSnapshot& state, uint64_t session_id) {
    return publish_state_record(*this, peer_id, target, state, session_id);
}
ErrorCode Runtime::publish_tolvane_runtime_diagnostic(const std::string& peer_id,
                                                      const TargetSelector& target,
                                                      const TolvaneRuntimeDiagnosticSnapshot& state,
                                                      uint64_t session_id) {
    return publish_state_record(*this, peer_id, target, state, session_id);
}
ErrorCode Runtime::publish_command_execution_status(const std::string& peer_id, const TargetSelector& target,
                                                    const CommandExecutionStatusSnapshot& state,
                                                    uint64_t session_id) {
    return publish_state_record(*this, peer_id, target, state, session_id);
}
ErrorCode Runtime::publish_vehicle_event(const std::string& peer_id, const TargetSelector& target,
                                         const VehicleEvent& event, uint64_t session_id) {
    return publish_state_record(*this, peer_id, target, event, session_id);
}
ErrorCode Runtime::publish_bulk_channel_descriptor(const std::string& peer_id, const TargetSelector& target,
                                                   const BulkChannelDescriptor& descriptor,
                                                   uint64_t session_id) {
    return publish_state_record(*this, peer_id, target, descriptor, session_id);
}

void Runtime::handle_state_snapshot_envelope(const EnvelopeEvent& event) {
    const SecureEnvelope& envelope = event.envelope;
    if (!runtime_target_matches(config.identity, envelope.target)) {
        return;
    }
    // Only LatestValue envelopes are checked here; snapshots sent with any other QoS skip the
    // stream test.
    if (envelope.qos == QosClass::LatestValue) {
        // Test and update in one step, before decoding: even a snapshot that
        // turns out undecodable advances its stream.
        const std::string key = runtime_qos_latest_key(envelope);
        std::lock_guard<std::mutex> lock(impl->mutex);
        // accept refuses the envelope when the key's stream does not take this message id, and the
        // envelope is then dropped without an error.
        if (!impl->latest_values.accept(key, envelope.message_id)) {
            return;
        }
    }
    // Status reports still pass the latest-value test above before taking their own path.
    if (envelope.message_type == CommandExecutionStatusSnapshot::message_type) {
        handle_command_execution_status_snapshot(event);
        return;
    }
    // This stays true if visit_record_type calls the lambda for no type, so an unlisted type is
    // dropped without a decode error. A false result from fanout publishes one.
    bool delivered = true;
    visit_record_type(PlainSnapshots{}, envelope.message_type,
                      [&]<typename Snapshot>() { delivered = impl->fanout<Snapshot, TypedMessage>(event); });
    if (!delivered) {
        runtime_publish_semantic_decode_error(event_bus, event);
    }
}

// Status subscribers get every decoded report first; a result is derived only afterwards, and only
// for a report that finishes a command.
void Runtime::handle_command_execution_status_snapshot(const EnvelopeEvent& event) {
    const SecureEnvelope& envelope = event.envelope;
    CommandExecutionStatusSnapshot status;
    if (!decode_payload(envelope.payload, &status)) {
        runtime_publish_semantic_decode_error(event_bus, event);
        return;
    }
    impl->deliver(impl->subscriptions.table<TypedMessage<CommandExecutionStatusSnapshot>>(),
                  TypedMessage<CommandExecutionStatusSnapshot>{envelope, status});

    // Empty when the report does not finish a command, so nothing further is derived from it.
    std::optional<ExecutionResult> finished = execution_result_for(event, status);
    if (!finished) {
        return;
    }
    std::vector<HandlerTable<TypedMessage<CommandResult>>::Handler> handlers;
    {
        // Test, remember and copy in one step, so that two copies of one
        // report handled at once derive one result.
        std::lock_guard<std::mutex> lock(impl->mutex);
        // The first copy of a finished key takes the handlers; any later copy, concurrent or not,
        // returns here.
        if (!impl->execution_results.first_time(finished->key)) {
            return;
        }
        handlers = impl->subscriptions.table<TypedMessage<CommandResult>>().snapshot();
    }
    // Entity scope, aimed only at this runtime's own agent type and id.
    TargetSelector to_us;
    to_us.scope = static_cast<uint8_t>(TargetScope::Entity);
    to_us.agent_type = config.identity.agent_type;
    to_us.target_ids = {config.identity.agent_id};
    // Looks as if the reporting vehicle had sent the result itself.
    TypedMessage<CommandResult> result{
        make_typed_envelope(envelope.source, to_us, finished->session_id, finished->command_id,
                            QosClass::ReliableOrdered, finished->result, envelope.ttl_ms),
        finished->result};
    // The result gets a fresh message id, and its correlation is the command id. Its handlers run
    // outside the lock.
    result.envelope.message_id = allocate_message_id();
    for (const auto& handler : handlers) {
        handler(result);
    }
}

// Only VehicleEvent is accepted in this family; other types and other targets are dropped without
// an error.
void Runtime::handle_state_event_envelope(const EnvelopeEvent& event) {
    if (!runtime_target_matches(config.identity, event.envelope.target) ||
        event.envelope.message_type != VehicleEvent::message_type) {
        return;
    }
    if (!impl->fanout<VehicleEvent, TypedMessage>(event)) {
        runtime_publish_semantic_decode_error(event_bus, event);
    }
}

void Runtime::handle_bulk_channel_descriptor_envelope(const EnvelopeEvent& event) {
    const SecureEnvelope& envelope = event.envelope;
    if (!runtime_target_matches(config.identity, envelope.target) ||
        envelope.message_type != BulkChannelDescriptor::message_type) {
        return;
    }
    // Descriptors must come ReliableOrdered; anything else is rejected with an inbound error and
    // never decoded.
    if (envelope.qos != QosClass::ReliableOrdered) {
        runtime_publish_inbound_error(event_bus, event, ErrorCode::REJECTED,
                                      "bulk-descriptor-qos-requires-reliable-ordered");
        return;
    }
    BulkChannelDescriptor descriptor;
    if (!decode_payload(envelope.payload, &descriptor)) {
        runtime_publish_semantic_decode_error(event_bus, event);
        return;
    }
    std::vector<HandlerTable<TypedMessage<BulkChannelDescriptor>>::Handler> handlers;
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        // Channel id 0 is never stored, but the descriptor still reaches the handlers. A state of
        // 1 with a nonempty text_1 stores or replaces the channel, and anything else removes it.
        if (descriptor.channel_id != 0) {
            if (descriptor.state == 1 && !descriptor.text_1.empty()) {
                impl->bulk_channels.put(descriptor.channel_id, descriptor);
            } else {
                impl->bulk_channels.erase(descriptor.channel_id);  // withdrawn
            }
        }
        handlers = impl->subscriptions.table<TypedMessage<BulkChannelDescriptor>>().snapshot();
    }
    const TypedMessage<BulkChannelDescriptor> message{envelope, descriptor};
    for (const auto& handler : handlers) {
        handler(message);
    }
}

// False for a channel that has not been announced since the last clear, for example after
// forget_peer_locked. Found channels are copied under the lock.
bool Runtime::current_bulk_channel(uint32_t channel_id, BulkChannelDescriptor* out) const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    const BulkChannelDescriptor* found = impl->bulk_channels.find(channel_id);
    if (found == nullptr) {
        return false;
    }
    if (out != nullptr) {
        *out = *found;
    }
    return true;
}

}  // namespace corvex
