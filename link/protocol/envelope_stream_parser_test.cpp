/*
 * Tests EnvelopeStreamParser, which buffers bytes handed to feed() and yields one parse event per
 * pop_next_event() call: a decoded envelope or an error carrying a label, frame length and a
 * capped raw copy. The first constructor argument caps how many buffered bytes are kept and the
 * second caps the frame length. The cases cover frames split at any byte, noise between frames,
 * damaged headers, bodies and checksums, the raw-copy limit, the buffer cap, and the pop_next()
 * form that skips errors. Each case builds a fresh parser, so no state carries between cases.
 */
#include "link/protocol/envelope_stream_parser.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "link/protocol/frame_test_support.hpp"

namespace corvex {
namespace {

using testing::bytes_of;
using testing::encode_frame;
using testing::envelope_with_payload;
using testing::put_le;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kMiB = 1024 * 1024;

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Every outcome the parser gives for what it holds now.
std::vector<EnvelopeStreamParseEvent> drain(EnvelopeStreamParser& parser, size_t max_raw = 64) {
    std::vector<EnvelopeStreamParseEvent> out;
    EnvelopeStreamParseEvent event;
    while (parser.pop_next_event(&event, max_raw)) out.push_back(event);
    return out;
}

// Error events are skipped, so comparing these ids checks only which intact frames came out and in
// what order.
std::vector<uint64_t> message_ids(const std::vector<EnvelopeStreamParseEvent>& events) {
    std::vector<uint64_t> ids;
    for (const auto& e : events) {
        if (e.kind == EnvelopeStreamParseEvent::kEnvelope) ids.push_back(e.result.envelope.message_id);
    }
    return ids;
}

TEST(EnvelopeStreamParserTest, FrameSplitAtEveryOffsetComesOutOnce) {
    const Bytes a = encode_frame(envelope_with_payload(150, 1));
    const Bytes b = encode_frame(envelope_with_payload(3, 2));
    const Bytes stream = concat({a, b});
    // cut runs up to stream.size() inclusive, so both the empty first feed and the empty second
    // feed are covered.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        EnvelopeStreamParser parser(kMiB, kMiB);
        parser.feed(stream.data(), cut);
        auto events = drain(parser);
        parser.feed(stream.data() + cut, stream.size() - cut);
        const auto rest = drain(parser);
        events.insert(events.end(), rest.begin(), rest.end());
        EXPECT_EQ(message_ids(events), (std::vector<uint64_t>{1, 2})) << "cut at " << cut;
        EXPECT_EQ(events.size(), 2u) << "cut at " << cut;
        // After both frames nothing remains buffered, whichever side of the cut a frame ended on.
        EXPECT_EQ(parser.size(), 0u) << "cut at " << cut;
    }
}

TEST(EnvelopeStreamParserTest, ByteByByteGivesOneOutcomeAtTheLastByte) {
    const Bytes frame = encode_frame(envelope_with_payload(20, 5));
    EnvelopeStreamParser parser(kMiB, kMiB);
    // Every byte but the last is fed alone; until the final byte arrives the frame is incomplete
    // and no event may appear.
    for (size_t i = 0; i + 1 < frame.size(); ++i) {
        parser.feed(&frame[i], 1);
        ASSERT_TRUE(drain(parser).empty()) << i;
    }
    parser.feed(&frame.back(), 1);
    // A raw limit of 1000 exceeds this frame, so raw must equal the whole frame and raw_truncated
    // must be false.
    const auto events = drain(parser, 1000);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, EnvelopeStreamParseEvent::kEnvelope);
    EXPECT_EQ(events[0].frame_len, frame.size());
    EXPECT_EQ(events[0].raw, frame);
    EXPECT_FALSE(events[0].raw_truncated);
    EXPECT_EQ(events[0].result.envelope.payload, envelope_with_payload(20, 5).payload);
}

