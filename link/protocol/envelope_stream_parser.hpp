#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "link/protocol/envelope.hpp"
#include "link/protocol/protocol_codec.hpp"

namespace corvex {

// One outcome of the stream parser: a decoded envelope or a damaged place.
struct EnvelopeStreamParseEvent {
    static constexpr uint8_t kError = 0;
    static constexpr uint8_t kEnvelope = 1;

    uint8_t kind = kError;
    DecodeResult result;
    std::vector<uint8_t> raw;  // first bytes of the frame or damaged place
    uint64_t frame_len = 0;
    bool raw_truncated = false;
    std::string label;  // failure label, error outcomes only
};

// "ttl-expired", "decode-error", "checksum-mismatch", "invalid-header" or
// "decode-failed".
std::string_view decode_error_label(ErrorCode code);

// Reassembles frames from the bytes of one peer (a TCP connection or a UDP
// sender). Garbage is dropped up to the next magic, except a trailing one to
// three bytes that may begin a magic still arriving. Not synchronised.
class EnvelopeStreamParser {
public:
    EnvelopeStreamParser(uint64_t max_buffer_bytes, uint64_t max_frame_bytes);

    void feed(const uint8_t* data, size_t len);
    void feed(const std::vector<uint8_t>& bytes);

    // At most one outcome; false when more bytes are needed. `event` may be
    // null, in which case error outcomes are consumed but report false.
    bool pop_next_event(EnvelopeStreamParseEvent* event, size_t max_raw_bytes);
    // Skips error outcomes; true with the next decoded envelope. Either
    // pointer may be null; `result` holds the last outcome seen.
    bool pop_next(SecureEnvelope* envelope, DecodeResult* result);

    void clear();
    size_t size() const;

private:
    const uint8_t* front() const { return buffer_.data() + read_; }
    void append(const uint8_t* data, size_t len);
    void drop_front(size_t n);
    void compact();
    void extend_block_sums();
    uint32_t range_sum(size_t begin, size_t end) const;

    // Consumed bytes stay in front of `read_` until a compaction, so that
    // dropping bytes never moves the buffer.
    std::vector<uint8_t> buffer_;
    size_t read_ = 0;
    // block_sums_[k]: byte sum of buffer_[0, k * block) modulo 2^32. Lets a
    // candidate frame be checked without re-summing it, so overlapping fake
    // headers cannot make resynchronisation quadratic.
    std::vector<uint32_t> block_sums_{0};
    uint64_t max_buffer_bytes_;
    uint64_t max_frame_bytes_;
};

}  // namespace corvex
