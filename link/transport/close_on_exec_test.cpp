/*
 * For each transport component, starts it, takes the descriptors opened since a snapshot taken
 * before, and checks that at least the expected number of sockets and pipe ends appeared and that
 * the support code reports none of them inherited. Each case's start function leaves its component
 * running inside a Running, which owns the bus, an event recorder and the component, so the
 * descriptors stay open while they are inspected.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "link/transport/endpoint_advertiser.hpp"
#include "link/transport/endpoint_listener.hpp"
#include "link/transport/inherited_descriptors_test_support.hpp"
#include "link/transport/tcp_client_pool.hpp"
#include "link/transport/tcp_server.hpp"
#include "link/transport/transport_test_support.hpp"
#include "link/transport/udp_transport.hpp"

namespace corvex {
namespace {

// A running transport, the bus it publishes on and what arrived there; the
// transport stops first.
struct Running {
    // Declared first, so it is destroyed last, after the components in `parts` that publish on it.
    EventBus bus;
    testing::EventRecorder events{bus};
    // Type-erased owner of whatever the case started; one case stores a pair so that both server
    // and pool stay alive.
    std::shared_ptr<void> parts;
};

struct DescriptorKind {
    const char* name;
    // Leaves the component running, its descriptors open.
    std::function<void(Running&)> start;
    std::size_t sockets;
    std::size_t pipe_ends;
};

void PrintTo(const DescriptorKind& kind, std::ostream* os) { *os << kind.name; }

class ChildProcesses : public ::testing::TestWithParam<DescriptorKind> {};

TEST_P(ChildProcesses, InheritNoneOfTheTransportsDescriptors) {
    const auto before = test::open_descriptors();
    Running running;
    GetParam().start(running);

    const test::Descriptors descriptors = test::descriptors_since(before);
    // At least, not exactly: a component may open more descriptors than the case counts.
    EXPECT_GE(test::count_kind(descriptors.opened, "socket"), GetParam().sockets);
    EXPECT_GE(test::count_kind(descriptors.opened, "pipe"), GetParam().pipe_ends);
    EXPECT_TRUE(descriptors.inherited.empty()) << ::testing::PrintToString(descriptors.inherited);
}

INSTANTIATE_TEST_SUITE_P(
    EveryKind, ChildProcesses,
    ::testing::Values(
        DescriptorKind{"UDP transport and its wake pipe",
                       [](Running& r) {
                           auto udp = std::make_shared<UdpTransport>();
                           ASSERT_EQ(udp->start(testing::loopback_config(), &r.bus), ErrorCode::OK);
                           r.parts = udp;
                       },
                       1, 2},
        DescriptorKind{"TCP listener, an accepted connection and the client pool's end of it",
                       [](Running& r) {
                           auto server = std::make_shared<TcpServer>();
                           auto pool = std::make_shared<TcpClientPool>();
                           // Stored before the starts, so a failed ASSERT still leaves both owned
                           // and stopped by Running's destructor.
                           r.parts = std::make_shared<std::pair<std::shared_ptr<TcpServer>, std::shared_ptr<TcpClientPool>>>(
                               server, pool);
                           ASSERT_EQ(server->start(testing::loopback_config(), &r.bus), ErrorCode::OK);
                           ASSERT_EQ(pool->start(testing::loopback_config(), &r.bus), ErrorCode::OK);
                           ASSERT_EQ(pool->connect_peer("127.0.0.1", server->local_port()), ErrorCode::OK);
                           // Two link events are awaited, one from each end, so the accepted
                           // socket exists before descriptors are counted, giving the three
                           // sockets: listener, accepted end and client end.
                           ASSERT_TRUE(r.events.wait_links(true, 2));  // both ends: the server has accepted
                       },
                       3, 2},
        DescriptorKind{"endpoint listener",
                       [](Running& r) {
                           auto listener = std::make_shared<EndpointListener>();
                           EndpointDiscoveryConfig config;
                           // Port 0 lets the system choose any free port.
                           config.port = 0;
                           ASSERT_EQ(listener->start(config), ErrorCode::OK) << listener->last_error();
                           r.parts = listener;
                       },
                       1, 0},
        DescriptorKind{"endpoint advertiser",
                       [](Running& r) {
                           auto advertiser = std::make_shared<EndpointAdvertiser>();
                           EndpointDiscoveryConfig config;
                           config.target_ip = "127.0.0.1";
                           ASSERT_EQ(advertiser->start(config), ErrorCode::OK) << advertiser->last_error();
                           r.parts = advertiser;
                       },
                       1, 0}),
    [](const auto& info) { return std::to_string(info.index); });

}  // namespace
}  // namespace corvex
