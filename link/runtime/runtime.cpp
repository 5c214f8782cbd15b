/*
 * Runs a link endpoint's lifecycle and its inbound gate. start brings up UDP, the TCP client pool
 * and the TCP server, unwinding on failure, then subscribes the gate and the link handler to the
 * event bus; stop undoes this and wipes the protocol tables. The gate refuses envelopes on
 * version, key epoch, auth tag, replay and expiry, in that order, then traces the result and
 * dispatches by family. Tables shared with transport threads sit in impl and are read and changed
 * under impl->mutex.
 */
#include "link/runtime/runtime.hpp"

#include <chrono>
#include <limits>

#include "link/runtime/constant_time.hpp"
#include "link/runtime/runtime_envelope.hpp"
#include "link/runtime/runtime_impl.hpp"
#include "link/runtime/runtime_trace.hpp"
#include "link/runtime/security_tags.hpp"
#include "link/runtime/target_match.hpp"

namespace corvex {

namespace {

// Time to live of the command results sent for refused envelopes.
constexpr uint32_t REJECTION_TTL_MS = 1000;

uint64_t wall_clock_ms() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// When the replay key of a frame may be forgotten: once the frame itself has
// expired. 0 for frames that never expire.
uint64_t frame_expiry_ms(const SecureEnvelope& envelope) {
    // A missing TTL or creation time yields 0, so the guard keeps that key until its link goes
    // down or it is pushed out as oldest.
    if (envelope.ttl_ms == 0 || envelope.created_at_ms == 0) {
        return 0;
    }
    // Saturates instead of wrapping: created_at_ms = max - 10 with ttl_ms = 50 gives room 10, so
    // the result is max.
    const uint64_t room = std::numeric_limits<uint64_t>::max() - envelope.created_at_ms;
    return envelope.ttl_ms > room ? std::numeric_limits<uint64_t>::max() : envelope.created_at_ms + envelope.ttl_ms;
}

// The link whose going down forgets the envelope's replay key: the TCP
// connection it came over, or for UDP the link of the sender's session (none
// when it has no session here).
std::string replay_link(const SessionTable& sessions, const EnvelopeEvent& event) {
    if (event.transport == TransportType::TcpServer || event.transport == TransportType::TcpClient) {
        return event.peer.peer_id;
    }
    // UDP carries no connection, so the key is tied to the link of the sender's session. Without a
    // session it gets an empty link, and no link-down ever forgets it.
    const SessionDescriptor* session = sessions.find_by_id_from(event.envelope.session_id, event.envelope.source);
    return session != nullptr ? session->peer.peer_id : std::string();
}

}  // namespace

// The test clock from set_clock wins when set.
uint64_t Runtime::Impl::now_ms() const { return clock ? clock() : wall_clock_ms(); }

Runtime::Runtime() : impl(std::make_unique<Impl>()) {}

Runtime::~Runtime() { stop(); }

ErrorCode Runtime::start(const RuntimeConfig& new_config) {
    if (running) {
        return ErrorCode::OK;
    }
    // config is copied before any transport starts, and each transport receives this copy.
    config = new_config;
    event_bus.configure_packet_trace(config.packet_trace);

    ErrorCode code = udp_transport.start(config, &event_bus);
    if (code != ErrorCode::OK) {
        return code;
    }
    code = tcp_client_pool.start(config, &event_bus);
    if (code != ErrorCode::OK) {
        // Each failure stops only what started before it, in reverse order.
        udp_transport.stop();
        return code;
    }
    code = tcp_server.start(config, &event_bus);
    if (code != ErrorCode::OK) {
        tcp_client_pool.stop();
        udp_transport.stop();
        return code;
    }

    // Handlers are subscribed only after every transport is up; their ids go into impl under the
    // mutex for stop to read.
    const uint64_t envelope_id = event_bus.subscribe_envelope([this](const EnvelopeEvent& e) { handle_envelope(e); });
    const uint64_t link_id = event_bus.subscribe_link([this](const LinkEvent& e) { handle_link_event(e); });
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        impl->envelope_subscription_id = envelope_id;
        impl->link_subscription_id = link_id;
    }
    running = true;
    return ErrorCode::OK;
}

void Runtime::stop() {
    // Cleared first so that sends racing with the shutdown get "stopped"
    // instead of reaching a transport that is going away.
    if (!running.exchange(false)) {
        return;
    }
    uint64_t envelope_id = 0;
    uint64_t link_id = 0;
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        envelope_id = impl->envelope_subscription_id;
        link_id = impl->link_subscription_id;
    }
    // Handlers leave the bus first, then transports stop in the reverse of start's order, and only
    // then are the tables wiped under the lock.
    event_bus.unsubscribe(envelope_id);
    event_bus.unsubscribe(link_id);

    tcp_server.stop();
    tcp_client_pool.stop();
    udp_transport.stop();

    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->sessions.clear();
    impl->leases.clear();
    impl->replay.clear();
    impl->clear_protocol_tables_locked();
    impl->envelope_subscription_id = 0;
    impl->link_subscription_id = 0;
}

uint64_t Runtime::allocate_session_id() {
    std::lock_guard<std::mutex> lock(impl->mutex);
    // Post-increment under the lock: each call returns a distinct id.
    return impl->next_session_id++;
}

uint64_t Runtime::allocate_message_id() {
    std::lock_guard<std::mutex> lock(impl->mutex);
    return impl->next_message_id++;
}

// Assigned without taking impl->mutex.
void Runtime::set_clock(std::function<uint64_t()> now_ms) { impl->clock = std::move(now_ms); }

namespace {

// The gate's refusals: an error notice, for a command that passes the target
// test (version and expiry refusals only) a result with `phase`, and a
// stage-5 trace record.
struct Refusal {
    ErrorCode code;
    const char* text;
    // True only for version and expiry refusals; security refusals never answer a command.
    bool answer_command;
    CommandPhase phase;
};

}  // namespace

