#include "src/corvex_monitor/operations/holdable_relay.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

#include "src/tolvane_gateway/testing/loopback_socket.hpp"

namespace app_lib::corvex_monitor::test {
namespace {

using tolvane_gateway::testing::LoopbackSocket;

// The relay stands in front of a vehicle that is gone: what the station sent
// meanwhile finds no one to take it, and the relay ends the station's
// connection instead of the test process.
TEST(HoldableRelay, InFrontOfAVehicleThatIsGoneEndsTheStationsConnection) {
    LoopbackSocket gone(SOCK_STREAM, false);  // bound but not listening: connects are refused
    HoldableRelay relay(gone.port());
    relay.hold();  // what the station sends waits for the relay to look

    const int station = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(relay.port());
    ASSERT_EQ(::connect(station, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::send(station, "frame", 5, MSG_NOSIGNAL), 5);
    relay.release();

    pollfd fd{station, POLLIN, 0};
    ASSERT_EQ(::poll(&fd, 1, 15000), 1) << "the relay kept the station's connection open";
    std::array<char, 16> buffer{};
    EXPECT_LE(::recv(station, buffer.data(), buffer.size(), 0), 0) << "the relay passed something on";
    ::close(station);
}

}  // namespace
}  // namespace app_lib::corvex_monitor::test