TEST(EnvelopeStreamParserTest, GarbageIsDroppedSilently) {
    struct Case {
        const char* name;
        std::string garbage;
        size_t kept;
    };
    // kept is the expected buffered size after draining: the three-byte input is kept whole, a
    // tail that could begin the magic is kept, and anything else is dropped without an error
    // event.
    const Case cases[] = {
        {"three bytes wait", "abc", 3},
        {"ten bytes without magic", "0123456789", 0},
        {"tail could start a magic: TOL", "xxxxxxxTOL", 3},
        {"tail could start a magic: TO", "xxxxxxxxTO", 2},
        {"tail could start a magic: T", "xxxxxxxxxT", 1},
        {"tail that cannot start a magic", "xxxxxxxTOX", 0},
        {"near misses everywhere", "TOLTOTTOLxTOLW", 0},
    };
    for (const auto& c : cases) {
        EnvelopeStreamParser parser(kMiB, kMiB);
        parser.feed(bytes_of(c.garbage));
        EXPECT_TRUE(drain(parser).empty()) << c.name;
        EXPECT_EQ(parser.size(), c.kept) << c.name;
    }
}

TEST(EnvelopeStreamParserTest, MagicSplitAcrossGarbageAndNextReadIsKept) {
    const Bytes frame = encode_frame(envelope_with_payload(10, 3));
    // split 1 to 3 puts the first one to three magic bytes at the end of the noisy feed; they must
    // survive until the rest arrives.
    for (size_t split = 1; split <= 3; ++split) {
        EnvelopeStreamParser parser(kMiB, kMiB);
        Bytes first = bytes_of("noise");
        first.insert(first.end(), frame.begin(), frame.begin() + static_cast<long>(split));
        parser.feed(first);
        EXPECT_TRUE(drain(parser).empty());
        parser.feed(frame.data() + split, frame.size() - split);
        EXPECT_EQ(message_ids(drain(parser)), std::vector<uint64_t>{3}) << split;
    }
}

TEST(EnvelopeStreamParserTest, DamagedPlacesGiveErrorOutcomesAndParsingGoesOn) {
    const Bytes good = encode_frame(envelope_with_payload(40, 9));
    const uint64_t good_len = good.size();
    struct Case {
        const char* name;
        Bytes damaged;
        ErrorCode code;
        uint64_t consumed;
        const char* label;
        uint64_t frame_len;
        uint64_t max_frame;
    };
    // Offset 8 (two bytes) is set to 60 and the test expects invalid-header-len; offset 10 (four
    // bytes) is set to 2 MiB, which is over the 1 MiB frame limit.
    Bytes short_header = good;
    put_le(short_header, 8, 60, 2);
    Bytes huge = good;
    put_le(huge, 10, 2 * kMiB, 4);
    Bytes bad_sum = good;
    // Flipping a body byte near the end leaves the frame shape intact, so only the checksum stage
    // fails.
    bad_sum[good.size() - 10] ^= 0xFF;
    Bytes bad_counts = good;
    // Two bytes at offset 68 are overwritten and the checksum is recomputed, so the frame passes
    // the checksum and fails only when decoded.
    put_le(bad_counts, 68, 2, 2);
    testing::reseal(bad_counts);
    // Header faults report frame_len 14 and consumed 1; checksum faults report the whole frame as
    // consumed; the decode fault reports consumed 0; in every case the parser itself drops exactly
    // one byte.
    const Case cases[] = {
        {"header length 60", short_header, ErrorCode::DECODE_ERROR, 1, "invalid-header-len", 14, kMiB},
        {"payload of 2 MiB", huge, ErrorCode::DECODE_ERROR, 1, "oversized-frame", 14, kMiB},
        {"frame just over the frame limit", good, ErrorCode::DECODE_ERROR, 1, "oversized-frame", 14, good_len - 1},
        {"wrong checksum", bad_sum, ErrorCode::CHECKSUM_MISMATCH, good_len, "checksum-mismatch", good_len, kMiB},
        {"counts disagree", bad_counts, ErrorCode::DECODE_ERROR, 0, "decode-error", good_len, kMiB},
    };
    for (const auto& c : cases) {
        EnvelopeStreamParser parser(kMiB, c.max_frame);
        parser.feed(c.damaged);
        const size_t before = parser.size();
        EnvelopeStreamParseEvent event;
        // A raw limit of 14 lets the test compare raw with the first 14 bytes and expect
        // truncation only when frame_len exceeds 14.
        ASSERT_TRUE(parser.pop_next_event(&event, 14)) << c.name;
        EXPECT_EQ(event.kind, EnvelopeStreamParseEvent::kError) << c.name;
        EXPECT_EQ(event.result.code, c.code) << c.name;
        EXPECT_EQ(event.result.consumed, c.consumed) << c.name;
        EXPECT_EQ(event.label, c.label) << c.name;
        EXPECT_EQ(event.frame_len, c.frame_len) << c.name;
        EXPECT_EQ(event.raw, Bytes(c.damaged.begin(), c.damaged.begin() + 14)) << c.name;
        EXPECT_EQ(event.raw_truncated, c.frame_len > 14) << c.name;
        EXPECT_EQ(parser.size(), before - 1) << c.name;

        // With a frame limit below good_len the intact frame would itself be oversized, so the
        // recovery check is skipped.
        if (c.max_frame < good_len) continue;
        // An intact frame right after the damage is still found.
        parser.feed(good);
        EXPECT_EQ(message_ids(drain(parser)), std::vector<uint64_t>{9}) << c.name;
        EXPECT_EQ(parser.size(), 0u) << c.name;
    }
}

