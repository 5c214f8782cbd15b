/*
 * Tests for ProtocolCodec covering byte-exact encoding of the sample envelope, round trips, what
 * finalize fills in, rejection of counts that overflow their fields, the order in which decode
 * reports failures, time-to-live boundaries and the byte-sum checksum. Most frames come from the
 * shared helpers and are then edited at fixed header offsets. Each edit is meant to reach one
 * particular check, so each case relies on all earlier checks passing.
 */
#include "link/protocol/protocol_codec.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <numeric>
#include <random>

#include "link/protocol/buffer.hpp"
#include "link/protocol/frame_test_support.hpp"

namespace corvex {
namespace {

using testing::encode_frame;
using testing::put_le;
using testing::reseal;
using testing::sample_envelope;
using Bytes = std::vector<uint8_t>;

// Expected bytes for sample_envelope(). The finalized encoding is compared against them, and so is
// an unfinalized one given header_len 82 and payload_len 3.
const Bytes kSampleFrame = {
    0x54, 0x4F, 0x4C, 0x56, 0x01, 0x01, 0x00, 0x00, 0x52, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x03,
    0x07, 0x00, 0x01, 0x00, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x09, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE8, 0x03, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0xF4, 0x01, 0x00, 0x00, 0x02, 0x44, 0x33, 0x22, 0x11, 0x03, 0x01, 0x02,
    0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x02, 0x00, 0x07, 0x00, 0x00, 0x00,
    0xAA, 0xBB, 0x01, 0x02, 0x03, 0xEF, 0x05, 0x00, 0x00,
};

// Milliseconds since the epoch from the system clock, read before and after encode to bracket the
// clock value encode fills in.
uint64_t now_ms() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

// Compares every field carried in the frame except header_len, payload_len and checksum, which
// finalize derives. It also skips source.group_ids, which the frame does not carry.
void expect_same_envelope(const SecureEnvelope& a, const SecureEnvelope& b) {
    EXPECT_EQ(a.protocol_major, b.protocol_major);
    EXPECT_EQ(a.protocol_minor, b.protocol_minor);
    EXPECT_EQ(a.flags, b.flags);
    EXPECT_EQ(a.qos, b.qos);
    EXPECT_EQ(a.family, b.family);
    EXPECT_EQ(a.message_type, b.message_type);
    EXPECT_EQ(a.schema_version, b.schema_version);
    EXPECT_EQ(a.session_id, b.session_id);
    EXPECT_EQ(a.message_id, b.message_id);
    EXPECT_EQ(a.correlation_id, b.correlation_id);
    EXPECT_EQ(a.source.agent_type, b.source.agent_type);
    EXPECT_EQ(a.source.agent_id, b.source.agent_id);
    EXPECT_EQ(a.source.role, b.source.role);
    EXPECT_EQ(a.target.scope, b.target.scope);
    EXPECT_EQ(a.target.agent_type, b.target.agent_type);
    EXPECT_EQ(a.target.group_id, b.target.group_id);
    EXPECT_EQ(a.target.target_ids, b.target.target_ids);
    EXPECT_EQ(a.created_at_ms, b.created_at_ms);
    EXPECT_EQ(a.ttl_ms, b.ttl_ms);
    EXPECT_EQ(a.key_epoch, b.key_epoch);
    EXPECT_EQ(a.auth_tag, b.auth_tag);
    EXPECT_EQ(a.payload, b.payload);
}

TEST(ProtocolCodecTest, EncodesKnownFrameByteForByte) {
    EXPECT_EQ(encode_frame(sample_envelope()), kSampleFrame);
}

TEST(ProtocolCodecTest, EmptyEnvelopeIsEightyBytes) {
    SecureEnvelope e;
    // A nonzero creation time keeps finalize from reading the clock; the frame is 76 header bytes
    // plus a 4-byte checksum.
    e.created_at_ms = 1;
    const Bytes frame = encode_frame(e);
    ASSERT_EQ(frame.size(), 80u);
    EXPECT_TRUE(ProtocolCodec::has_magic(frame.data(), frame.size()));
    // The header length at offset 8 must be 76, and the payload length at offsets 10 to 13 must be
    // zero.
    EXPECT_EQ(frame[8] | (frame[9] << 8), 76);
    EXPECT_EQ(frame[10] | frame[11] | frame[12] | frame[13], 0);
    BufferReader tail(frame.data() + 76, 4);
    uint32_t checksum = 0;
    ASSERT_TRUE(tail.read_u32(checksum));
    // The trailing checksum is the plain sum of the 76 header bytes.
    EXPECT_EQ(checksum, std::accumulate(frame.begin(), frame.begin() + 76, 0u));
}

TEST(ProtocolCodecTest, RoundTripKeepsEveryFieldButGroups) {
    SecureEnvelope e = sample_envelope();
    e.flags = 0x8001;
    e.protocol_minor = 9;
    e.qos = QosClass::Class4;
    // Group ids are set only to show that the frame drops them.
    e.source.group_ids = {1, 2};
    // An id of 0xFFFFFFFF checks that all 32 bits survive.
    e.target.target_ids = {1, 0xFFFFFFFF, 3};
    e.auth_tag = Bytes(8, 0x5C);
    e.payload = Bytes(300, 0xFE);
    const Bytes frame = encode_frame(e);

    const DecodeResult r = ProtocolCodec{}.decode(frame.data(), frame.size(), 0);
    ASSERT_EQ(r.code, ErrorCode::OK);
    EXPECT_EQ(r.consumed, frame.size());
    expect_same_envelope(r.envelope, e);
    EXPECT_TRUE(r.envelope.source.group_ids.empty());
    // 76 fixed bytes + 3 ids * 4 + an 8-byte tag = 96.
    EXPECT_EQ(r.envelope.header_len, 76 + 12 + 8);
    EXPECT_EQ(r.envelope.payload_len, 300u);
    // The stored checksum equals the sum over every byte before it.
    EXPECT_EQ(r.envelope.checksum, ProtocolCodec::checksum(frame.data(), frame.size() - 4));
}

TEST(ProtocolCodecTest, EncodeLeavesCallerEnvelopeAlone) {
    SecureEnvelope e = sample_envelope();
    e.created_at_ms = 0;
    e.message_id = 0;
    (void)ProtocolCodec{}.encode(e, true);
    EXPECT_EQ(e.created_at_ms, 0u);
    EXPECT_EQ(e.message_id, 0u);
    EXPECT_EQ(e.header_len, 0u);
}

TEST(ProtocolCodecTest, FinalizeFillsClockAndMessageId) {
    struct Case {
        const char* name;
        uint64_t created;
        uint64_t message_id;
        uint64_t expected_id;  // 0: expect the clock value
    };
    const Case cases[] = {
        {"both zero take the clock", 0, 0, 0},
        {"message id from creation time", 5000, 0, 5000},
        {"caller's message id kept", 5000, 42, 42},
    };
    for (const auto& c : cases) {
        SecureEnvelope e = sample_envelope();
        e.created_at_ms = c.created;
        e.message_id = c.message_id;
        const uint64_t before = now_ms();
        const Bytes frame = encode_frame(e);
        const uint64_t after = now_ms();
        const DecodeResult r = ProtocolCodec{}.decode(frame.data(), frame.size(), 0);
        ASSERT_EQ(r.code, ErrorCode::OK) << c.name;
        // In the clock case, the creation time must fall between the readings taken before and
        // after encode.
        if (c.created == 0) {
            EXPECT_GE(r.envelope.created_at_ms, before) << c.name;
            EXPECT_LE(r.envelope.created_at_ms, after) << c.name;
        } else {
            EXPECT_EQ(r.envelope.created_at_ms, c.created) << c.name;
        }
        const uint64_t expected_id = c.expected_id == 0 ? r.envelope.created_at_ms : c.expected_id;
        EXPECT_EQ(r.envelope.message_id, expected_id) << c.name;
    }
}

TEST(ProtocolCodecTest, UnfinalizedHeaderLengthIsUsedAsGiven) {
    SecureEnvelope e = sample_envelope();
    e.header_len = 0;
    // A header length of 0 is below the fixed 76 bytes, so encode refuses.
    EXPECT_TRUE(ProtocolCodec{}.encode(e, false).empty());

    e.header_len = 90;  // does not match one id and a 2-byte tag
    e.payload_len = 3;
    // Written as given, the frame is 76 + 4 + 2 + 3 + 4 = 89 bytes but declares 90 + 3 + 4 = 97,
    // so decode fails the length test.
    const Bytes frame = ProtocolCodec{}.encode(e, false);
    ASSERT_FALSE(frame.empty());
    EXPECT_EQ(ProtocolCodec{}.decode(frame.data(), frame.size(), 0).code, ErrorCode::DECODE_ERROR);
    Bytes padded = frame;  // long enough for the stated lengths, so the count test decides
    // Eight extra bytes reach 97 and pass the length test; the count test then fails, since 76 + 4
    // + 2 = 82 differs from 90.
    padded.resize(frame.size() + 8);
    EXPECT_EQ(ProtocolCodec{}.decode(padded.data(), padded.size(), 0).code, ErrorCode::DECODE_ERROR);

    // With the header length that finalize would compute, the unfinalized frame matches the
    // reference bytes exactly.
    e.header_len = 82;
    const Bytes exact = ProtocolCodec{}.encode(e, false);
    EXPECT_EQ(exact, kSampleFrame);
}

TEST(ProtocolCodecTest, RefusesCountsThatOverflowTheirFields) {
    struct Case {
        const char* name;
        size_t target_ids;
        size_t tag_len;
        bool finalize;
        bool encodes;
    };
    const Case cases[] = {
        {"largest header", 16364, 3, true, true},              // 76 + 65456 + 3 = 65535
        {"header one byte too long", 16364, 4, true, false},  // 65536
        {"target ids beyond 16 bits", 65536, 0, true, false},
        {"tag beyond 16 bits", 0, 65536, true, false},
        {"unfinalized target ids beyond 16 bits", 65536, 0, false, false},
        {"unfinalized tag beyond 16 bits", 0, 65536, false, false},
    };
    for (const auto& c : cases) {
        SecureEnvelope e;
        e.target.target_ids.assign(c.target_ids, 1);
        e.auth_tag.assign(c.tag_len, 2);
        // Setting header_len to 76 keeps the unfinalized cases clear of the short-header test, so
        // only the size limits, which run before the finalize branch, can refuse them.
        e.header_len = 76;
        const Bytes frame = ProtocolCodec{}.encode(e, c.finalize);
        EXPECT_EQ(!frame.empty(), c.encodes) << c.name;
        if (c.encodes) {
            // Even the 65535-byte header must decode cleanly.
            EXPECT_EQ(ProtocolCodec{}.decode(frame.data(), frame.size(), 0).code, ErrorCode::OK) << c.name;
        }
    }
}

TEST(ProtocolCodecTest, DecodeFailuresInTheirOrder) {
    const Bytes good = encode_frame(sample_envelope());
    const uint64_t frame_len = good.size();
    struct Case {
        const char* name;
        std::function<Bytes()> make;
        uint64_t now;
        ErrorCode code;
        uint64_t consumed;
    };
    // The cases follow decode's check order: each one breaks one check while passing all earlier
    // ones, or combines two faults to show which check wins.
    const Case cases[] = {
        {"79 bytes starting with the magic", [&] { return Bytes(good.begin(), good.begin() + 79); }, 0,
         ErrorCode::DECODE_ERROR, 0},
        {"80 zero bytes", [] { return Bytes(80, 0); }, 0, ErrorCode::INVALID_HEADER, 0},
        {"bad magic wins over a bad header length",
         [&] {
             Bytes b = good;
             b[3] = 'X';
             // The magic test runs before the header-length test, so INVALID_HEADER wins over the
             // bad length.
             put_le(b, 8, 10, 2);
             return b;
         },
         0, ErrorCode::INVALID_HEADER, 0},
        {"header length 75",
         [&] {
             Bytes b = good;
             // 75 is one below the fixed header size.
             put_le(b, 8, 75, 2);
             return b;
         },
         0, ErrorCode::DECODE_ERROR, 0},
        {"frame longer than the data",
         [&] {
             Bytes b = good;
             // Declaring the 3-byte payload as 4 makes the stated frame one byte longer than the
             // data.
             put_le(b, 10, 4, 4);
             return b;
         },
         0, ErrorCode::DECODE_ERROR, 0},
        {"hostile lengths",
         [&] {
             Bytes b = good;
             put_le(b, 8, 0xFFFF, 2);
             // 65535 + 4294967295 + 4 is summed in 64 bits, so it exceeds the data instead of
             // wrapping to a small length.
             put_le(b, 10, 0xFFFFFFFF, 4);
             return b;
         },
         0, ErrorCode::DECODE_ERROR, 0},
        {"counts disagree with header length",
         [&] {
             Bytes b = good;
             put_le(b, 74, 1, 2);  // tag length 1 instead of 2
             // The count test precedes the checksum test, so this fails on counts: 76 + 4 + 1 = 81
             // is not 82.
             reseal(b);
             return b;
         },
         0, ErrorCode::DECODE_ERROR, 0},
        {"checksum differs",
         [&] {
             Bytes b = good;
             // The last byte belongs to the stored checksum; consumed is still the full frame, so
             // the stream can move past it.
             b.back() ^= 1;
             return b;
         },
         0, ErrorCode::CHECKSUM_MISMATCH, frame_len},
        {"expired", [&] { return good; }, 1501, ErrorCode::TIMEOUT, frame_len},
        {"last valid millisecond", [&] { return good; }, 1500, ErrorCode::OK, frame_len},
        {"ttl test off", [&] { return good; }, 0, ErrorCode::OK, frame_len},
        {"trailing bytes are ignored",
         [&] {
             Bytes b = good;
             // A second magic after the frame is never read, so consumed stops at the end of the
             // first frame.
             b.insert(b.end(), {'T', 'O', 'L', 'V', 0});
             return b;
         },
         0, ErrorCode::OK, frame_len},
    };
    for (const auto& c : cases) {
        const Bytes data = c.make();
        const DecodeResult r = ProtocolCodec{}.decode(data.data(), data.size(), c.now);
        EXPECT_EQ(r.code, c.code) << c.name;
        EXPECT_EQ(r.consumed, c.consumed) << c.name;
        // A failed decode returns a default envelope, so no field read from the frame appears in
        // it.
        if (c.code != ErrorCode::OK) {
            EXPECT_EQ(r.envelope.message_id, 0u) << c.name;
            EXPECT_TRUE(r.envelope.payload.empty()) << c.name;
        }
    }
    // Null data fails before any read, whatever the stated length.
    EXPECT_EQ(ProtocolCodec{}.decode(nullptr, 100, 0).code, ErrorCode::DECODE_ERROR);
}

TEST(ProtocolCodecTest, TimeToLiveEdges) {
    SecureEnvelope e = sample_envelope();
    e.created_at_ms = 1000;
    e.ttl_ms = 100;
    const Bytes frame = encode_frame(e);
    struct Case {
        uint64_t now;
        ErrorCode code;
    };
    // 1100 equals created + ttl and is still valid, 1101 expires, 0 turns the test off, and 50 is
    // not above the ttl so the test is skipped.
    for (const Case& c : {Case{1100, ErrorCode::OK}, Case{0, ErrorCode::OK}, Case{1101, ErrorCode::TIMEOUT},
                          Case{50, ErrorCode::OK}}) {
        EXPECT_EQ(ProtocolCodec{}.decode(frame.data(), frame.size(), c.now).code, c.code) << c.now;
    }
    e.ttl_ms = 0;
    const Bytes forever = encode_frame(e);
    // A zero ttl never expires, even at the largest clock value.
    EXPECT_EQ(ProtocolCodec{}.decode(forever.data(), forever.size(), UINT64_MAX).code, ErrorCode::OK);
    e.ttl_ms = 10;
    e.created_at_ms = UINT64_MAX - 5;  // the sum must not wrap into the past
    const Bytes far_future = encode_frame(e);
    // created + 10 would wrap to 4 and look expired; the subtraction form compares created with
    // 2000 - 10 = 1990 instead.
    EXPECT_EQ(ProtocolCodec{}.decode(far_future.data(), far_future.size(), 2000).code, ErrorCode::OK);
}

TEST(ProtocolCodecTest, AnyFlippedPayloadByteIsAChecksumMismatch) {
    const Bytes good = encode_frame(testing::envelope_with_payload(64, 1));
    // The header length is what remains after the 64 payload bytes and the 4-byte checksum.
    const size_t header_len = good.size() - 64 - 4;
    for (size_t i = header_len; i < header_len + 64; ++i) {
        Bytes bad = good;
        // Toggling bit 4 changes the byte by exactly 16, so the sum changes while the header's
        // lengths and counts stay intact.
        bad[i] ^= 0x10;
        const DecodeResult r = ProtocolCodec{}.decode(bad.data(), bad.size(), 0);
        EXPECT_EQ(r.code, ErrorCode::CHECKSUM_MISMATCH) << i;
        EXPECT_EQ(r.consumed, good.size()) << i;
    }
}

TEST(ProtocolCodecTest, ChecksumMatchesPlainByteSum) {
    // A fixed seed keeps the random bytes the same on every run.
    std::mt19937 rng(7);
    // The lengths include empty input, values either side of 8 and 1024, and one past 65536.
    for (size_t len : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{1023}, size_t{1024},
                       size_t{1025}, size_t{65536 + 3}}) {
        Bytes data(len);
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        uint32_t expected = 0;
        // The uint32_t accumulator wraps modulo 2^32, matching the codec's documented sum.
        for (uint8_t b : data) expected += b;
        EXPECT_EQ(ProtocolCodec::checksum(data.data(), data.size()), expected) << len;
    }
    // All-0xFF bytes are the worst case for the partial sums.
    const Bytes ones(3 * 1024 * 1024 + 5, 0xFF);
    // 255 * 3145733 = 802161915 fits in 32 bits, so the expected value is the exact sum.
    EXPECT_EQ(ProtocolCodec::checksum(ones.data(), ones.size()), static_cast<uint32_t>(255u * ones.size()));
}

TEST(ProtocolCodecTest, HasMagicNeedsFourBytes) {
    const uint8_t magic[] = {'T', 'O', 'L', 'V'};
    EXPECT_TRUE(ProtocolCodec::has_magic(magic, 4));
    // The first three bytes of a correct magic are still too short.
    EXPECT_FALSE(ProtocolCodec::has_magic(magic, 3));
    EXPECT_FALSE(ProtocolCodec::has_magic(nullptr, 4));
    const uint8_t other[] = {'T', 'O', 'L', 'W'};
    // A difference in the last byte alone is enough to fail.
    EXPECT_FALSE(ProtocolCodec::has_magic(other, 4));
}

}  // namespace
}  // namespace corvex