void Runtime::handle_envelope(const EnvelopeEvent& event) {
    const SecureEnvelope& envelope = event.envelope;
    // Read once here. With security tags on, it is read again under the lock, and that value also
    // feeds the expiry check.
    uint64_t now = impl->now_ms();

    auto refuse = [&](const Refusal& refusal) {
        event_bus.publish_error(ErrorEvent{refusal.code, event.transport, event.peer, refusal.text});
        // Only a command addressed to this endpoint gets a Failed or Expired result; anything else
        // gets just the error event and the trace.
        if (refusal.answer_command && envelope.family == MessageFamily::Command &&
            runtime_target_matches(config.identity, envelope.target)) {
            CommandResult result;
            result.command_kind = envelope.message_type;
            result.phase = refusal.phase;
            result.code = refusal.code;
            result.progress = 0;
            result.detail = refusal.text;
            SecureEnvelope answer =
                make_typed_envelope(config.identity, runtime_reply_target(envelope), envelope.session_id,
                                    envelope.message_id, QosClass::ReliableOrdered, result, REJECTION_TTL_MS);
            // The inbound message id goes in as a make_typed_envelope argument, then the answer's
            // own message id is replaced by a fresh one.
            answer.message_id = allocate_message_id();
            reply_on_route(event, answer);
        }
        trace_rx(event_bus, config, PacketTraceStage::Rejected, event, refusal.code, refusal.text);
    };

    // Version checks come before the security checks, so a command with a version mismatch is
    // answered even if its tags would also fail.
    if (runtime_protocol_version_mismatch(envelope)) {
        refuse({ErrorCode::PROTOCOL_MISMATCH, "runtime-protocol-version-mismatch", true, CommandPhase::Failed});
        return;
    }
    if (runtime_schema_version_mismatch(envelope)) {
        refuse({ErrorCode::PROTOCOL_MISMATCH, "runtime-schema-version-mismatch", true, CommandPhase::Failed});
        return;
    }
    if (runtime_security_tags_required(config)) {
        if (envelope.key_epoch != config.key_epoch) {
            refuse({ErrorCode::UNAUTHORIZED, "security-key-epoch-mismatch", false, CommandPhase::Failed});
            return;
        }
        // Compared in constant time, so the comparison takes the same time however many leading
        // bytes match.
        if (!equal_in_constant_time(make_runtime_auth_tag(config, envelope), envelope.auth_tag)) {
            refuse({ErrorCode::UNAUTHORIZED, "security-auth-tag-mismatch", false, CommandPhase::Failed});
            return;
        }
        bool fresh = false;
        {
            std::lock_guard<std::mutex> lock(impl->mutex);
            // Read again under the lock, so that a key which another thread
            // has forgotten as expired is expired for this envelope too.
            now = impl->now_ms();
            // The key is recorded only after the tag check passes, so unauthenticated envelopes
            // take no room in the guard; this insert also comes before the TTL check.
            fresh = impl->replay.insert(ReplayStamp{runtime_security_replay_key(envelope), envelope.message_id,
                                                    replay_link(impl->sessions, event), frame_expiry_ms(envelope)},
                                        now);
        }
        if (!fresh) {
            refuse({ErrorCode::UNAUTHORIZED, "security-replay-detected", false, CommandPhase::Failed});
            return;
        }
    }
    // Runs for every envelope, tagged or not.
    if (runtime_envelope_expired(envelope, now)) {
        refuse({ErrorCode::TIMEOUT, "runtime-ttl-expired", true, CommandPhase::Expired});
        return;
    }

    // The target test only decides the trace: each family handler applies
    // its own addressing rules.
    if (envelope.family == MessageFamily::Session || runtime_target_matches(config.identity, envelope.target)) {
        trace_rx(event_bus, config, PacketTraceStage::DispatchAccepted, event, ErrorCode::OK, "dispatch-accepted");
    } else {
        trace_rx(event_bus, config, PacketTraceStage::Rejected, event, ErrorCode::REJECTED, "target-mismatch");
    }

    // A family value outside these cases is dropped after its trace record.
    switch (envelope.family) {
        case MessageFamily::Session:
            handle_session_envelope(event);
            break;
        case MessageFamily::Authority:
            handle_authority_envelope(event);
            break;
        case MessageFamily::Command:
            handle_command_envelope(event);
            break;
        case MessageFamily::CommandResult:
            handle_command_result_envelope(event);
            break;
        case MessageFamily::StateSnapshot:
            handle_state_snapshot_envelope(event);
            break;
        case MessageFamily::StateEvent:
            handle_state_event_envelope(event);
            break;
        case MessageFamily::BulkChannelDescriptor:
            handle_bulk_channel_descriptor_envelope(event);
            break;
        case MessageFamily::SystemService:
            handle_system_service_envelope(event);
            break;
    }
}

// Caller holds impl->mutex. The peer's sessions are marked lost and every lease it holds is
// erased, so a reconnecting peer starts without control.
void Runtime::Impl::forget_link_locked(const std::string& peer_id) {
    sessions.mark_peer_lost(peer_id);
    for (auto it = leases.begin(); it != leases.end();) {
        it = it->second.holder.peer_id == peer_id ? leases.erase(it) : std::next(it);
    }
    forget_peer_locked(peer_id);
    // Only that link's keys: a stranger's connection must not reopen replays
    // of what other peers sent.
    replay.forget_link(peer_id);
}

void Runtime::handle_link_event(const LinkEvent& event) {
    // Link-up events change nothing here.
    if (event.up) {
        return;
    }
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->forget_link_locked(event.peer.peer_id);
}

}  // namespace corvex
