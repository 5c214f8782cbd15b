#pragma once
// Test-only: a socket that holds a loopback port for as long as it lives.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace app_lib::tolvane_gateway::testing {

// A socket of `type` bound to 127.0.0.1 on a free port. A TCP one listens
// with `backlog` unless told otherwise and accepts nothing: the kernel
// completes connections into the backlog and nobody reads them.
class LoopbackSocket {
public:
    explicit LoopbackSocket(int type, bool listen = true, int backlog = 8) : fd_(::socket(AF_INET, type, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        if (type == SOCK_STREAM && listen) {
            ::listen(fd_, backlog);
        }
    }
    ~LoopbackSocket() { ::close(fd_); }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    std::uint16_t port() const {
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        return ntohs(addr.sin_port);
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

}  // namespace app_lib::tolvane_gateway::testing
