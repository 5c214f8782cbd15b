/*
 * Turns a byte stream into decoded envelopes and error reports. It searches for the frame magic,
 * reads the two length fields, and hands each complete candidate frame to decode_frame. Bytes live
 * in one vector whose consumed prefix is skipped by a read offset and erased only on compaction. A
 * table of 64-byte block sums over that vector lets any candidate body's sum be assembled from a
 * few pieces. Each pop_next_event consumes at most one frame or one byte, and pop_next repeats it
 * until an envelope appears.
 */
#include "link/protocol/envelope_stream_parser.hpp"

#include <algorithm>
#include <cstring>

#include "link/protocol/frame_checksum.hpp"
#include "link/protocol/little_endian.hpp"

namespace corvex {

namespace {

constexpr size_t kHeaderProbeBytes = 14;  // through payload_len
constexpr size_t kSumBlock = 64;
constexpr size_t kNotFound = static_cast<size_t>(-1);

size_t find_magic(const uint8_t* data, size_t len) {
    if (len < sizeof(FRAME_MAGIC)) return kNotFound;
    const size_t last = len - sizeof(FRAME_MAGIC);
    size_t i = 0;
    while (i <= last) {
        // memchr jumps to each candidate first byte, then the whole magic is compared; the window
        // ends where a full magic still fits.
        const void* hit = std::memchr(data + i, FRAME_MAGIC[0], last - i + 1);
        if (hit == nullptr) return kNotFound;
        i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
        if (std::memcmp(data + i, FRAME_MAGIC, sizeof(FRAME_MAGIC)) == 0) return i;
        ++i;
    }
    return kNotFound;
}

// Length of the longest tail of `data` that could be the start of a magic.
size_t magic_prefix_tail(const uint8_t* data, size_t len) {
    // Tries the longest partial magic first, one byte shorter than a full magic.
    for (size_t k = std::min(len, sizeof(FRAME_MAGIC) - 1); k > 0; --k) {
        if (std::memcmp(data + len - k, FRAME_MAGIC, k) == 0) return k;
    }
    return 0;
}

// frame_len keeps the full length; for example, a 100-byte frame with max_raw_bytes 16 gives 16
// raw bytes and raw_truncated set.
void copy_raw(EnvelopeStreamParseEvent& event, const uint8_t* data, uint64_t len, size_t max_raw_bytes) {
    event.frame_len = len;
    event.raw.assign(data, data + std::min<uint64_t>(len, max_raw_bytes));
    event.raw_truncated = len > max_raw_bytes;
}

}  // namespace

std::string_view decode_error_label(ErrorCode code) {
    switch (code) {
        case ErrorCode::TIMEOUT: return "ttl-expired";
        case ErrorCode::DECODE_ERROR: return "decode-error";
        case ErrorCode::CHECKSUM_MISMATCH: return "checksum-mismatch";
        case ErrorCode::INVALID_HEADER: return "invalid-header";
        default: return "decode-failed";
    }
}

EnvelopeStreamParser::EnvelopeStreamParser(uint64_t max_buffer_bytes, uint64_t max_frame_bytes)
    : max_buffer_bytes_(max_buffer_bytes), max_frame_bytes_(max_frame_bytes) {}

void EnvelopeStreamParser::feed(const std::vector<uint8_t>& bytes) { feed(bytes.data(), bytes.size()); }

void EnvelopeStreamParser::feed(const uint8_t* data, size_t len) {
    if (data == nullptr || len == 0) return;
    // With a limit of 1000, a 1500-byte chunk keeps its bytes 500 to 1499, and nothing buffered
    // survives.
    if (len >= max_buffer_bytes_) {
        // Only the newest bytes of this chunk can remain.
        clear();
        const size_t keep = static_cast<size_t>(max_buffer_bytes_);
        append(data + (len - keep), keep);
        return;
    }
    const uint64_t live = size();
    // Otherwise just enough old bytes are dropped; for example, 800 live bytes plus 300 new bytes
    // under a limit of 1000 drop 100.
    if (live + len > max_buffer_bytes_) drop_front(static_cast<size_t>(live + len - max_buffer_bytes_));
    compact();
    append(data, len);
}

void EnvelopeStreamParser::append(const uint8_t* data, size_t len) {
    buffer_.insert(buffer_.end(), data, data + len);
    extend_block_sums();
}

void EnvelopeStreamParser::extend_block_sums() {
    // One prefix entry is added per complete 64-byte block. For example, 130 bytes after the zero
    // entry sums blocks 0 and 1, and the 2-byte tail waits.
    while (block_sums_.size() * kSumBlock <= buffer_.size()) {
        const size_t start = (block_sums_.size() - 1) * kSumBlock;
        block_sums_.push_back(block_sums_.back() + byte_sum(buffer_.data() + start, kSumBlock));
    }
}

uint32_t EnvelopeStreamParser::range_sum(size_t begin, size_t end) const {
    // Indices are absolute positions in buffer_, not offsets from read_. For begin 10 and end 200,
    // bytes 10 to 63 are summed directly. Blocks 1 and 2 come from block_sums_[3] minus
    // block_sums_[1], and bytes 192 to 199 are summed directly. Unsigned wrap keeps the difference
    // right modulo 2^32.
    const size_t first_block = (begin + kSumBlock - 1) / kSumBlock;
    const size_t last_block = end / kSumBlock;
    if (first_block >= last_block) return byte_sum(buffer_.data() + begin, end - begin);
    const size_t head_end = first_block * kSumBlock;
    const size_t tail_begin = last_block * kSumBlock;
    return byte_sum(buffer_.data() + begin, head_end - begin) + (block_sums_[last_block] - block_sums_[first_block]) +
           byte_sum(buffer_.data() + tail_begin, end - tail_begin);
}

void EnvelopeStreamParser::drop_front(size_t n) {
    read_ += n;
    // Emptying the buffer once all bytes are consumed lets the block sums restart from zero.
    if (read_ >= buffer_.size()) clear();
}

// Moves the live bytes to the front once the consumed part is at least as
// large, so each byte is moved a bounded number of times.
void EnvelopeStreamParser::compact() {
    if (read_ == 0 || read_ < buffer_.size() - read_) return;
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(read_));
    read_ = 0;
    // Erasing shifts every position, so the sums are rebuilt over the remaining bytes.
    block_sums_.resize(1);
    extend_block_sums();
}

