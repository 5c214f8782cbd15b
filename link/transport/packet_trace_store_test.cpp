/*
 * Checks the packet trace store and make_packet_trace_record through their public interface: when
 * the store is enabled, how it numbers and stamps records, how it evicts to stay within its record
 * and byte budgets, and how it clips bytes, lists and texts. Records are either built by hand with
 * record_with or built from frames encoded by the test support. They are then pushed, so the copy
 * that push returns can be checked. The last test checks that an authenticate secret is
 * overwritten and that sizes are kept.
 */
#include "link/transport/packet_trace_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "link/protocol/frame_test_support.hpp"

namespace corvex {
namespace {

using testing::encode_frame;
using testing::envelope_with_payload;
using Bytes = std::vector<uint8_t>;

// Relies on the default budgets being nonzero, since only mode 1 with both budgets above zero
// enables the store.
PacketTraceStoreConfig enabled_config() {
    PacketTraceStoreConfig config;
    config.mode = 1;
    return config;
}

// A sequence of 0 leaves numbering to the store; any other value is kept as pushed.
PacketTraceRecord record_with(uint64_t sequence = 0) {
    PacketTraceRecord r;
    r.sequence = sequence;
    r.direction = PacketTraceDirection::Inbound;
    r.stage = PacketTraceStage::RawReceived;
    return r;
}

bool contains(const Bytes& haystack, const std::string& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// Session message type 2, the only type redacted here: a byte with the secret's length, a zero
// byte, then the secret, so the secret must stay under 256 bytes.
SecureEnvelope authenticate_envelope(const std::string& secret) {
    SecureEnvelope e = testing::sample_envelope();
    e.family = MessageFamily::Session;
    e.message_type = 2;
    e.payload = {static_cast<uint8_t>(secret.size()), 0};
    e.payload.insert(e.payload.end(), secret.begin(), secret.end());
    return e;
}

TEST(PacketTraceStoreTest, EnabledOnlyWithModeOneAndBothBudgets) {
    struct Case {
        uint8_t mode;
        uint64_t max_records;
        uint64_t max_total_bytes;
        bool enabled;
    };
    // Any mode other than 1 disables the store, and so does a zero record budget or a zero byte
    // budget.
    const Case cases[] = {
        {0, 500, 8388608, false}, {1, 500, 8388608, true}, {2, 500, 8388608, false},
        {1, 0, 8388608, false},   {1, 500, 0, false},
    };
    for (const auto& c : cases) {
        PacketTraceStoreConfig config;
        config.mode = c.mode;
        config.max_records = c.max_records;
        config.max_total_bytes = c.max_total_bytes;
        PacketTraceStore store(config);
        EXPECT_EQ(store.enabled(), c.enabled) << int(c.mode) << " " << c.max_records << " " << c.max_total_bytes;
        // A disabled store refuses every push.
        EXPECT_EQ(store.push(record_with(), nullptr), c.enabled);
    }
    PacketTraceStore fresh;
    EXPECT_FALSE(fresh.enabled());
    EXPECT_EQ(fresh.size(), 0u);
    EXPECT_EQ(fresh.total_bytes(), 0u);
}

TEST(PacketTraceStoreTest, SequenceNumbersRiseAndNeverFall) {
    PacketTraceStore store(enabled_config());
    // Zero takes the next number. After the given 10, counting goes on at 11. The lower 5 is kept
    // but does not pull the counter back, so the next zero gets 12.
    const uint64_t pushed[] = {0, 0, 0, 10, 0, 5, 0};
    const uint64_t expected[] = {1, 2, 3, 10, 11, 5, 12};
    for (size_t i = 0; i < std::size(pushed); ++i) {
        PacketTraceRecord stored;
        ASSERT_TRUE(store.push(record_with(pushed[i]), &stored));
        EXPECT_EQ(stored.sequence, expected[i]) << i;
        EXPECT_NE(stored.timestamp_ms, 0u);
    }
    // clear keeps the counter, so numbering resumes at 13.
    store.clear();
    PacketTraceRecord stored;
    ASSERT_TRUE(store.push(record_with(), &stored));
    EXPECT_EQ(stored.sequence, 13u);
    // Only a zero timestamp is replaced by the current time.
    PacketTraceRecord stamped = record_with();
    stamped.timestamp_ms = 77;
    ASSERT_TRUE(store.push(stamped, &stored));
    EXPECT_EQ(stored.timestamp_ms, 77u);
}

TEST(PacketTraceStoreTest, EvictsOldestAndKeepsByteAccountExact) {
    PacketTraceStoreConfig config = enabled_config();
    config.max_records = 2;
    PacketTraceStore store(config);
    // With max_records 2, the first record (sequence 1) is evicted when the third arrives.
    for (size_t i = 0; i < 3; ++i) {
        PacketTraceRecord r = record_with();
        r.detail = std::string(i * 10, 'd');
        r.raw = Bytes(i * 100, 1);
        ASSERT_TRUE(store.push(r, nullptr));
    }
    const auto records = store.snapshot();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].sequence, 2u);
    EXPECT_EQ(records[1].sequence, 3u);
    EXPECT_EQ(store.total_bytes(),
              PacketTraceStore::record_bytes(records[0]) + PacketTraceStore::record_bytes(records[1]));
    // Accounted size is a fixed 408 bytes plus the detail and raw lengths, here 20 and 200.
    EXPECT_EQ(PacketTraceStore::record_bytes(records[1]), 408u + 20 + 200);

