#pragma once
#include <cstdint>
#include <vector>

#include "link/protocol/envelope.hpp"
#include "link/protocol/payloads.hpp"

namespace corvex {

// A complete outbound envelope: protocol 1.1, schema 1, created now, with
// message id = creation time until the caller gives it a runtime id. The
// security fields stay empty; the send path adds them.
SecureEnvelope make_runtime_envelope(const EndpointIdentity& source, const TargetSelector& target,
                                     uint64_t session_id, uint64_t correlation_id, QosClass qos,
                                     MessageFamily family, uint16_t message_type,
                                     const std::vector<uint8_t>& payload, uint32_t ttl_ms);

// The same for one payload record, with the record's family and type. Only
// for records without lists: those can fail to encode and go through a
// checked encoding first.
template <PayloadRecord Record>
SecureEnvelope make_typed_envelope(const EndpointIdentity& source, const TargetSelector& target,
                                   uint64_t session_id, uint64_t correlation_id, QosClass qos,
                                   const Record& record, uint32_t ttl_ms) {
    return make_runtime_envelope(source, target, session_id, correlation_id, qos, Record::family,
                                 Record::message_type, encode_payload(record).bytes(), ttl_ms);
}

// Entity-scope target naming the sender of `envelope`: how every answer is
// addressed.
TargetSelector runtime_reply_target(const SecureEnvelope& envelope);

}  // namespace corvex
