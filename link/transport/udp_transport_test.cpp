/*
 * Tests UdpTransport against plain asio sockets on loopback. The fixture starts one receiving
 * transport whose EventBus is watched by an EventRecorder, and each test sends raw bytes or framed
 * envelopes from senders on their own ephemeral ports. The tests cover per-sender stream
 * reassembly, packet-trace order, send-side refusals, raised buffer limits, the cap on sender
 * parsers, start/stop and bind failures, and loopback broadcast. Envelopes arrive asynchronously,
 * so each test waits on the recorder before reading what was published.
 */
#include "link/transport/udp_transport.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <gtest/gtest.h>

#include <memory>

#include "link/transport/outbound_frame.hpp"
#include "link/transport/transport_limits.hpp"
#include "link/transport/transport_test_support.hpp"

namespace corvex {
namespace {

using testing::EventRecorder;
using testing::loopback_udp;

// Split a frame at byte n, e.g. 90 bytes of a 200-byte-payload frame and then the rest. Callers
// keep n within the vector, as the iterator arithmetic is unchecked.
std::vector<uint8_t> head(const std::vector<uint8_t>& bytes, size_t n) { return {bytes.begin(), bytes.begin() + n}; }
std::vector<uint8_t> rest(const std::vector<uint8_t>& bytes, size_t n) { return {bytes.begin() + n, bytes.end()}; }

// Members are destroyed in reverse order, so the receiver stops before the io_context, the
// recorder and the bus it publishes to go away.
class UdpLink : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(receiver.start(config, &bus), ErrorCode::OK);
        // The configured port may be 0, so the bound port is read back and every send targets it.
        port = receiver.local_port();
        ASSERT_NE(port, 0);
    }

    // A plain socket on its own ephemeral port: one distinct sender.
    std::unique_ptr<asio::ip::udp::socket> sender() {
        auto s = std::make_unique<asio::ip::udp::socket>(io, asio::ip::udp::endpoint(asio::ip::udp::v4(), 0));
        return s;
    }
    void send(asio::ip::udp::socket& from, const std::vector<uint8_t>& bytes) {
        from.send_to(asio::buffer(bytes), loopback_udp(port));
    }
    std::vector<uint64_t> message_ids() const {
        std::vector<uint64_t> ids;
        for (const auto& e : events.envelopes()) ids.push_back(e.envelope.message_id);
        return ids;
    }

    RuntimeConfig config = testing::loopback_config();
    EventBus bus;
    EventRecorder events{bus};
    asio::io_context io;
    UdpTransport receiver;
    uint16_t port = 0;
};

TEST_F(UdpLink, EachSendersDatagramsFormOneStream) {
    auto a = sender();
    auto b = sender();
    auto broadcast_target = testing::envelope_with_payload(30, 2);
    broadcast_target.target.scope = static_cast<uint8_t>(TargetScope::Broadcast);
    // Two frames in one datagram; the second is broadcast-scoped, so it must come out as
    // UdpBroadcast.
    send(*a, testing::concat(testing::frame_with_payload(30, 1), testing::encode_frame(broadcast_target)));

    const auto split = testing::frame_with_payload(200, 3);
    send(*a, head(split, 90));
    // This tail lands in b's stream, which holds no frame start, so it yields nothing and does not
    // complete a's frame.
    send(*b, rest(split, 90));  // another sender's half joins nothing
    send(*a, rest(split, 90));
    const auto large = testing::frame_with_payload(20000, 4);
    // Sent after b's stray tail: id 4 still decoding shows b's stream recovers, and 20000 bytes
    // fit in one datagram.
    send(*b, large);
    ASSERT_TRUE(events.wait_envelopes(4));

    // Arrival order follows send order across both senders.
    EXPECT_EQ(message_ids(), (std::vector<uint64_t>{1, 2, 3, 4}));
    const auto got = events.envelopes();
    const std::string a_id = "127.0.0.1:" + std::to_string(a->local_endpoint().port());
    const std::string b_id = "127.0.0.1:" + std::to_string(b->local_endpoint().port());
    const struct {
        TransportType transport;
        std::string peer;
    } expected[] = {{TransportType::Udp, a_id},
                    {TransportType::UdpBroadcast, a_id},
                    {TransportType::Udp, a_id},
                    {TransportType::Udp, b_id}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(got[i].transport, expected[i].transport) << i;
        EXPECT_EQ(got[i].peer.peer_id, expected[i].peer) << i;
        EXPECT_EQ(got[i].peer.address, "127.0.0.1");
    }
    EXPECT_EQ(got[3].envelope.payload, testing::envelope_with_payload(20000, 4).payload);
    // The stray half produced no error or link events.
    EXPECT_TRUE(events.errors().empty());
    EXPECT_TRUE(events.links().empty());
}