    // configure drops everything kept so far, so the byte account restarts at zero.
    config.max_records = 100;
    config.max_total_bytes = 3 * 500;
    store.configure(config);
    EXPECT_EQ(store.size(), 0u);
    EXPECT_EQ(store.total_bytes(), 0u);
    // Against a 1500-byte budget, each push after the third evicts the oldest record.
    for (int i = 0; i < 10; ++i) {
        PacketTraceRecord r = record_with();
        r.raw = Bytes(92, 2);  // 500 accounted bytes each
        ASSERT_TRUE(store.push(r, nullptr));
        EXPECT_LE(store.total_bytes(), config.max_total_bytes);
    }
    EXPECT_EQ(store.size(), 3u);
    EXPECT_EQ(store.total_bytes(), 1500u);
}

TEST(PacketTraceStoreTest, RecordThatCannotFitIsNotKept) {
    PacketTraceStoreConfig config = enabled_config();
    config.max_total_bytes = 300;  // below the fixed size of one record
    PacketTraceStore store(config);
    PacketTraceRecord stored;
    stored.detail = "untouched";
    // A refused push leaves `stored` as it was, which the preset detail shows.
    EXPECT_FALSE(store.push(record_with(), &stored));
    EXPECT_EQ(stored.detail, "untouched");
    EXPECT_EQ(store.size(), 0u);
    EXPECT_EQ(store.total_bytes(), 0u);
}

TEST(PacketTraceStoreTest, SanitizeClipsListsTextsAndBytes) {
    PacketTraceStoreConfig config = enabled_config();
    config.max_total_bytes = 1000;
    PacketTraceStore store(config);

    // The 1000-byte budget minus 408 fixed bytes leaves 592, so raw and payload are cut to 296
    // each. Since only bytes were cut, metadata_truncated stays false.
    PacketTraceRecord r = record_with();
    r.raw = Bytes(2000, 1);
    r.payload = Bytes(1000, 2);
    PacketTraceRecord stored;
    ASSERT_TRUE(store.push(r, &stored));
    EXPECT_EQ(stored.raw.size(), 296u);
    EXPECT_EQ(stored.payload.size(), 296u);
    EXPECT_TRUE(stored.raw_truncated);
    EXPECT_TRUE(stored.payload_truncated);
    EXPECT_FALSE(stored.metadata_truncated);

    PacketTraceStore roomy(enabled_config());
    // Lists are cut to 32 while the counts keep 40 and 33. The stored envelope payload is always
    // emptied, and cutting a list sets metadata_truncated.
    PacketTraceRecord ids = record_with();
    ids.envelope.target.target_ids.assign(40, 9);
    ids.envelope.auth_tag.assign(33, 1);
    ids.envelope.payload.assign(10, 1);
    ASSERT_TRUE(roomy.push(ids, &stored));
    EXPECT_EQ(stored.envelope.target.target_ids.size(), 32u);
    EXPECT_EQ(stored.target_id_count, 40u);
    EXPECT_EQ(stored.envelope.auth_tag.size(), 32u);
    EXPECT_EQ(stored.auth_tag_len, 33u);
    EXPECT_TRUE(stored.envelope.payload.empty());
    EXPECT_TRUE(stored.metadata_truncated);
}

TEST(PacketTraceStoreTest, TextsAreCutOnCharacterBoundaries) {
    const std::string cjk = "\xE4\xB8\xAD";  // 3 bytes
    struct Case {
        const char* name;
        std::string PeerInfo::*peer_field;
        bool detail;
        size_t expected;
    };
    // Each expected length is a whole number of three-byte characters, so no cut splits one.
    const Case cases[] = {
        {"peer id", &PeerInfo::peer_id, false, 126},
        {"address", &PeerInfo::address, false, 126},
        {"detail", nullptr, true, 510},
    };
    PacketTraceStore store(enabled_config());
    for (const auto& c : cases) {
        PacketTraceRecord r = record_with();
        std::string text;
        while (text.size() < 700) text += cjk;
        if (c.detail) {
            r.detail = text;
        } else {
            r.peer.*c.peer_field = text;
        }
        PacketTraceRecord stored;
        ASSERT_TRUE(store.push(r, &stored));
        const std::string& got = c.detail ? stored.detail : stored.peer.*c.peer_field;
        EXPECT_EQ(got, text.substr(0, c.expected)) << c.name;
        EXPECT_TRUE(stored.metadata_truncated) << c.name;
    }
}

TEST(MakePacketTraceRecordTest, FillsFromRawFrameOrEnvelope) {
    const SecureEnvelope e = envelope_with_payload(200, 42);
    const Bytes frame = encode_frame(e);
    const PeerInfo peer{"10.0.0.1:9", "10.0.0.1", 9};

    // Decoded from the raw frame, with raw cut to 100 bytes and payload to 50. The checksum is the
    // codec's over every byte but the trailing 4.
    PacketTraceRecord from_raw =
        make_packet_trace_record(PacketTraceDirection::Inbound, PacketTraceStage::RawReceived, TransportType::Udp,
                                 peer, nullptr, frame.data(), frame.size(), ErrorCode::OK, "rx", 100, 50);
    EXPECT_TRUE(from_raw.has_envelope);
    EXPECT_EQ(from_raw.envelope.message_id, 42u);
    EXPECT_EQ(from_raw.header_len, 82);
    EXPECT_EQ(from_raw.payload_len, 200u);
    EXPECT_EQ(from_raw.frame_len, frame.size());
    EXPECT_EQ(from_raw.checksum, ProtocolCodec::checksum(frame.data(), frame.size() - 4));
    EXPECT_EQ(from_raw.raw, Bytes(frame.begin(), frame.begin() + 100));
    EXPECT_TRUE(from_raw.raw_truncated);
    EXPECT_EQ(from_raw.payload, Bytes(e.payload.begin(), e.payload.begin() + 50));
    EXPECT_TRUE(from_raw.payload_truncated);
    EXPECT_TRUE(from_raw.envelope.payload.empty());
    EXPECT_EQ(from_raw.target_id_count, 1u);
    EXPECT_EQ(from_raw.auth_tag_len, 2u);
    EXPECT_EQ(from_raw.peer.peer_id, "10.0.0.1:9");
    EXPECT_EQ(from_raw.detail, "rx");
    EXPECT_EQ(from_raw.sequence, 0u);

    // Sixty bytes are fewer than the 82-byte header, so no envelope is decoded and frame_len falls
    // back to the raw length.
    const Bytes short_raw(frame.begin(), frame.begin() + 60);
    PacketTraceRecord partial =
        make_packet_trace_record(PacketTraceDirection::Inbound, PacketTraceStage::DecodeFailed, TransportType::TcpClient,
                                 peer, nullptr, short_raw.data(), short_raw.size(), ErrorCode::DECODE_ERROR, "", 4096, 4096);
    EXPECT_FALSE(partial.has_envelope);
    EXPECT_EQ(partial.frame_len, 60u);
    EXPECT_EQ(partial.raw, short_raw);

    const SecureEnvelope decoded = ProtocolCodec{}.decode(frame.data(), frame.size(), 0).envelope;
    // With no raw bytes, frame_len is computed as 82 + 200 + 4 = 286. A zero payload limit yields
    // an empty payload flagged as truncated.
    PacketTraceRecord from_envelope =
        make_packet_trace_record(PacketTraceDirection::Outbound, PacketTraceStage::Encoded, TransportType::TcpServer,
                                 peer, &decoded, nullptr, 0, ErrorCode::OK, "", 4096, 0);
    EXPECT_TRUE(from_envelope.has_envelope);
    EXPECT_TRUE(from_envelope.payload.empty());
    EXPECT_TRUE(from_envelope.payload_truncated);
    EXPECT_FALSE(from_envelope.raw_truncated);
    EXPECT_EQ(from_envelope.frame_len, 82u + 200 + 4);

    PacketTraceRecord no_raw_copy =
        make_packet_trace_record(PacketTraceDirection::Inbound, PacketTraceStage::RawReceived, TransportType::Udp, peer,
                                 nullptr, frame.data(), frame.size(), ErrorCode::OK, "", 0, 0);
    EXPECT_TRUE(no_raw_copy.raw.empty());
    EXPECT_TRUE(no_raw_copy.raw_truncated);
}

// The shared secret travels in the authenticate payload; no record may hold it.
TEST(MakePacketTraceRecordTest, SessionSecretIsRedactedEverywhere) {
    const std::string secret = "correct-horse-battery-staple";
    const SecureEnvelope auth = authenticate_envelope(secret);
    const Bytes auth_frame = encode_frame(auth);
    const Bytes other_frame = encode_frame(envelope_with_payload(20, 1));
    Bytes two_frames = other_frame;
    two_frames.insert(two_frames.end(), auth_frame.begin(), auth_frame.end());
    Bytes cut_frame(auth_frame.begin(), auth_frame.end() - 10);  // secret partly present

    struct Case {
        const char* name;
        const SecureEnvelope* envelope;
        Bytes raw;
    };
    // The secret sits in a raw frame, in an envelope alone, in the second frame of one chunk, or
    // in a frame missing its last 10 bytes.
    const Case cases[] = {
        {"raw authenticate frame", nullptr, auth_frame},
        {"envelope only", &auth, {}},
        {"authenticate frame after another in one chunk", nullptr, two_frames},
        {"authenticate frame cut short", nullptr, cut_frame},
    };
    PacketTraceStore store(enabled_config());
    for (const auto& c : cases) {
        PacketTraceRecord r = make_packet_trace_record(
            PacketTraceDirection::Inbound, PacketTraceStage::RawReceived, TransportType::TcpServer, PeerInfo{},
            c.envelope, c.raw.empty() ? nullptr : c.raw.data(), c.raw.size(), ErrorCode::OK, "", 4096, 4096);
        // Redaction overwrites rather than removes, so raw and Session payload sizes stay the
        // same.
        EXPECT_EQ(r.raw.size(), c.raw.size()) << c.name;
        EXPECT_FALSE(contains(r.raw, "horse")) << c.name;
        EXPECT_FALSE(contains(r.payload, "horse")) << c.name;
        if (r.has_envelope && r.envelope.family == MessageFamily::Session) {
            EXPECT_EQ(r.payload.size(), auth.payload.size()) << c.name;
        }
        PacketTraceRecord stored;
        ASSERT_TRUE(store.push(r, &stored));
        EXPECT_FALSE(contains(stored.raw, "horse")) << c.name;
    }

    // Records built by hand are redacted by the store as well.
    PacketTraceRecord by_hand = record_with();
    // push redacts a hand-filled record too, leaving its first 82 bytes, the header, unchanged.
    by_hand.has_envelope = true;
    by_hand.envelope = auth;
    by_hand.payload = auth.payload;
    by_hand.raw = auth_frame;
    PacketTraceRecord stored;
    ASSERT_TRUE(store.push(by_hand, &stored));
    EXPECT_EQ(stored.payload.size(), auth.payload.size());
    EXPECT_FALSE(contains(stored.payload, "horse"));
    EXPECT_FALSE(contains(stored.raw, "horse"));
    EXPECT_TRUE(std::equal(auth_frame.begin(), auth_frame.begin() + 82, stored.raw.begin()));

    // Other session messages keep their payload.
    SecureEnvelope hello = auth;
    // Message type 1 of the same family is left alone, so its payload still holds the secret.
    hello.message_type = 1;
    PacketTraceRecord kept =
        make_packet_trace_record(PacketTraceDirection::Outbound, PacketTraceStage::Sent, TransportType::TcpClient,
                                 PeerInfo{}, &hello, nullptr, 0, ErrorCode::OK, "", 4096, 4096);
    EXPECT_TRUE(contains(kept.payload, "horse"));
}

}  // namespace
}  // namespace corvex
