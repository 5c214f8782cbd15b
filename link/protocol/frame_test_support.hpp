#pragma once
// Helpers shared by the frame, parser and trace tests.
#include <cstdint>
#include <string>
#include <vector>

#include "link/protocol/envelope.hpp"
#include "link/protocol/protocol_codec.hpp"

namespace corvex::testing {

// An envelope with every header field, one target id, a tag and a payload.
inline SecureEnvelope sample_envelope() {
    SecureEnvelope e;
    e.qos = QosClass::ReliableOrdered;
    e.family = MessageFamily::Command;
    e.message_type = 7;
    e.session_id = 0x0102030405060708ull;
    e.message_id = 9;
    e.correlation_id = 10;
    e.created_at_ms = 1000;
    e.ttl_ms = 500;
    e.source.agent_type = 2;
    e.source.agent_id = 0x11223344;
    e.source.role = 3;
    e.target.scope = 1;
    e.target.agent_type = 2;
    e.target.group_id = 5;
    e.target.target_ids = {7};
    e.key_epoch = 4;
    e.auth_tag = {0xAA, 0xBB};
    e.payload = {1, 2, 3};
    return e;
}

inline SecureEnvelope envelope_with_payload(size_t payload_len, uint64_t message_id) {
    SecureEnvelope e = sample_envelope();
    e.message_id = message_id;
    e.payload.resize(payload_len);
    for (size_t i = 0; i < payload_len; ++i) e.payload[i] = static_cast<uint8_t>(i * 31 + message_id);
    return e;
}

inline std::vector<uint8_t> encode_frame(const SecureEnvelope& e) { return ProtocolCodec{}.encode(e, true); }

inline void put_le(std::vector<uint8_t>& bytes, size_t offset, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Rewrites the trailing checksum after a test changed the frame's bytes.
inline void reseal(std::vector<uint8_t>& frame) {
    const size_t body = frame.size() - FRAME_CHECKSUM_BYTES;
    put_le(frame, body, ProtocolCodec::checksum(frame.data(), body), 4);
}

inline std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace corvex::testing
