#pragma once
#include <cstdint>
#include <vector>

#include "link/protocol/envelope.hpp"
#include "link/protocol/error_code.hpp"

namespace corvex {

// Sends return the number of bytes written, or one of these.
inline constexpr int SEND_FAILED = -1;
// The envelope cannot be framed, or its frame is longer than receivers accept.
inline constexpr int SEND_ENCODE_ERROR = -static_cast<int>(ErrorCode::ENCODE_ERROR);

// A flight command that a Land or Return overtook, not written: minus the
// code it is answered with.
constexpr int send_overtaken(ErrorCode answer) { return -static_cast<int>(answer); }
constexpr bool send_was_overtaken(int sent) {
    return sent == send_overtaken(ErrorCode::SUPERSEDED_BY_LAND) ||
           sent == send_overtaken(ErrorCode::SUPERSEDED_BY_RETURN);
}

// The finalised frame, or empty when the envelope cannot be framed or the
// frame is longer than `max_frame_bytes`.
std::vector<uint8_t> encode_outbound_frame(const SecureEnvelope& envelope, uint64_t max_frame_bytes);

}  // namespace corvex
