// Throughput of frame encoding, decoding and stream parsing by payload size.
#include <benchmark/benchmark.h>

#include <vector>

#include "link/protocol/envelope_stream_parser.hpp"
#include "link/protocol/protocol_codec.hpp"

namespace {

// Measures ProtocolCodec encode and decode of one envelope, and EnvelopeStreamParser over a buffer
// of repeated frames, each by payload size. A second stream repeats only the first 128 bytes of a
// large frame, so every candidate frame fails its checksum. Byte throughput is reported through
// SetBytesProcessed so that sizes can be compared per byte.
constexpr uint64_t kMiB = 1024 * 1024;

corvex::SecureEnvelope make_envelope(size_t payload_len) {
    corvex::SecureEnvelope e;
    e.message_type = 1;
    e.session_id = 7;
    e.message_id = 1;
    e.created_at_ms = 1'700'000'000'000ull;
    e.source.agent_type = 1;
    e.source.agent_id = 1001;
    e.target.target_ids = {1};
    e.auth_tag.assign(8, 0x5A);
    e.payload.resize(payload_len);
    // Payload bytes are i × 13 truncated to 8 bits (for example, i = 20 gives 260 → 4), so the
    // payload is not a run of one value.
    for (size_t i = 0; i < payload_len; ++i) e.payload[i] = static_cast<uint8_t>(i * 13);
    return e;
}

void BM_Encode(benchmark::State& state) {
    const corvex::ProtocolCodec codec;
    const auto envelope = make_envelope(static_cast<size_t>(state.range(0)));
    size_t frame_len = 0;
    for (auto _ : state) {
        auto frame = codec.encode(envelope, true);
        // Every encode of the same envelope has the same size; the last one is kept for the byte
        // count.
        frame_len = frame.size();
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame_len));
}

void BM_Decode(benchmark::State& state) {
    const corvex::ProtocolCodec codec;
    // Encoded once outside the loop; only decode is timed.
    const auto frame = codec.encode(make_envelope(static_cast<size_t>(state.range(0))), true);
    for (auto _ : state) {
        auto result = codec.decode(frame.data(), frame.size(), 0);
        benchmark::DoNotOptimize(result.envelope.payload.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}

// About 4 MiB of back-to-back frames, fed in 64 KiB reads as a TCP reader does.
void BM_StreamParse(benchmark::State& state) {
    const corvex::ProtocolCodec codec;
    const auto frame = codec.encode(make_envelope(static_cast<size_t>(state.range(0))), true);
    // Whole frames are appended until there are at least 4 MiB, so the stream ends on a frame
    // boundary.
    std::vector<uint8_t> stream;
    while (stream.size() < 4 * kMiB) stream.insert(stream.end(), frame.begin(), frame.end());
    constexpr size_t kRead = 64 * 1024;
    // Created once and kept across iterations; because each pass ends on a frame boundary, the
    // next pass starts aligned.
    corvex::EnvelopeStreamParser parser(kMiB, kMiB);
    corvex::EnvelopeStreamParseEvent event;
    size_t frames = 0;
    for (auto _ : state) {
        for (size_t at = 0; at < stream.size(); at += kRead) {
            // The last read is shorter when the stream length is not a multiple of 64 KiB.
            parser.feed(stream.data() + at, std::min(kRead, stream.size() - at));
            while (parser.pop_next_event(&event, 0)) ++frames;
        }
    }
    benchmark::DoNotOptimize(frames);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
    // frames is summed over all iterations; kIsRate turns it into frames per second.
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

// A hostile stream: every 128 bytes a header that claims a 64 KiB frame, so
// each byte received completes another candidate whose checksum fails.
// Resynchronisation must stay linear: compare with BM_StreamParse.
void BM_StreamParseFakeHeaders(benchmark::State& state) {
    const corvex::ProtocolCodec codec;
    const auto frame = codec.encode(make_envelope(64 * 1024), true);
    // The first 128 bytes of a 64 KiB-payload frame, repeated 32,768 times to fill exactly 4 MiB.
    const std::vector<uint8_t> unit(frame.begin(), frame.begin() + 128);
    std::vector<uint8_t> stream;
    while (stream.size() < 4 * kMiB) stream.insert(stream.end(), unit.begin(), unit.end());
    constexpr size_t kRead = 64 * 1024;
    corvex::EnvelopeStreamParser parser(kMiB, kMiB);
    corvex::EnvelopeStreamParseEvent event;
    size_t outcomes = 0;
    for (auto _ : state) {
        for (size_t at = 0; at < stream.size(); at += kRead) {
            parser.feed(stream.data() + at, std::min(kRead, stream.size() - at));
            while (parser.pop_next_event(&event, 0)) ++outcomes;
        }
    }
    benchmark::DoNotOptimize(outcomes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

}  // namespace

// Registered first, so it runs before the other benchmarks.
BENCHMARK(BM_StreamParseFakeHeaders);
BENCHMARK(BM_Encode)->Arg(64)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(BM_Decode)->Arg(64)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(BM_StreamParse)->Arg(64)->Arg(1024)->Arg(64 * 1024);

BENCHMARK_MAIN();
