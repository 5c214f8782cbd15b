/*
 * Checks that binding a discovery socket opens a socket and both pipe ends, and that none of them
 * would be inherited by a child process.
 */
#include <gtest/gtest.h>

#include "link/transport/inherited_descriptors_test_support.hpp"
#include "src/corvex_monitor/discovery/discovery_socket.hpp"

namespace app_lib::corvex_monitor::discovery {
namespace {

TEST(DiscoverySocket, NeitherTheSocketNorItsWakePipeReachesAChildProcess) {
    const auto before = corvex::test::open_descriptors();
    const auto socket = bind_discovery_socket(0);
    ASSERT_TRUE(socket) << socket.error();

    const corvex::test::Descriptors descriptors = corvex::test::descriptors_since(before);
    EXPECT_GE(corvex::test::count_kind(descriptors.opened, "socket"), 1u);
    // Two pipe descriptors: the read end and the write end of the wake pipe.
    EXPECT_GE(corvex::test::count_kind(descriptors.opened, "pipe"), 2u);
    EXPECT_TRUE(descriptors.inherited.empty()) << ::testing::PrintToString(descriptors.inherited);
}

}  // namespace
}  // namespace app_lib::corvex_monitor::discovery
