/*
 * Hides the session-authenticate payload in a packet trace record by overwriting it with a
 * repeating marker. It does this both in the decoded payload copy and in every authenticate frame
 * found by scanning the raw bytes. No byte is added or removed, so every length stays the same.
 */
#include "link/transport/trace_redaction.hpp"

#include <algorithm>
#include <cstring>

#include "link/protocol/little_endian.hpp"
#include "link/protocol/protocol_codec.hpp"

namespace corvex {

namespace {

constexpr uint16_t kSessionAuthenticateType = 2;
constexpr char kMarker[] = "REDACTED";
// The length leaves out the literal's terminating NUL, so only the visible marker characters
// repeat.
constexpr size_t kMarkerLen = sizeof(kMarker) - 1;

void overwrite(std::vector<uint8_t>& bytes, size_t begin, size_t end) {
    // The pattern restarts at begin: byte i gets marker character (i - begin) % kMarkerLen, so a
    // 10-byte range gets the 8 marker characters and then the first two again.
    for (size_t i = begin; i < end; ++i) bytes[i] = static_cast<uint8_t>(kMarker[(i - begin) % kMarkerLen]);
}

bool is_authenticate(uint8_t family, uint16_t type) {
    return family == static_cast<uint8_t>(MessageFamily::Session) && type == kSessionAuthenticateType;
}

// Raw bytes may hold several frames, or the start of one; redact the payload
// of every authenticate header found in them, as far as it reaches.
void redact_raw(std::vector<uint8_t>& raw) {
    constexpr size_t kNeeded = FRAME_MESSAGE_TYPE_OFFSET + 2;
    // Every offset is tried, not only frame boundaries, so a header starting mid-buffer is still
    // found. kNeeded makes sure the message type field lies inside the buffer before it is read.
    for (size_t at = 0; at + kNeeded <= raw.size(); ++at) {
        const uint8_t* h = raw.data() + at;
        if (!ProtocolCodec::has_magic(h, raw.size() - at)) continue;
        const auto type = load_le<uint16_t>(h + FRAME_MESSAGE_TYPE_OFFSET);
        if (!is_authenticate(h[FRAME_FAMILY_OFFSET], type)) continue;
        const uint64_t header_len = load_le<uint16_t>(h + FRAME_HEADER_LEN_OFFSET);
        const uint64_t payload_len = load_le<uint32_t>(h + FRAME_PAYLOAD_LEN_OFFSET);
        // A header length below the fixed header size would put begin inside the header itself, so
        // such candidates are skipped.
        if (header_len < FRAME_HEADER_BYTES) continue;
        const uint64_t begin = at + header_len;
        // Both lengths are widened to 64 bits, so begin + payload_len cannot wrap. The end is
        // clipped to the buffer, so a frame cut off by the end of raw is redacted up to its last
        // byte present.
        const uint64_t end = std::min<uint64_t>(begin + payload_len, raw.size());
        if (begin < end) overwrite(raw, static_cast<size_t>(begin), static_cast<size_t>(end));
    }
}

}  // namespace

void redact_session_secret(PacketTraceRecord& record) {
    const SecureEnvelope& e = record.envelope;
    if (record.has_envelope && is_authenticate(static_cast<uint8_t>(e.family), e.message_type)) {
        overwrite(record.payload, 0, record.payload.size());
    }
    redact_raw(record.raw);
}

}  // namespace corvex