// Only the 14 header bytes are fed, yet the oversized length is reported at once instead of
// waiting for 2 MiB of payload.
TEST(EnvelopeStreamParserTest, OversizedHeaderIsReportedWithoutWaitingForPayload) {
    Bytes header = encode_frame(envelope_with_payload(0, 1));
    header.resize(14);
    put_le(header, 10, 2 * kMiB, 4);
    EnvelopeStreamParser parser(kMiB, kMiB);
    parser.feed(header);
    EnvelopeStreamParseEvent event;
    // A raw limit of 0 gives an empty raw copy with raw_truncated set.
    ASSERT_TRUE(parser.pop_next_event(&event, 0));
    EXPECT_EQ(event.label, "oversized-frame");
    EXPECT_TRUE(event.raw.empty());
    EXPECT_TRUE(event.raw_truncated);
}

TEST(EnvelopeStreamParserTest, RawCopiesFollowTheLimit) {
    const Bytes frame = encode_frame(envelope_with_payload(100, 4));
    // The limits are 0, 10, the exact frame size and one more; raw is always the first
    // min(max_raw, size) bytes, and it is flagged truncated only when the frame is longer.
    for (size_t max_raw : {size_t{0}, size_t{10}, frame.size(), frame.size() + 1}) {
        EnvelopeStreamParser parser(kMiB, kMiB);
        parser.feed(frame);
        EnvelopeStreamParseEvent event;
        ASSERT_TRUE(parser.pop_next_event(&event, max_raw));
        EXPECT_EQ(event.raw, Bytes(frame.begin(), frame.begin() + static_cast<long>(std::min(max_raw, frame.size()))));
        EXPECT_EQ(event.raw_truncated, frame.size() > max_raw) << max_raw;
    }
}

TEST(EnvelopeStreamParserTest, BufferKeepsOnlyTheNewestBytes) {
    const Bytes frame = encode_frame(envelope_with_payload(1000, 8));
    struct Case {
        const char* name;
        size_t chunk;
    };
    for (const Case& c : {Case{"one big feed", 3 * kMiB}, Case{"many small feeds", 4096}}) {
        EnvelopeStreamParser parser(kMiB, kMiB);
        // Two MiB of filler precede the frame, so the 1 MiB buffer must shed old bytes while
        // keeping the newest, which hold the frame.
        Bytes stream(2 * kMiB - frame.size(), 'x');
        stream.insert(stream.end(), frame.begin(), frame.end());
        for (size_t at = 0; at < stream.size(); at += c.chunk) {
            parser.feed(stream.data() + at, std::min(c.chunk, stream.size() - at));
            ASSERT_LE(parser.size(), kMiB) << c.name;
        }
        // The buffer ends exactly full: its newest 1 MiB is filler followed by the whole frame.
        EXPECT_EQ(parser.size(), kMiB) << c.name;
        EXPECT_EQ(message_ids(drain(parser)), std::vector<uint64_t>{8}) << c.name;
    }
    // A buffer cap of 0 keeps nothing, so even a complete frame is not held.
    EnvelopeStreamParser none(0, kMiB);
    none.feed(frame);
    EXPECT_EQ(none.size(), 0u);
}

