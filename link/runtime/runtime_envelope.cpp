/*
 * Builds complete outbound envelopes for the runtime from their header values and payload, stamped
 * with the current wall-clock time. Also builds the entity-scope address used to answer a received
 * envelope.
 */
#include "link/runtime/runtime_envelope.hpp"

#include <chrono>

#include "link/protocol/protocol_codec.hpp"

namespace corvex {

namespace {

uint64_t wall_clock_ms() {
    // Milliseconds since the epoch from the system clock, so it follows wall time and moves if
    // that clock is set.
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

}  // namespace

SecureEnvelope make_runtime_envelope(const EndpointIdentity& source, const TargetSelector& target,
                                     uint64_t session_id, uint64_t correlation_id, QosClass qos,
                                     MessageFamily family, uint16_t message_type,
                                     const std::vector<uint8_t>& payload, uint32_t ttl_ms) {
    SecureEnvelope envelope;
    envelope.protocol_major = 1;
    envelope.protocol_minor = 1;
    envelope.flags = 0;
    // Each target id adds four bytes to the header; for example, two ids give FRAME_HEADER_BYTES +
    // 8.
    envelope.header_len = static_cast<uint16_t>(FRAME_HEADER_BYTES + 4 * target.target_ids.size());
    envelope.payload_len = static_cast<uint32_t>(payload.size());
    envelope.qos = qos;
    envelope.family = family;
    envelope.message_type = message_type;
    envelope.schema_version = 1;
    envelope.session_id = session_id;
    envelope.correlation_id = correlation_id;
    envelope.source = source;
    envelope.target = target;
    envelope.created_at_ms = wall_clock_ms();
    // Two envelopes built in the same millisecond get the same message id here.
    envelope.message_id = envelope.created_at_ms;
    envelope.ttl_ms = ttl_ms;
    envelope.payload = payload;
    // Epoch 0, no tag and checksum 0 leave the frame unsigned at this point.
    envelope.key_epoch = 0;
    envelope.auth_tag.clear();
    envelope.checksum = 0;
    return envelope;
}

// The answer goes to the sender's agent type and id alone, with group 0, whatever target the
// request used.
TargetSelector runtime_reply_target(const SecureEnvelope& envelope) {
    const EndpointIdentity& sender = envelope.source;
    TargetSelector target;
    target.scope = static_cast<uint8_t>(TargetScope::Entity);
    target.agent_type = sender.agent_type;
    target.group_id = 0;
    target.target_ids = {sender.agent_id};
    return target;
}

}  // namespace corvex
