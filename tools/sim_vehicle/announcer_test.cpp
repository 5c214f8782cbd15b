/*
 * Checks the simulated vehicle's discovery announcements end to end through a loopback UDP
 * listener, and the Announcer's own argument checks and endpoint ids. The first test starts a full
 * SimVehicle on free ports and decodes two successive datagrams; the second drives an Announcer
 * directly.
 */
#include "tools/sim_vehicle/announcer.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "link/protocol/endpoint_discovery.hpp"
#include "tools/sim_vehicle/sim_vehicle.hpp"

namespace {

// A UDP socket on 127.0.0.1 and a free port, standing in for an operator's listener.
class Listener {
public:
    // The zero port left in addr asks the kernel for any free port, which port() then reads back
    // with getsockname.
    Listener() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    ~Listener() { ::close(fd_); }

    uint16_t port() const {
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        return ntohs(addr.sin_port);
    }

    // The next datagram, or an empty list after a generous wait.
    std::vector<uint8_t> receive() const {
        pollfd ready{fd_, POLLIN, 0};
        // Waits up to ten seconds; on timeout or a poll error the empty list makes the caller's
        // decode fail instead of hanging the test.
        if (::poll(&ready, 1, 10000) != 1) {
            return {};
        }
        std::vector<uint8_t> bytes(4096);
        const ssize_t n = ::recv(fd_, bytes.data(), bytes.size(), 0);
        // A failed recv yields an empty list rather than a negative size.
        bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return bytes;
    }

private:
    int fd_;
};

TEST(Announcer, VehicleAnnouncesItsPortsWithARisingSequence) {
    Listener listener;
    sim::SimVehicleOptions options;
    options.agent_id = 42;
    // Port 0 lets the runtime pick free ports, so the advertisement must carry the bound ones,
    // read back through tcp_port() and udp_port().
    options.tcp_port = 0;
    options.udp_port = 0;
    options.announce.target_port = listener.port();
    // A 50 ms period keeps the wait for two datagrams short.
    options.announce.period_ms = 50;
    sim::SimVehicle vehicle(options);
    ASSERT_EQ(vehicle.start(), corvex::ErrorCode::OK);

    corvex::EndpointAdvertisement first;
    corvex::EndpointAdvertisement second;
    std::string error;
    ASSERT_TRUE(corvex::decode_endpoint_advertisement(listener.receive(), &first, &error)) << error;
    ASSERT_TRUE(corvex::decode_endpoint_advertisement(listener.receive(), &second, &error)) << error;
    EXPECT_TRUE(corvex::validate_endpoint_id(first.endpoint_id)) << first.endpoint_id;
    EXPECT_EQ(first.agent_id, 42u);
    EXPECT_EQ(first.tcp_listen_port, vehicle.tcp_port());
    EXPECT_EQ(first.udp_bind_port, vehicle.udp_port());
    EXPECT_EQ(first.discovery_period_ms, 50u);
    EXPECT_NE(first.started_at_ms, 0u);
    EXPECT_EQ(second.endpoint_id, first.endpoint_id);
    // Two consecutive datagrams from one run share the endpoint id and differ by exactly one in
    // sequence.
    EXPECT_EQ(second.sequence, first.sequence + 1);
}

TEST(Announcer, RefusesAZeroPeriodAndStaysSilentWithoutAPort) {
    sim::Announcer announcer;
    corvex::EndpointAdvertisement ad;
    ad.endpoint_id = sim::random_endpoint_id();
    // The fields are ip, port and period: a zero period is refused, while port 0 means no
    // announcements and still succeeds.
    EXPECT_EQ(announcer.start({"127.0.0.1", 9, 0}, ad), corvex::ErrorCode::INVALID_ARGUMENT);
    EXPECT_EQ(announcer.start({"127.0.0.1", 0, 1000}, ad), corvex::ErrorCode::OK);
    // The ids are random, so many draws are checked against the protocol's id rule.
    for (int i = 0; i < 100; ++i) {
        EXPECT_TRUE(corvex::validate_endpoint_id(sim::random_endpoint_id()));
    }
}

}  // namespace