bool EnvelopeStreamParser::pop_next_event(EnvelopeStreamParseEvent* event, size_t max_raw_bytes) {
    size_t live = size();
    if (live < sizeof(FRAME_MAGIC)) return false;
    const size_t magic_at = find_magic(front(), live);
    if (magic_at == kNotFound) {
        // Keep a tail that may be the first bytes of a magic still arriving.
        drop_front(live - magic_prefix_tail(front(), live));
        return false;
    }
    drop_front(magic_at);
    live -= magic_at;
    if (live < kHeaderProbeBytes) return false;

    const uint8_t* frame = front();
    const uint64_t header_len = load_le<uint16_t>(frame + FRAME_HEADER_LEN_OFFSET);
    const uint64_t payload_len = load_le<uint32_t>(frame + FRAME_PAYLOAD_LEN_OFFSET);
    // 64-bit arithmetic keeps a 16-bit header length plus a 32-bit payload length from
    // overflowing.
    const uint64_t frame_len = header_len + payload_len + FRAME_CHECKSUM_BYTES;
    const char* header_label = nullptr;
    if (header_len < FRAME_HEADER_BYTES) {
        header_label = "invalid-header-len";
    } else if (frame_len > max_frame_bytes_) {
        header_label = "oversized-frame";
    }
    if (header_label != nullptr) {
        if (event != nullptr) {
            event->kind = EnvelopeStreamParseEvent::kError;
            event->result.code = ErrorCode::DECODE_ERROR;
            event->result.consumed = 1;
            event->label = header_label;
            copy_raw(*event, frame, kHeaderProbeBytes, max_raw_bytes);
        }
        // Consuming only the first magic byte makes the next search start just past it. With a
        // null event the byte is still consumed but false is returned.
        drop_front(1);
        return event != nullptr;
    }
    if (live < frame_len) return false;

    const size_t body_len = static_cast<size_t>(frame_len - FRAME_CHECKSUM_BYTES);
    // read_ is the frame's absolute start, matching how the block sums index the buffer; the body
    // excludes the trailing checksum.
    const uint32_t body_sum = range_sum(read_, read_ + body_len);
    DecodeResult result = decode_frame(frame, static_cast<size_t>(frame_len), 0, &body_sum);
    if (result.code == ErrorCode::OK) {
        if (event != nullptr) {
            event->kind = EnvelopeStreamParseEvent::kEnvelope;
            event->result = std::move(result);
            copy_raw(*event, frame, frame_len, max_raw_bytes);
        }
        drop_front(static_cast<size_t>(frame_len));
        return true;
    }
    if (event != nullptr) {
        event->kind = EnvelopeStreamParseEvent::kError;
        event->label = decode_error_label(result.code);
        event->result = std::move(result);
        copy_raw(*event, frame, frame_len, max_raw_bytes);
    }
    // The length fields may be the damaged part: search again from the next byte.
    drop_front(1);
    return event != nullptr;
}

bool EnvelopeStreamParser::pop_next(SecureEnvelope* envelope, DecodeResult* result) {
    EnvelopeStreamParseEvent event;
    // max_raw_bytes 0 copies no raw bytes. The event is reused, so each error overwrites the
    // previous one in result.
    while (pop_next_event(&event, 0)) {
        if (event.kind == EnvelopeStreamParseEvent::kEnvelope && event.result.code == ErrorCode::OK) {
            if (result != nullptr) *result = event.result;
            if (envelope != nullptr) *envelope = std::move(event.result.envelope);
            return true;
        }
        if (result != nullptr) *result = event.result;
    }
    return false;
}

void EnvelopeStreamParser::clear() {
    buffer_.clear();
    read_ = 0;
    block_sums_.resize(1);
}

size_t EnvelopeStreamParser::size() const { return buffer_.size() - read_; }

}  // namespace corvex
