#pragma once
// Test-only: a loopback port that was free a moment ago.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <random>

namespace app_lib::tolvane_gateway::testing {

inline bool loopback_port_free(int type, std::uint16_t port) {
    const int fd = ::socket(AF_INET, type, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return free;
}

// `type` is SOCK_STREAM or SOCK_DGRAM. The port lies below the range the system
// hands out to outgoing sockets (from 32768 by default), so a client socket of a
// test running beside this one cannot take it before the caller binds it.
inline std::uint16_t free_port(int type) {
    static thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int> pick(20000, 32767);
    for (;;) {
        const auto port = static_cast<std::uint16_t>(pick(random));
        if (loopback_port_free(type, port)) return port;
    }
}

}  // namespace app_lib::tolvane_gateway::testing
