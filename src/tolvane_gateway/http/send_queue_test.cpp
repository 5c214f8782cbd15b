#include "src/tolvane_gateway/http/send_queue.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "src/tolvane_gateway/testing/eventually.hpp"
#include "src/tolvane_gateway/testing/http_test_client.hpp"
#include "src/tolvane_gateway/testing/loopback_socket.hpp"

namespace app_lib::tolvane_gateway::http {
namespace {

using testing::eventually;

// A server's end of a loopback connection whose client never reads.
class UnreadConnection : public ::testing::Test {
protected:
    void SetUp() override {
        client_ = ::socket(AF_INET, SOCK_STREAM, 0);
        testing::narrow_receive_window(client_);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(listener_.port());
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(client_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        server_ = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_NONBLOCK);
        ASSERT_GE(server_, 0);
    }
    void TearDown() override {
        if (client_ >= 0) ::close(client_);
        ::close(server_);
    }
    // Writes until the system takes no more.
    void fill() {
        const std::string chunk(64 << 10, 'q');
        while (::send(server_, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
        }
    }

    testing::LoopbackSocket listener_{SOCK_STREAM};
    int client_ = -1;
    int server_ = -1;
};

// What the client has not taken is counted; once it has reset the
// connection nothing is, also after a read has been told of the reset: the
// system goes on counting what was unacknowledged when it came.
TEST_F(UnreadConnection, NothingIsLeftToDeliverOnceTheClientResets) {
    fill();
    ASSERT_TRUE(eventually([&] { return unacknowledged_bytes(server_).value_or(0) > 1; }));

    ::close(client_);  // with data unread: a reset
    client_ = -1;
    pollfd p{server_, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    char byte = 0;
    ASSERT_EQ(::recv(server_, &byte, 1, 0), -1);
    ASSERT_EQ(errno, ECONNRESET);
    EXPECT_EQ(unacknowledged_bytes(server_), std::nullopt);
}

}  // namespace
}  // namespace app_lib::tolvane_gateway::http
