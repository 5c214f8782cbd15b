#include "link/transport/socket_wait.hpp"

#include <poll.h>

#include <algorithm>
#include <limits>

namespace corvex {

namespace {

void wait_socket(int fd, short events, int timeout_ms) {
    pollfd p{};
    p.fd = fd;
    p.events = events;
    // EINTR and other failures end the wait early; callers loop anyway.
    (void)::poll(&p, 1, std::max(timeout_ms, 0));
}

}  // namespace

void wait_socket_readable(int fd, int timeout_ms) { wait_socket(fd, POLLIN, timeout_ms); }

void wait_socket_writable(int fd, int timeout_ms) { wait_socket(fd, POLLOUT, timeout_ms); }

int transport_poll_pause_ms(const RuntimeConfig& config) {
    constexpr uint32_t max_ms = static_cast<uint32_t>(std::numeric_limits<int>::max());
    return static_cast<int>(std::clamp<uint32_t>(config.tcp_poll_interval_ms, 1, max_ms));
}

}  // namespace corvex
