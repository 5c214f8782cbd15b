/*
 * Wraps the discovery UDP socket together with a self-pipe, so the listener can block in poll on
 * both and a stop can wake it. bind_discovery_socket builds the socket step by step and returns
 * the first system error as text. receive sorts the result of one recvmsg into the Received
 * variant, and wait and waker both act on the shared wake pipe.
 */
#include "src/corvex_monitor/discovery/discovery_socket.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <system_error>
#include <utility>

#include "src/corvex_monitor/discovery/close_on_exec.hpp"

namespace app_lib::corvex_monitor::discovery {

std::string system_error_text(int code) {
    return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

// A non-blocking pipe: one byte written makes the read end readable for good.
struct DiscoverySocket::Wake {
    // Both ends start at -1, so the destructor closes only what open_pipe_close_on_exec filled in.
    int fds[2] = {-1, -1};
    ~Wake() {
        for (int fd : fds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
};

DiscoverySocket::DiscoverySocket(int fd) : fd_(fd), wake_(std::make_shared<Wake>()) {}

// The moved-from socket is left with fd -1, so its destructor closes nothing.
DiscoverySocket::DiscoverySocket(DiscoverySocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), wake_(std::move(other.wake_)) {}

DiscoverySocket::~DiscoverySocket() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void DiscoverySocket::wait() const {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_->fds[0], POLLIN, 0}};
    // An interrupted wait returns early; the caller looks again.
    (void)::poll(fds, 2, -1);
}

std::function<void()> DiscoverySocket::waker() const {
    // The lambda holds its own reference to Wake, so the pipe stays open while any copy of the
    // waker lives. The pipe is never drained, so every later wait returns at once, and when the
    // non-blocking pipe is full the write fails instead of blocking.
    return [wake = wake_] { (void)!::write(wake->fds[1], "", 1); };
}

std::uint16_t DiscoverySocket::local_port() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return 0;
    }
    return ntohs(addr.sin_port);
}

Received DiscoverySocket::receive(std::span<char> buffer) const {
    sockaddr_in from{};
    iovec iov{buffer.data(), buffer.size()};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    const ssize_t n = ::recvmsg(fd_, &msg, 0);
    if (n < 0) {
        const int code = errno;
        // These errors mean nothing was read this time, and the caller waits or tries again.
        if (code == EAGAIN || code == EWOULDBLOCK || code == ETIMEDOUT || code == EINTR) {
            return NothingWaiting{};
        }
        return ReceiveFailed{system_error_text(code)};
    }
    // MSG_TRUNC in msg_flags means the datagram was longer than the buffer.
    if ((msg.msg_flags & MSG_TRUNC) != 0) {
        return Oversize{};
    }
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    return Datagram{static_cast<std::size_t>(n), ip, ntohs(from.sin_port)};
}

tolvane::Result<DiscoverySocket, std::string> bind_discovery_socket(std::uint16_t port) {
    const int fd = open_ipv4_socket_close_on_exec(SOCK_DGRAM);
    if (fd < 0) {
        return tolvane::err(system_error_text(errno));
    }
    // From here on, an early return closes fd through the socket's destructor.
    DiscoverySocket socket(fd);
    if (!open_pipe_close_on_exec(socket.wake_->fds)) {
        return tolvane::err(system_error_text(errno));
    }
    const int on = 1;
    for (int option : {SO_REUSEADDR, SO_REUSEPORT}) {
        if (::setsockopt(fd, SOL_SOCKET, option, &on, sizeof on) != 0) {
            return tolvane::err(system_error_text(errno));
        }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        return tolvane::err(system_error_text(errno));
    }
    // Without non-blocking mode the listener would only notice a stop with the next datagram.
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
    return socket;
}

}  // namespace app_lib::corvex_monitor::discovery