TEST(EnvelopeStreamParserTest, NullEventConsumesErrorsQuietly) {
    Bytes bad = encode_frame(envelope_with_payload(4, 1));
    bad.back() ^= 1;
    EnvelopeStreamParser parser(kMiB, kMiB);
    parser.feed(bad);
    // With a null event an error outcome still drops one byte but returns false; an intact frame
    // returns true and is consumed.
    EXPECT_FALSE(parser.pop_next_event(nullptr, 0));
    EXPECT_EQ(parser.size(), bad.size() - 1);
    parser.clear();
    EXPECT_EQ(parser.size(), 0u);
    const Bytes good = encode_frame(envelope_with_payload(4, 2));
    parser.feed(good);
    EXPECT_TRUE(parser.pop_next_event(nullptr, 0));
    EXPECT_EQ(parser.size(), 0u);
}

TEST(EnvelopeStreamParserTest, PopNextSkipsToTheGoodFrame) {
    Bytes bad = encode_frame(envelope_with_payload(30, 1));
    // Flipping byte 90 breaks the checksum of the first frame.
    bad[90] ^= 1;
    const Bytes good = encode_frame(envelope_with_payload(30, 2));
    EnvelopeStreamParser parser(kMiB, kMiB);
    parser.feed(concat({bytes_of("junk"), bad, good}));
    SecureEnvelope envelope;
    DecodeResult result;
    // pop_next steps past the junk and the damaged frame and returns the first intact envelope;
    // result.consumed covers only that frame.
    ASSERT_TRUE(parser.pop_next(&envelope, &result));
    EXPECT_EQ(envelope.message_id, 2u);
    EXPECT_EQ(result.code, ErrorCode::OK);
    EXPECT_EQ(result.consumed, good.size());
    EXPECT_FALSE(parser.pop_next(nullptr, nullptr));

    parser.feed(bad);
    result = DecodeResult{};
    // With only a damaged frame held, pop_next returns false and leaves that frame's error code in
    // result.
    EXPECT_FALSE(parser.pop_next(&envelope, &result));
    EXPECT_EQ(result.code, ErrorCode::CHECKSUM_MISMATCH);
}

// A long stream of frames, damaged frames and noise in random chunks: every
// intact frame comes out once and in order, whatever the chunking.
TEST(EnvelopeStreamParserTest, RandomChunkedStreamKeepsEveryIntactFrame) {
    // A fixed seed makes the stream and its chunking the same on every run.
    std::mt19937 rng(12345);
    Bytes stream;
    std::vector<uint64_t> expected;
    for (uint64_t id = 1; id <= 400; ++id) {
        Bytes frame = encode_frame(envelope_with_payload(rng() % 3000, id));
        bool damaged = false;
        // One draw in five damages the frame by flipping a middle byte, one puts the first three
        // magic bytes in front of it, one puts 0 to 99 random bytes in front of it, and the other
        // two add nothing.
        switch (rng() % 5) {
            case 0:
                frame[frame.size() / 2] ^= 0x40;
                damaged = true;
                break;
            case 1: stream.insert(stream.end(), {'T', 'O', 'L'}); break;
            case 2: {
                Bytes noise(rng() % 100);
                for (auto& b : noise) b = static_cast<uint8_t>(rng());
                stream.insert(stream.end(), noise.begin(), noise.end());
                break;
            }
            default: break;
        }
        if (!damaged) expected.push_back(id);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    for (int round = 0; round < 3; ++round) {
        // Payloads stay below 3000 bytes, so every frame fits the 64 KiB buffer and frame limits.
        EnvelopeStreamParser parser(64 * 1024, 64 * 1024);
        std::vector<uint64_t> seen;
        for (size_t at = 0; at < stream.size();) {
            // Round 0 feeds 1 to 7 bytes at a time and the later rounds up to 9000; the generator
            // keeps running, so each round chunks the stream differently.
            const size_t n = std::min<size_t>(stream.size() - at, 1 + rng() % (round == 0 ? 7 : 9000));
            parser.feed(stream.data() + at, n);
            at += n;
            const auto ids = message_ids(drain(parser, 0));
            seen.insert(seen.end(), ids.begin(), ids.end());
        }
        EXPECT_EQ(seen, expected) << "round " << round;
    }
}

}  // namespace
}  // namespace corvex
