#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include <string>

#include "link/transport/endpoint_advertiser.hpp"
#include "link/transport/endpoint_listener.hpp"
#include "link/transport/port_test_support.hpp"
#include "link/transport/transport_test_support.hpp"

namespace corvex {
namespace {

using testing::eventually;
using testing::free_port;

EndpointAdvertisement advertisement(uint64_t sequence) {
    EndpointAdvertisement a;
    a.endpoint_id = "k9x2z";
    a.agent_id = 12;
    a.node_name = "sim";
    a.tcp_listen_port = 9696;
    a.udp_bind_port = 9697;
    a.capabilities = {"video"};
    a.sequence = sequence;
    return a;
}

// A running listener plus a raw loopback socket to feed it. The listener
// reuses addresses, so it takes a port no other test is handed: on port 0 the
// system could give it one another listener holds, and the two would share
// their datagrams.
class DiscoveryFixture : public ::testing::Test {
protected:
    void SetUp() override {
        EndpointDiscoveryConfig config;
        config.port = free_port(SOCK_DGRAM);
        config.poll_interval_ms = 2;
        ASSERT_EQ(listener.start(config), ErrorCode::OK) << listener.last_error();
        ASSERT_NE(listener.local_port(), 0);
        raw.open(asio::ip::udp::v4());
    }

    asio::ip::udp::endpoint listener_endpoint() const {
        return {asio::ip::make_address_v4("127.0.0.1"), listener.local_port()};
    }

    void send_raw(const std::string& bytes) { raw.send_to(asio::buffer(bytes), listener_endpoint()); }

    // Datagrams on loopback arrive in order: once the listener reports the
    // decode error of a marker, everything sent before it has been handled.
    // A busy machine can drop a datagram, so the marker goes again until seen.
    void sync_with_marker() {
        const bool odd = (markers_++ % 2) == 1;
        const std::string expected =
            std::string("listener decode failed: ") + (odd ? "invalid magic" : "missing field: endpoint_id");
        int polls = 0;
        ASSERT_TRUE(eventually([&] {
            if (polls++ % 20 == 0) send_raw(odd ? "not discovery text" : "CORVEX_ENDPOINT_DISCOVERY_V1\n");
            return listener.last_error() == expected;
        })) << listener.last_error();
    }

    EndpointListener listener;
    asio::io_context io;
    asio::ip::udp::socket raw{io};
    int markers_ = 0;
};

TEST_F(DiscoveryFixture, AnnouncementTravelsFromAdvertiserToListener) {
    EndpointAdvertiser advertiser;
    EndpointDiscoveryConfig config;
    config.target_ip = "127.0.0.1";
    config.port = listener.local_port();
    ASSERT_EQ(advertiser.start(config), ErrorCode::OK) << advertiser.last_error();
    ASSERT_EQ(advertiser.start(config), ErrorCode::OK);  // idempotent
    const auto expected_text = encode_endpoint_advertisement(advertisement(1));
    EXPECT_EQ(advertiser.send(advertisement(1)), static_cast<int>(expected_text.size()));
    EXPECT_EQ(advertiser.last_error(), "");
    EXPECT_EQ(advertiser.send(advertisement(2)), static_cast<int>(expected_text.size()));

    std::vector<EndpointAdvertisementPacket> got;
    std::vector<EndpointAdvertisementPacket> all;
    ASSERT_TRUE(eventually([&] {
        listener.drain(&got);
        all.insert(all.end(), got.begin(), got.end());
        return all.size() >= 2;
    }));
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].advertisement.sequence, 1u);
    EXPECT_EQ(all[1].advertisement.sequence, 2u);
    EXPECT_EQ(all[0].advertisement.display_name, "ostrale_uav12_k9x2z");
    EXPECT_EQ(all[0].advertisement.capabilities, std::vector<std::string>{"video"});
    EXPECT_EQ(all[0].source_address, "127.0.0.1");
    EXPECT_NE(all[0].source_port, 0);
    EXPECT_EQ(all[0].source_port, all[1].source_port);
    EXPECT_GT(all[0].received_at_ms, 0u);
    EXPECT_EQ(listener.drain(&got), 0u);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(listener.drain(nullptr), 0u);
}

TEST_F(DiscoveryFixture, BadAndOversizedDatagramsAreRefused) {
    listener.set_last_error("");
    send_raw("hello");
    ASSERT_TRUE(eventually([&] { return listener.last_error() == "listener decode failed: invalid magic"; }));

    auto text = encode_endpoint_advertisement(advertisement(5));
    std::string padded(text.begin(), text.end());
    padded += "note=" + std::string(EndpointListener::MAX_DATAGRAM_BYTES - padded.size() - 6, 'p') + "\n";
    ASSERT_EQ(padded.size(), EndpointListener::MAX_DATAGRAM_BYTES);
    send_raw(padded);                     // exactly at the limit: accepted
    send_raw(padded + "sequence=99\n");  // over the limit: refused, not read cut
    ASSERT_TRUE(eventually([&] {
        return listener.last_error() == "listener receive failed: datagram longer than 2048 bytes";
    }));
    std::vector<EndpointAdvertisementPacket> got;
    ASSERT_EQ(listener.drain(&got), 1u);
    EXPECT_EQ(got[0].advertisement.sequence, 5u);
}

