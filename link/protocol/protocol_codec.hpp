#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "link/protocol/envelope.hpp"

namespace corvex {

inline constexpr uint8_t FRAME_MAGIC[4] = {'T', 'O', 'L', 'V'};
inline constexpr size_t FRAME_HEADER_BYTES = 76;
inline constexpr size_t FRAME_CHECKSUM_BYTES = 4;
inline constexpr size_t MIN_FRAME_BYTES = FRAME_HEADER_BYTES + FRAME_CHECKSUM_BYTES;

// Offsets of the header fields that readers of partial frames need.
inline constexpr size_t FRAME_HEADER_LEN_OFFSET = 8;
inline constexpr size_t FRAME_PAYLOAD_LEN_OFFSET = 10;
inline constexpr size_t FRAME_FAMILY_OFFSET = 15;
inline constexpr size_t FRAME_MESSAGE_TYPE_OFFSET = 16;

// Stateless frame codec; one instance may be shared by any number of threads.
class ProtocolCodec {
public:
    static bool has_magic(const uint8_t* data, size_t len);
    // Sum of all bytes modulo 2^32.
    static uint32_t checksum(const uint8_t* data, size_t len);

    // The frame, or an empty list when the envelope cannot be framed (a
    // header that is too short, or counts that do not fit their 16-bit
    // fields). With `finalize` the lengths, creation time and message id are
    // filled in on a private copy.
    std::vector<uint8_t> encode(const SecureEnvelope& envelope, bool finalize = true) const;

    // Reads the first frame at `data`; later bytes are ignored. `now_ms` 0
    // switches the time-to-live test off.
    DecodeResult decode(const uint8_t* data, size_t len, uint64_t now_ms) const;
};

// `ProtocolCodec::decode` for callers that already know the byte sum of the
// frame's header and payload (`known_body_sum`, or null to compute it).
DecodeResult decode_frame(const uint8_t* data, size_t len, uint64_t now_ms, const uint32_t* known_body_sum);

}  // namespace corvex