TEST_F(UdpLink, TracesGoBeforeEnvelopesAndNameTheDamage) {
    RuntimeConfig traced = config;
    traced.packet_trace.mode = 1;
    // The trace is configured on the bus before the transport starts so that every datagram is
    // recorded; this second transport shares the fixture's bus.
    bus.configure_packet_trace(traced.packet_trace);
    UdpTransport transport;
    ASSERT_EQ(transport.start(traced, &bus), ErrorCode::OK);
    auto from = sender();
    auto damaged = testing::frame_with_payload(40, 2);
    // Flipping one byte inside the second frame is expected to be reported as checksum-mismatch.
    damaged[100] ^= 0xFF;
    // 50 bytes with no frame start: traced only as RawReceived.
    const std::vector<uint8_t> no_magic(50, 0x55);
    from->send_to(asio::buffer(no_magic), loopback_udp(transport.local_port()));
    from->send_to(asio::buffer(testing::concat(testing::frame_with_payload(40, 1), damaged)),
                  loopback_udp(transport.local_port()));
    // Only envelope 1 is awaited; traces are expected to be recorded before the envelope, so by
    // then at least four records exist.
    ASSERT_TRUE(events.wait_envelopes(1));

    std::vector<std::pair<PacketTraceStage, std::string>> stages;
    for (const auto& r : bus.packet_trace_snapshot()) {
        EXPECT_EQ(r.transport, TransportType::Udp);
        stages.emplace_back(r.stage, r.detail);
    }
    ASSERT_GE(stages.size(), 4u);
    EXPECT_EQ(stages[0].first, PacketTraceStage::RawReceived);  // the datagram without a frame: nothing else
    EXPECT_EQ(stages[1].first, PacketTraceStage::RawReceived);
    EXPECT_EQ(stages[2].first, PacketTraceStage::Decoded);
    EXPECT_EQ(stages[3], std::make_pair(PacketTraceStage::DecodeFailed, std::string("checksum-mismatch")));
}

TEST_F(UdpLink, SendersRefuseWhatCannotArrive) {
    UdpTransport sender_transport;
    // Sending before start fails even for a valid numeric host.
    EXPECT_EQ(sender_transport.send_unicast({1, 2, 3}, "127.0.0.1", port), SEND_FAILED);  // not started

    RuntimeConfig small = config;
    small.max_buffer_bytes = 5000;
    ASSERT_EQ(sender_transport.start(small, &bus), ErrorCode::OK);
    SecureEnvelope unframable = testing::envelope_with_payload(1, 1);
    // 70000 target ids make an envelope that cannot be framed at all.
    unframable.target.target_ids.assign(70000, 1);

    const struct {
        const char* what;
        int result;
        int expected;
    } cases[] = {
        {"numeric host", sender_transport.send_unicast({1, 2, 3}, "127.0.0.1", port), 3},
        {"host name", sender_transport.send_unicast({1, 2, 3}, "localhost", port), SEND_FAILED},
        {"IPv6 host", sender_transport.send_unicast({1, 2, 3}, "::1", port), SEND_FAILED},
        {"no bytes", sender_transport.send_unicast({}, "127.0.0.1", port), SEND_FAILED},
        {"frame at the limit",
         sender_transport.send_envelope_unicast(testing::envelope_with_payload(5000 - 86, 5), "127.0.0.1", port),
         5000},
        {"frame over the limit",
         sender_transport.send_envelope_unicast(testing::envelope_with_payload(5000 - 85, 6), "127.0.0.1", port),
         SEND_ENCODE_ERROR},
        {"unframable", sender_transport.send_envelope_unicast(unframable, "127.0.0.1", port), SEND_ENCODE_ERROR},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, c.expected) << c.what;
    }
    ASSERT_TRUE(events.wait_envelopes(1));
    // The 3-byte datagram holds no frame, so the first envelope is 5, the frame at the limit.
    EXPECT_EQ(events.envelopes()[0].envelope.message_id, 5u);

    sender_transport.stop();
    // A second stop is harmless, and a stopped transport refuses to send.
    sender_transport.stop();
    EXPECT_FALSE(sender_transport.is_running());
    EXPECT_EQ(sender_transport.send_envelope_unicast(testing::envelope_with_payload(5, 7), "127.0.0.1", port),
              SEND_FAILED);
}

