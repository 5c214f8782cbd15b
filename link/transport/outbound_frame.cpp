/*
 * Frames an envelope with ProtocolCodec and returns an empty vector when the frame exceeds
 * max_frame_bytes.
 */
#include "link/transport/outbound_frame.hpp"

#include "link/protocol/protocol_codec.hpp"

namespace corvex {

std::vector<uint8_t> encode_outbound_frame(const SecureEnvelope& envelope, uint64_t max_frame_bytes) {
    std::vector<uint8_t> frame = ProtocolCodec{}.encode(envelope, true);
    if (frame.size() > max_frame_bytes) {
        frame.clear();
    }
    return frame;
}

}  // namespace corvex
