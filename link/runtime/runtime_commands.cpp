/*
 * Handles commands on both ends of the link. Outbound, publish_request frames a request, and for
 * the Command family numbers it under the runtime mutex and passes it through untaken_commands
 * admission, which may refuse it, report an error code, or hand back a command already on its way;
 * the result of the send is then recorded. Inbound, handle_command_envelope runs the
 * command_refusal gate, sends trajectory chunks to reassembly, fans other known commands out to
 * subscribers and, unless command_result_mode is 2, answers with an automatic four-phase result
 * sequence. Incoming results release the untaken command their correlation id names and are then
 * delivered.
 */
#include <optional>

#include "link/runtime/runtime_envelope.hpp"
#include "link/runtime/runtime_impl.hpp"
#include "link/runtime/target_match.hpp"

namespace corvex {

namespace {

// Time-to-live of every command result this file sends, refusals and automatic sequences alike.
constexpr uint32_t RESULT_TTL_MS = 1000;
// How long a command without a time-to-live counts as not taken when no
// result of it comes: as long as one with the usual lifetime.
constexpr uint32_t UNTAKEN_HOLD_MS = 1000;

// Land and Return get their own kinds in the admission record; every other message type is Other.
UntakenCommands::Kind untaken_kind(uint16_t message_type) {
    switch (message_type) {
        case LandCommand::message_type:
            return UntakenCommands::Kind::Land;
        case ReturnCommand::message_type:
            return UntakenCommands::Kind::Return;
        default:
            return UntakenCommands::Kind::Other;
    }
}

// Commands delivered as they arrive; trajectory chunks are reassembled first.
using DirectCommands = RecordList<TakeoffCommand, LandCommand, ReturnCommand, GotoCommand,
                                  VelocitySetpointCommand, FormationTaskCommand>;

// detail always points at a string literal, so a Refusal can be returned by value without owning
// the text.
struct Refusal {
    ErrorCode code;
    const char* detail;
};

CommandResult make_result(uint16_t command_kind, CommandPhase phase, ErrorCode code, uint8_t progress,
                          const std::string& detail) {
    CommandResult result;
    result.command_kind = command_kind;
    result.phase = phase;
    result.code = code;
    result.progress = progress;
    result.detail = detail;
    return result;
}

// The gate of an inbound command, checks in order; the first failing one
// names the refusal.
std::optional<Refusal> command_refusal(const Runtime& runtime, const EnvelopeEvent& event) {
    // Scope and QoS are checked before the target and session, so a broadcast is refused as
    // broadcast even if it also names no session.
    const SecureEnvelope& envelope = event.envelope;
    if (envelope.target.scope == static_cast<uint8_t>(TargetScope::Broadcast)) {
        return Refusal{ErrorCode::REJECTED, "broadcast-command-disallowed"};
    }
    if (envelope.qos != QosClass::ReliableOrdered) {
        return Refusal{ErrorCode::REJECTED, "command-qos-requires-reliable-ordered"};
    }
    if (!runtime_target_matches(runtime.config.identity, envelope.target)) {
        return Refusal{ErrorCode::REJECTED, "wrong-target"};
    }
    SessionDescriptor session;
    if (!runtime.describe_session_internal(event.peer.peer_id, envelope.session_id, &session)) {
        return Refusal{ErrorCode::REJECTED, "no-active-session"};
    }
    // Lost is checked before the general non-Active test so that a lost session gets its own
    // detail.
    if (session.state == SessionState::Lost) {
        return Refusal{ErrorCode::REJECTED, "session-lost"};
    }
    if (session.state != SessionState::Active) {
        return Refusal{ErrorCode::REJECTED, "no-active-session"};
    }
    // Formation payloads are decoded inside the gate, so a bad one fails with DECODE_ERROR before
    // authority is checked.
    if (envelope.message_type == FormationTaskCommand::message_type) {
        FormationTaskCommand formation;
        if (!decode_payload(envelope.payload, &formation)) {
            return Refusal{ErrorCode::DECODE_ERROR, "formation-decode-failed"};
        }
        if (envelope.target.scope != static_cast<uint8_t>(TargetScope::Group)) {
            return Refusal{ErrorCode::REJECTED, "formation-target-not-group"};
        }
        if (formation.group_id != envelope.target.group_id) {
            return Refusal{ErrorCode::REJECTED, "formation-group-mismatch"};
        }
    }
    // Only the session, over the connection, that holds control of exactly
    // this target may command it.
    AuthorityLease lease;
    // All three must hold: a lease exists for this exact target, it was granted to this session,
    // and it was granted over this connection, so a session id used from another connection is
    // refused.
    if (!runtime.current_authority_for_target(envelope.target, &lease) ||
        lease.session_id != envelope.session_id || lease.holder.peer_id != event.peer.peer_id) {
        return Refusal{ErrorCode::UNAUTHORIZED, "no-authority"};
    }
    return std::nullopt;
}

}  // namespace

// Builds and sends a request to one peer. A nonzero message_id reuses an id already handed out;
// Command-family requests also go through untaken-command admission. handle is filled only when OK
// is returned.
ErrorCode Runtime::Impl::publish_request(Runtime& runtime, const std::string& peer_id, uint64_t session_id,
                                         const TargetSelector& target, MessageFamily family,
                                         uint16_t message_type, const std::vector<uint8_t>& payload,
                                         CommandHandle* handle, uint32_t ttl_ms, uint64_t message_id) {
    if (message_id != 0) {
        std::lock_guard<std::mutex> lock(runtime.impl->mutex);
        // Ids at or above next_message_id have never been allocated.
        if (message_id >= runtime.impl->next_message_id) {
            return ErrorCode::INVALID_ARGUMENT;  // never handed out
        }
    }
    SessionDescriptor session;
    // Only a session known to be ended is refused here; a session the runtime cannot describe
    // passes.
    if (runtime.describe_session_internal(peer_id, session_id, &session) && session_ended(session.state)) {
        return ErrorCode::REJECTED;
    }
    SecureEnvelope envelope =
        make_runtime_envelope(runtime.config.identity, target, session_id, 0, QosClass::ReliableOrdered,
                              family, message_type, payload, ttl_ms);
    // Zero until one of the numbering branches below assigns an id.
    envelope.message_id = message_id;
    // The handle gets the correlation id under which results will arrive: this send's own id, or
    // that of the command already on its way.
    auto fill = [&](uint64_t correlation_id) {
        if (handle != nullptr) {
            handle->session_id = session_id;
            handle->message_id = envelope.message_id;
            handle->correlation_id = correlation_id;
            handle->target = target;
        }
    };
    const bool counted = family == MessageFamily::Command;
    if (!counted && message_id == 0) {
        envelope.message_id = runtime.allocate_message_id();
    }
    if (counted) {
        // Read before the lock is taken, since it asks the connection pools.
        const bool drained = link_drained(runtime, peer_id);
        std::lock_guard<std::mutex> lock(runtime.impl->mutex);
        // Numbered as it is admitted, so that no command of another thread
        // numbered after it is admitted before it and overtakes it.
        if (message_id == 0) {
            envelope.message_id = runtime.impl->next_message_id++;
        }
        const uint64_t now = runtime.impl->monotonic_ms();
        const UntakenCommands::Command command{session_id, envelope.message_id, untaken_kind(message_type),
                                               now + (ttl_ms != 0 ? ttl_ms : UNTAKEN_HOLD_MS)};
        const auto admission = runtime.impl->untaken_commands.admit(peer_id, command, now, drained);
        switch (admission.outcome) {
            case UntakenCommands::Admission::Outcome::Busy:
                return ErrorCode::LINK_BUSY;
            case UntakenCommands::Admission::Outcome::Overtaken:
                // The admission supplies the error code to return; nothing is sent.
                return admission.overtaken;
            case UntakenCommands::Admission::Outcome::OnItsWay:
                // Nothing is sent; the caller is pointed at the command already on its way.
                fill(admission.on_its_way);
                return ErrorCode::OK;
            case UntakenCommands::Admission::Outcome::Send:
                break;
        }
    }
    // Results name the command by this id, which handle_command_result_envelope uses to release it
    // from untaken_commands.
    envelope.correlation_id = envelope.message_id;
    const ErrorCode code = runtime.send_envelope_to_peer(peer_id, envelope);
    // Every admitted command is reported back as written or unsent, so the admission record does
    // not keep it as pending.
    if (counted) {
        std::lock_guard<std::mutex> lock(runtime.impl->mutex);
        if (code == ErrorCode::OK) {
            runtime.impl->untaken_commands.written(peer_id, envelope.message_id);
        } else {
            runtime.impl->untaken_commands.unsent(peer_id, envelope.message_id);
        }
    }
    if (code == ErrorCode::OK) {
        fill(envelope.correlation_id);
    }
    return code;
}

// Asks the client pool first and the server only if the client pool does not know the peer; a peer
// neither knows counts as drained.
bool Runtime::Impl::link_drained(Runtime& runtime, const std::string& peer_id) {
    std::optional<std::size_t> queued = runtime.tcp_client_pool.queued_bytes(peer_id);
    if (!queued) {
        queued = runtime.tcp_server.queued_bytes(peer_id);
    }
    return queued.value_or(0) == 0;
}

ErrorCode Runtime::Impl::reply_payload(Runtime& runtime, const EnvelopeEvent& request, MessageFamily family,
                                       uint16_t message_type, const std::vector<uint8_t>& payload,
                                       uint32_t ttl_ms) {
    // The answer goes to the requester's reply target under the request's session, with the
    // request's message id handed to make_runtime_envelope, and is sent back along the route the
    // request came in on.
    SecureEnvelope answer = make_runtime_envelope(
        runtime.config.identity, runtime_reply_target(request.envelope), request.envelope.session_id,
        request.envelope.message_id, QosClass::ReliableOrdered, family, message_type, payload, ttl_ms);
    // Every reply gets a fresh id of its own.
    answer.message_id = runtime.allocate_message_id();
    return runtime.reply_on_route(request, answer);
}

ErrorCode Runtime::publish_command_payload(const std::string& peer_id, uint64_t session_id,
                                           const TargetSelector& target, uint16_t message_type,
                                           const std::vector<uint8_t>& payload, CommandHandle* handle,
                                           uint32_t ttl_ms, uint64_t message_id) {
    return Impl::publish_request(*this, peer_id, session_id, target, MessageFamily::Command, message_type,
                                 payload, handle, ttl_ms, message_id);
}

ErrorCode Runtime::reply_command_result(const EnvelopeEvent& command_event, const CommandResult& result,
                                        uint32_t ttl_ms) {
    CommandResult answer = result;
    // A kind of 0 is filled with the type of the command being answered.
    if (answer.command_kind == 0) {
        answer.command_kind = command_event.envelope.message_type;
    }
    return Impl::reply_payload(*this, command_event, MessageFamily::CommandResult,
                               CommandResult::message_type, encode_payload(answer).bytes(), ttl_ms);
}

void Runtime::publish_command_result_sequence(const EnvelopeEvent& command_event,
                                              const SecureEnvelope& command) {
    // Progress rises 0, 10, 60, 100 across the four phases, all reported with OK.
    static constexpr std::pair<CommandPhase, uint8_t> steps[] = {{CommandPhase::Received, 0},
                                                                 {CommandPhase::Accepted, 10},
                                                                 {CommandPhase::InProgress, 60},
                                                                 {CommandPhase::Succeeded, 100}};
    EnvelopeEvent route = command_event;
    // The route comes from the event while the answered envelope can differ; trajectories pass
    // their reassembled envelope here.
    route.envelope = command;
    for (const auto& [phase, progress] : steps) {
        // A failed send is neither retried nor a reason to skip the rest.
        reply_command_result(
            route, make_result(command.message_type, phase, ErrorCode::OK, progress, "runtime-auto-result"),
            RESULT_TTL_MS);
    }
}

void Runtime::handle_command_envelope(const EnvelopeEvent& event) {
    const SecureEnvelope& envelope = event.envelope;
    // Every refusal is a Failed result with progress 0, sent with RESULT_TTL_MS.
    auto refuse = [&](ErrorCode code, const char* detail) {
        reply_command_result(event, make_result(envelope.message_type, CommandPhase::Failed, code, 0, detail),
                             RESULT_TTL_MS);
    };
    if (const std::optional<Refusal> refusal = command_refusal(*this, event)) {
        refuse(refusal->code, refusal->detail);
        return;
    }
    // Chunks are handled only after passing the same gate as any other command.
    if (envelope.message_type == TrajectoryChunkCommand::message_type) {
        Impl::accept_trajectory_chunk(*this, event);
        return;
    }
    bool delivered = false;
    // delivered turns true only if the visitor runs the lambda for this message type and fanout
    // reports delivery; any other case is answered as a decode failure.
    visit_record_type(DirectCommands{}, envelope.message_type, [&]<typename Command>() {
        delivered = impl->fanout<Command, InboundCommandView>(event);
    });
    if (!delivered) {
        refuse(ErrorCode::DECODE_ERROR, "semantic-payload-decode-failed");
        return;
    }
    // Mode 2 turns the automatic result sequence off, leaving results to subscribers.
    if (config.command_result_mode != 2) {
        publish_command_result_sequence(event, envelope);
    }
}

// Decodes one chunk and hands it to the trajectory store under the mutex; a rejected chunk gets a
// Failed result, a buffered one an Accepted result at 10%, and a complete trajectory is delivered
// whole.
void Runtime::Impl::accept_trajectory_chunk(Runtime& runtime, const EnvelopeEvent& event) {
    const uint16_t kind = TrajectoryChunkCommand::message_type;
    TrajectoryChunkCommand chunk;
    if (!decode_payload(event.envelope.payload, &chunk)) {
        runtime.reply_command_result(
            event,
            make_result(kind, CommandPhase::Failed, ErrorCode::DECODE_ERROR, 0, "trajectory-decode-failed"),
            RESULT_TTL_MS);
        return;
    }
    // Chunks that share this key are reassembled together.
    const std::string key = runtime_trajectory_key(event);
    TrajectoryStep step;
    {
        std::lock_guard<std::mutex> lock(runtime.impl->mutex);
        // Current monotonic time and the configured timeout are passed so the store can decide
        // expiry itself.
        step = runtime.impl->trajectories.accept(key, std::move(chunk), runtime.impl->monotonic_ms(),
                                                 runtime.config.trajectory_timeout_ms);
    }
    switch (step.outcome) {
        case TrajectoryOutcome::Rejected:
            runtime.reply_command_result(
                event, make_result(kind, CommandPhase::Failed, step.code, 0, step.detail), RESULT_TTL_MS);
            return;
        case TrajectoryOutcome::Buffered:
            runtime.reply_command_result(
                event,
                make_result(kind, CommandPhase::Accepted, ErrorCode::OK, 10, "trajectory-chunk-buffered"),
                RESULT_TTL_MS);
            return;
        case TrajectoryOutcome::Complete:
            break;
    }
    // Subscribers see the whole trajectory as if it had come in one piece,
    // carried by the last chunk's envelope.
    EnvelopeEvent whole = event;
    // payload_len is updated too, so it matches the re-encoded whole trajectory.
    whole.envelope.payload = encode_payload(step.trajectory).take();
    whole.envelope.payload_len = static_cast<uint32_t>(whole.envelope.payload.size());
    // Delivered straight to the subscription table with the already-decoded trajectory, without
    // decoding the payload again.
    runtime.impl->deliver(runtime.impl->subscriptions.table<InboundCommandView<TrajectoryChunkCommand>>(),
                          InboundCommandView<TrajectoryChunkCommand>{whole, std::move(step.trajectory)});
    if (runtime.config.command_result_mode != 2) {
        // The results answer the last chunk's envelope, whose message id the whole event keeps.
        runtime.publish_command_result_sequence(whole, whole.envelope);
    }
}

void Runtime::handle_command_result_envelope(const EnvelopeEvent& event) {
    // Results addressed to another endpoint are dropped without releasing or delivering anything.
    if (!runtime_target_matches(config.identity, event.envelope.target)) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        // The untaken command is released before delivery, so it is released even when the result
        // then fails to decode.
        impl->untaken_commands.release(event.peer.peer_id, event.envelope.correlation_id);
    }
    // Every result addressed to us is delivered, whatever command it names.
    if (!impl->fanout<CommandResult, TypedMessage>(event)) {
        // A result that cannot be decoded is published as a semantic decode error instead.
        runtime_publish_semantic_decode_error(event_bus, event);
    }
}

}  // namespace corvex
