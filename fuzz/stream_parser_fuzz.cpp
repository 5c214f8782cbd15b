// Feeds arbitrary bytes to the stream parser in chunks chosen by the input and
// checks that it stays within its limits and only reports real frames.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "link/protocol/envelope_stream_parser.hpp"

namespace {

void drain(corvex::EnvelopeStreamParser& parser, uint64_t max_buffer) {
    const corvex::ProtocolCodec codec;
    corvex::EnvelopeStreamParseEvent event;
    while (parser.pop_next_event(&event, 1 << 20)) {
        if (parser.size() > max_buffer) __builtin_trap();
        if (event.kind != corvex::EnvelopeStreamParseEvent::kEnvelope) continue;
        if (event.raw.size() != event.frame_len) __builtin_trap();
        const auto again = codec.encode(event.result.envelope, false);
        if (again != event.raw) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    // First bytes: buffer limit, frame limit and chunking of the rest.
    const uint64_t max_buffer = 16 + uint64_t{data[0]} * 64;
    const uint64_t max_frame = 16 + uint64_t{data[1]} * 64;
    const size_t chunk_seed = data[2];
    data += 3;
    size -= 3;

    corvex::EnvelopeStreamParser parser(max_buffer, max_frame);
    size_t at = 0;
    size_t step = 0;
    while (at < size) {
        const size_t n = std::min(size - at, 1 + (chunk_seed * 31 + step * 17) % 97);
        parser.feed(data + at, n);
        if (parser.size() > max_buffer) __builtin_trap();
        drain(parser, max_buffer);
        at += n;
        ++step;
    }
    corvex::SecureEnvelope envelope;
    corvex::DecodeResult result;
    while (parser.pop_next(&envelope, &result)) {
    }
    return 0;
}