TEST_F(DiscoveryFixture, QueueKeepsTheNewestPackets) {
    constexpr uint64_t kLossAllowed = 32;
    const uint64_t total = EndpointListener::MAX_QUEUED + 300;
    for (uint64_t seq = 1; seq <= total; ++seq) {
        const auto text = encode_endpoint_advertisement(advertisement(seq));
        send_raw(std::string(text.begin(), text.end()));
        // Loopback drops datagrams once the listener's receive buffer is full,
        // as it is when the listener's thread gets no CPU for a while: a few
        // KiB in flight stay far below any default buffer.
        if (seq % 8 == 0) sync_with_marker();
    }
    sync_with_marker();
    std::vector<EndpointAdvertisementPacket> got;
    ASSERT_EQ(listener.drain(&got), EndpointListener::MAX_QUEUED);
    // In order, and the newest: the first 300 made room. Datagrams a busy
    // machine drops shift them by as many.
    for (size_t i = 1; i < got.size(); ++i) {
        EXPECT_LT(got[i - 1].advertisement.sequence, got[i].advertisement.sequence);
    }
    EXPECT_GT(got.front().advertisement.sequence, 300u - kLossAllowed);
    EXPECT_GT(got.back().advertisement.sequence, total - kLossAllowed);
}

TEST_F(DiscoveryFixture, StopDiscardsUndrainedPacketsAndRestartIsClean) {
    const auto text = encode_endpoint_advertisement(advertisement(1));
    send_raw(std::string(text.begin(), text.end()));
    sync_with_marker();
    listener.stop();
    listener.stop();
    EXPECT_FALSE(listener.is_running());
    EXPECT_EQ(listener.local_port(), 0);
    EndpointDiscoveryConfig config;
    config.port = free_port(SOCK_DGRAM);
    ASSERT_EQ(listener.start(config), ErrorCode::OK);
    std::vector<EndpointAdvertisementPacket> got;
    EXPECT_EQ(listener.drain(&got), 0u);
}

TEST(EndpointListenerTest, PortHeldWithoutReuseIsABindError) {
    asio::io_context io;
    asio::ip::udp::socket holder(io, asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    EndpointListener listener;
    EndpointDiscoveryConfig config;
    config.port = holder.local_endpoint().port();
    EXPECT_EQ(listener.start(config), ErrorCode::BIND_ERROR);
    EXPECT_EQ(listener.last_error().rfind("listener bind failed: ", 0), 0u) << listener.last_error();
    EXPECT_FALSE(listener.is_running());
}

TEST(EndpointAdvertiserTest, RefusalsAndTheirTexts) {
    EndpointAdvertiser advertiser;
    EXPECT_EQ(advertiser.send(advertisement(1)), -1);
    EXPECT_EQ(advertiser.last_error(), "advertiser not running");

    EndpointDiscoveryConfig config;
    config.target_ip = "localhost";
    ASSERT_EQ(advertiser.start(config), ErrorCode::OK);
    EXPECT_EQ(advertiser.send(advertisement(1)), -1);
    EXPECT_EQ(advertiser.last_error(), "invalid discovery target ip: localhost");
    advertiser.stop();

    config.target_ip = "127.0.0.1";
    config.port = 9;  // nothing is sent: the text is refused first
    ASSERT_EQ(advertiser.start(config), ErrorCode::OK);
    EndpointAdvertisement bad = advertisement(1);
    bad.node_name = "two\nlines";
    EXPECT_EQ(advertiser.send(bad), -1);
    EXPECT_EQ(advertiser.last_error().rfind("advertiser encode failed: ", 0), 0u);
    advertiser.stop();
    EXPECT_FALSE(advertiser.is_running());
    EXPECT_EQ(advertiser.send(advertisement(1)), -1);
}

// Sends racing a stop on another thread either complete or report "not
// running"; none touches a closed socket (checked under the sanitizers).
TEST_F(DiscoveryFixture, SendRacingStopIsSafe) {
    EndpointDiscoveryConfig config;
    config.target_ip = "127.0.0.1";
    config.port = listener.local_port();
    for (int round = 0; round < 20; ++round) {
        EndpointAdvertiser advertiser;
        ASSERT_EQ(advertiser.start(config), ErrorCode::OK);
        std::thread sender([&] {
            for (int i = 0; i < 50; ++i) {
                const int sent = advertiser.send(advertisement(static_cast<uint64_t>(i)));
                if (sent < 0) {
                    EXPECT_EQ(advertiser.last_error(), "advertiser not running");
                }
            }
        });
        advertiser.stop();
        sender.join();
    }
}

}  // namespace
}  // namespace corvex
