/*
 * Waits on sockets with poll, optionally beside a WakePipe's read end so that a notify ends the
 * wait early. Also derives loop pauses from the configured poll interval.
 */
#include "link/transport/socket_wait.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "link/transport/close_on_exec.hpp"

namespace corvex {

namespace {

// Any negative timeout is turned into -1, which poll takes as no limit.
void wait_socket(int fd, short events, int timeout_ms) {
    pollfd p{};
    p.fd = fd;
    p.events = events;
    // EINTR and other failures end the wait early; callers loop anyway.
    (void)::poll(&p, 1, std::max(timeout_ms, -1));
}

}  // namespace

WakePipe::~WakePipe() {
    for (int fd : fds_) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

// A pipe that is already open is drained and reused rather than opened again, so its descriptors
// stay the same.
bool WakePipe::open() {
    if (fds_[0] >= 0) {
        clear();
        return true;
    }
    return open_close_on_exec_pipe(fds_);
}

void WakePipe::notify() {
    // A full pipe is already signalled.
    if (fds_[1] >= 0) {
        (void)!::write(fds_[1], "", 1);
    }
}

void WakePipe::clear() {
    char drain[64];
    while (fds_[0] >= 0 && ::read(fds_[0], drain, sizeof drain) > 0) {
    }
}

void wait_socket_readable(int fd, int timeout_ms) { wait_socket(fd, POLLIN, timeout_ms); }

void wait_socket_writable(int fd, int timeout_ms) { wait_socket(fd, POLLOUT, timeout_ms); }

void wait_socket_readable(int fd, const WakePipe& wake, int timeout_ms) {
    pollfd p[2]{};
    p[0].fd = fd;
    p[0].events = POLLIN;
    p[1].fd = wake.fd();  // -1, never opened: poll skips it
    p[1].events = POLLIN;
    (void)::poll(p, 2, std::max(timeout_ms, -1));
}

// Clamping to the range 1 to INT_MAX turns 0 into 1 and caps intervals that would turn negative on
// the cast to int.
int transport_poll_pause_ms(const RuntimeConfig& config) {
    constexpr uint32_t max_ms = static_cast<uint32_t>(std::numeric_limits<int>::max());
    return static_cast<int>(std::clamp<uint32_t>(config.tcp_poll_interval_ms, 1, max_ms));
}

}  // namespace corvex