TEST_F(UdpLink, UnusableBufferLimitsAreRaised) {
    // Limits of 0 and 50 cannot hold a frame; the transport raises them, so a 500-byte-payload
    // frame still decodes.
    for (uint64_t limit : {uint64_t{0}, uint64_t{50}}) {
        RuntimeConfig tiny = config;
        tiny.max_buffer_bytes = limit;
        EventBus tiny_bus;
        EventRecorder tiny_events(tiny_bus);
        UdpTransport transport;
        ASSERT_EQ(transport.start(tiny, &tiny_bus), ErrorCode::OK);
        auto from = sender();
        from->send_to(asio::buffer(testing::frame_with_payload(500, 1)), loopback_udp(transport.local_port()));
        EXPECT_TRUE(tiny_events.wait_envelopes(1)) << limit;
    }
}

TEST_F(UdpLink, SenderParsersAreCappedIdlestFirst) {
    std::vector<std::unique_ptr<asio::ip::udp::socket>> senders;
    std::vector<std::vector<uint8_t>> frames;
    // One sender more than the cap, each leaving a 60-byte partial frame, so creating the last
    // parser evicts the idlest one, the first.
    for (size_t i = 0; i <= limits::max_udp_sender_parsers; ++i) {
        senders.push_back(sender());
        frames.push_back(testing::frame_with_payload(100, 100 + i));
        send(*senders.back(), head(frames.back(), 60));
    }
    // The first sender's half was forgotten for the newest sender; the
    // newest one's half is still there.
    send(*senders.front(), rest(frames.front(), 60));
    send(*senders.back(), rest(frames.back(), 60));
    ASSERT_TRUE(events.wait_envelopes(1));
    EXPECT_EQ(message_ids(), (std::vector<uint64_t>{100 + limits::max_udp_sender_parsers}));
}

// Starting again while running is accepted and keeps the bound port.
TEST_F(UdpLink, StartStopAndBusyPort) {
    EXPECT_TRUE(receiver.is_running());
    EXPECT_EQ(receiver.start(config, &bus), ErrorCode::OK);
    EXPECT_EQ(receiver.local_port(), port);

    // The held port stays taken, so binding to it fails with BIND_ERROR and leaves the transport
    // stopped with port 0.
    asio::ip::udp::socket holder(io, asio::ip::udp::endpoint(asio::ip::udp::v4(), 0));  // no reuse-address
    RuntimeConfig busy = config;
    busy.udp_bind_port = holder.local_endpoint().port();
    UdpTransport blocked;
    EXPECT_EQ(blocked.start(busy, &bus), ErrorCode::BIND_ERROR);
    EXPECT_FALSE(blocked.is_running());
    EXPECT_EQ(blocked.local_port(), 0);
    // A null bus is rejected even with a usable config.
    EXPECT_EQ(blocked.start(config, nullptr), ErrorCode::INVALID_ARGUMENT);

    receiver.stop();
    EXPECT_FALSE(receiver.is_running());
    EXPECT_EQ(receiver.local_port(), 0);
}

TEST_F(UdpLink, LoopbackBroadcastArrivesAsBroadcast) {
    UdpTransport sender_transport;
    ASSERT_EQ(sender_transport.start(config, &bus), ErrorCode::OK);
    auto e = testing::envelope_with_payload(16, 77);
    e.target.scope = static_cast<uint8_t>(TargetScope::Broadcast);
    // A broadcast address sent as unicast; the test is skipped where the platform refuses or drops
    // it.
    if (sender_transport.send_envelope_unicast(e, "127.255.255.255", port) < 0) {
        GTEST_SKIP() << "loopback broadcast is not permitted here";
    }
    const bool arrived = events.wait_for([](const auto& es) { return !es.empty(); });
    if (!arrived) {
        GTEST_SKIP() << "loopback broadcast is not delivered here";
    }
    const auto got = events.envelopes().at(0);
    EXPECT_EQ(got.transport, TransportType::UdpBroadcast);
    EXPECT_EQ(got.envelope.message_id, 77u);
    // The peer port is the sending transport's bound port, since it sends from its own socket.
    EXPECT_EQ(got.peer.port, sender_transport.local_port());
}

}  // namespace
}  // namespace corvex
