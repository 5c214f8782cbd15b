#pragma once
#include <cstdint>
#include <vector>

#include "link/protocol/envelope.hpp"

namespace corvex {

// A new outbound envelope around an already encoded payload. Its message id
// is provisional (the creation time); every runtime sender overwrites it with
// an id of its own counter. Security fields stay empty: the send path adds
// them once every other field is final.
SecureEnvelope make_runtime_envelope(const EndpointIdentity& source, const TargetSelector& target,
                                     uint64_t session_id, uint64_t correlation_id, QosClass qos,
                                     MessageFamily family, uint16_t message_type, std::vector<uint8_t> payload,
                                     uint32_t ttl_ms);

// Entity-scope selector naming exactly the sender of an envelope, used to
// answer it.
TargetSelector reply_target_for(const EndpointIdentity& sender);

}  // namespace corvex
