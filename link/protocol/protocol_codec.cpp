/*
 * Frames a SecureEnvelope as bytes and parses it back. A frame is a fixed 76-byte little-endian
 * header, then the target ids and auth tag, the payload, and a 32-bit byte sum of everything
 * before it. encode works on a copy of the envelope, can fill derived fields on that copy, and
 * writes fields in the same order read_envelope reads them. decode_frame checks the length, magic,
 * counts and checksum before read_envelope touches any field, then applies the time-to-live test.
 * Failures carry a fresh envelope, with consumed set only once the frame's full extent is known.
 */
#include "link/protocol/protocol_codec.hpp"

#include <cstring>
#include <limits>

#include "link/protocol/buffer.hpp"
#include "link/protocol/frame_checksum.hpp"
#include "link/protocol/little_endian.hpp"
#include "link/protocol/wall_clock.hpp"

namespace corvex {

namespace {

// Limits for the 16-bit count and length fields and for the 32-bit payload length, held as
// uint64_t so comparisons with sizes never truncate.
constexpr uint64_t kMaxU16 = std::numeric_limits<uint16_t>::max();
constexpr uint64_t kMaxU32 = std::numeric_limits<uint32_t>::max();
// Follows from the field order: magic, version, flags, lengths, qos, family, type and schema take
// 20 bytes; four u64 fields, ttl and the 6-byte source reach 62; scope, agent type and group id
// reach 68. The 2-byte count and 4-byte key epoch put the tag length at 74, which ends the 76-byte
// header.
constexpr size_t kTargetCountOffset = 68;
constexpr size_t kAuthTagLenOffset = 74;

// Builds the result around a default envelope, so a failed decode exposes no partly read fields.
DecodeResult failure(ErrorCode code, uint64_t consumed) {
    DecodeResult r;
    r.code = code;
    r.consumed = consumed;
    return r;
}

// Reads every field of a frame whose lengths have been validated; false
// would mean a read ran short.
bool read_envelope(const uint8_t* data, size_t frame_len, SecureEnvelope& e) {
    BufferReader r(data, frame_len);
    uint32_t magic = 0;
    uint8_t qos = 0;
    uint8_t family = 0;
    uint16_t target_count = 0;
    uint16_t tag_len = 0;
    bool ok = r.read_u32(magic) && r.read_u8(e.protocol_major) && r.read_u8(e.protocol_minor) &&
              r.read_u16(e.flags) && r.read_u16(e.header_len) && r.read_u32(e.payload_len) && r.read_u8(qos) &&
              r.read_u8(family) && r.read_u16(e.message_type) && r.read_u16(e.schema_version) &&
              r.read_u64(e.session_id) && r.read_u64(e.message_id) && r.read_u64(e.correlation_id) &&
              r.read_u64(e.created_at_ms) && r.read_u32(e.ttl_ms) && r.read_u8(e.source.agent_type) &&
              r.read_u32(e.source.agent_id) && r.read_u8(e.source.role) && r.read_u8(e.target.scope) &&
              r.read_u8(e.target.agent_type) && r.read_u32(e.target.group_id) && r.read_u16(target_count) &&
              r.read_u32(e.key_epoch) && r.read_u16(tag_len);
    // The enum values are cast without a range check, so unknown qos or family bytes pass through
    // unchanged.
    e.qos = static_cast<QosClass>(qos);
    e.family = static_cast<MessageFamily>(family);
    e.target.target_ids.resize(target_count);
    // Once one read fails, the short-circuit stops further reads for the remaining ids.
    for (auto& id : e.target.target_ids) ok = ok && r.read_u32(id);
    // The tag follows the header and ids directly. This stays inside the frame only because
    // decode_frame already required header_len to equal 76 + 4 * count + tag length, and the data
    // to hold that many bytes.
    const uint8_t* tag = data + FRAME_HEADER_BYTES + 4 * size_t{target_count};
    e.auth_tag.assign(tag, tag + tag_len);
    const size_t body_len = size_t{e.header_len} + size_t{e.payload_len};
    if (!ok || body_len + FRAME_CHECKSUM_BYTES > frame_len) return false;
    // The payload starts at header_len, which matches the end of the tag by the same equality
    // check.
    const uint8_t* payload = data + e.header_len;
    e.payload.assign(payload, payload + e.payload_len);
    // The checksum sits right after the payload, at header_len + payload_len.
    e.checksum = load_le<uint32_t>(data + body_len);
    return true;
}

}  // namespace

// Returns false for null or for fewer than four bytes, so partial buffers can be probed.
bool ProtocolCodec::has_magic(const uint8_t* data, size_t len) {
    return data != nullptr && len >= sizeof(FRAME_MAGIC) && std::memcmp(data, FRAME_MAGIC, sizeof(FRAME_MAGIC)) == 0;
}

uint32_t ProtocolCodec::checksum(const uint8_t* data, size_t len) { return byte_sum(data, len); }

std::vector<uint8_t> ProtocolCodec::encode(const SecureEnvelope& envelope, bool finalize) const {
    // Works on a copy, so finalize never changes the caller's envelope.
    SecureEnvelope e = envelope;
    const uint64_t target_count = e.target.target_ids.size();
    const uint64_t tag_len = e.auth_tag.size();
    // Runs in both modes, because the count and tag length written below always come from the
    // vector sizes, never from stored fields.
    if (target_count > kMaxU16 || tag_len > kMaxU16 || e.payload.size() > kMaxU32) return {};
    if (finalize) {
        // For example, one target id and a 2-byte tag give 76 + 4 + 2 = 82.
        const uint64_t header_len = FRAME_HEADER_BYTES + 4 * target_count + tag_len;
        if (header_len > kMaxU16) return {};
        e.header_len = static_cast<uint16_t>(header_len);
        e.payload_len = static_cast<uint32_t>(e.payload.size());
        // A zero creation time takes the wall clock, and a zero message id then takes that
        // creation time.
        if (e.created_at_ms == 0) e.created_at_ms = wall_clock_ms();
        if (e.message_id == 0) e.message_id = e.created_at_ms;
    }
    // Without finalize, the stored header_len and payload_len are written as given, so a frame
    // that will not decode can still be produced; only a header shorter than the fixed part is
    // refused.
    if (e.header_len < FRAME_HEADER_BYTES) return {};

    BufferWriter w;
    w.reserve(FRAME_HEADER_BYTES + 4 * target_count + tag_len + e.payload.size() + FRAME_CHECKSUM_BYTES);
    w.write_bytes(FRAME_MAGIC, sizeof(FRAME_MAGIC));
    w.write_u8(e.protocol_major);
    w.write_u8(e.protocol_minor);
    w.write_u16(e.flags);
    w.write_u16(e.header_len);
    w.write_u32(e.payload_len);
    w.write_u8(static_cast<uint8_t>(e.qos));
    w.write_u8(static_cast<uint8_t>(e.family));
    w.write_u16(e.message_type);
    w.write_u16(e.schema_version);
    w.write_u64(e.session_id);
    w.write_u64(e.message_id);
    w.write_u64(e.correlation_id);
    w.write_u64(e.created_at_ms);
    w.write_u32(e.ttl_ms);
    w.write_u8(e.source.agent_type);
    w.write_u32(e.source.agent_id);
    w.write_u8(e.source.role);
    w.write_u8(e.target.scope);
    w.write_u8(e.target.agent_type);
    w.write_u32(e.target.group_id);
    w.write_u16(static_cast<uint16_t>(target_count));
    w.write_u32(e.key_epoch);
    w.write_u16(static_cast<uint16_t>(tag_len));
    for (uint32_t id : e.target.target_ids) w.write_u32(id);
    w.write_bytes(e.auth_tag.data(), e.auth_tag.size());
    w.write_bytes(e.payload.data(), e.payload.size());
    // The checksum covers every byte written so far, from the magic through the payload.
    w.write_u32(byte_sum(w.bytes().data(), w.size()));
    return w.take();
}

DecodeResult ProtocolCodec::decode(const uint8_t* data, size_t len, uint64_t now_ms) const {
    return decode_frame(data, len, now_ms, nullptr);
}

DecodeResult decode_frame(const uint8_t* data, size_t len, uint64_t now_ms, const uint32_t* known_body_sum) {
    // Anything shorter than the header plus the checksum (80 bytes) cannot hold a frame.
    if (data == nullptr || len < MIN_FRAME_BYTES) return failure(ErrorCode::DECODE_ERROR, 0);
    if (!ProtocolCodec::has_magic(data, len)) return failure(ErrorCode::INVALID_HEADER, 0);
    // The lengths are widened to 64 bits, so header_len + payload_len + 4 cannot wrap even at
    // 0xFFFF and 0xFFFFFFFF.
    const uint64_t header_len = load_le<uint16_t>(data + FRAME_HEADER_LEN_OFFSET);
    if (header_len < FRAME_HEADER_BYTES) return failure(ErrorCode::DECODE_ERROR, 0);
    const uint64_t payload_len = load_le<uint32_t>(data + FRAME_PAYLOAD_LEN_OFFSET);
    const uint64_t body_len = header_len + payload_len;
    const uint64_t frame_len = body_len + FRAME_CHECKSUM_BYTES;
    // Consumed stays 0 while the whole frame is not present.
    if (len < frame_len) return failure(ErrorCode::DECODE_ERROR, 0);
    const uint64_t target_count = load_le<uint16_t>(data + kTargetCountOffset);
    const uint64_t tag_len = load_le<uint16_t>(data + kAuthTagLenOffset);
    // This equality keeps read_envelope's tag and payload offsets inside the frame.
    if (FRAME_HEADER_BYTES + 4 * target_count + tag_len != header_len) return failure(ErrorCode::DECODE_ERROR, 0);

    // A supplied sum replaces the pass over the header and payload.
    const uint32_t sum = known_body_sum != nullptr ? *known_body_sum : byte_sum(data, body_len);
    // A mismatch still reports frame_len as consumed, so the caller can step past the damaged
    // frame.
    if (sum != load_le<uint32_t>(data + body_len)) return failure(ErrorCode::CHECKSUM_MISMATCH, frame_len);

    DecodeResult result;
    if (!read_envelope(data, static_cast<size_t>(frame_len), result.envelope)) {
        return failure(ErrorCode::DECODE_ERROR, 0);
    }
    const SecureEnvelope& e = result.envelope;
    // created + ttl < now, without wrapping for a hostile creation time.
    if (now_ms != 0 && e.ttl_ms != 0 && now_ms > e.ttl_ms && e.created_at_ms < now_ms - e.ttl_ms) {
        // For example, with created 1000 and ttl 100: now 1100 gives 1000 < 1000, still valid;
        // 1101 expires; now 50 is not above the ttl and skips the test.
        return failure(ErrorCode::TIMEOUT, frame_len);
    }
    // Consumed covers only this frame; any trailing bytes are left for the next call.
    result.consumed = frame_len;
    return result;
}

}  // namespace corvex
