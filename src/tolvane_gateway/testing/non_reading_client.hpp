#pragma once
// Test-only: a client that asks for an answer and reads none of it until it
// looks at how the connection ended. Its receive window is narrow, so that a
// server's write to it stalls after some kilobytes.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "src/tolvane_gateway/testing/http_test_client.hpp"

namespace app_lib::tolvane_gateway::testing {

class NonReadingClient {
public:
    // Connects (giving up after `wait`) and sends `request`, through a
    // receive buffer of `receive_buffer` bytes.
    NonReadingClient(std::uint16_t port, const std::string& request, std::chrono::milliseconds wait = kWait,
                     int receive_buffer = kNarrowReceiveBuffer) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return;
        narrow_receive_window(fd_, receive_buffer);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) return;
        pollfd p{fd_, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        if (::poll(&p, 1, static_cast<int>(wait.count())) != 1 ||
            ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            return;
        }
        sent_ = ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    }
    ~NonReadingClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    NonReadingClient(const NonReadingClient&) = delete;
    NonReadingClient& operator=(const NonReadingClient&) = delete;

    // Connected, and the request went out whole.
    bool sent() const { return sent_; }
    // The answer has begun to arrive (within `wait`); nothing of it is read.
    bool answer_begun(std::chrono::milliseconds wait = kWait) const {
        pollfd p{fd_, POLLIN, 0};
        return sent_ && ::poll(&p, 1, static_cast<int>(wait.count())) == 1;
    }

    // Reads what has come and what follows until the connection ends: 0 when
    // it ended cleanly, else the error it ended with (ETIMEDOUT when it has
    // not ended within `wait`).
    int read_to_end(std::chrono::milliseconds wait = kWait) const {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        char chunk[65536];
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) return ETIMEDOUT;
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n == 0) return 0;
            if (n < 0 && errno != EAGAIN && errno != EINTR) return errno;
        }
    }

    // The server has reset the connection (nothing of it is read).
    bool reset() const {
        pollfd p{fd_, 0, 0};
        return sent_ && ::poll(&p, 1, 0) == 1 && (p.revents & POLLERR) != 0;
    }

    // Sends more on the connection: 0, or the error it failed with.
    int send(const std::string& data) {
        if (!sent_) return ENOTCONN;
        const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) return errno;
        return n == static_cast<ssize_t>(data.size()) ? 0 : EAGAIN;
    }

    struct Taken {
        std::string received;
        int ended_with = ETIMEDOUT;  // as read_to_end
    };
    // Takes at most `chunk` bytes every `pause` until the connection ends or `limit` has passed.
    Taken read_slowly(std::size_t chunk, std::chrono::milliseconds pause, std::chrono::milliseconds limit) const {
        Taken taken;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::string buffer(chunk, '\0');
        while (std::chrono::steady_clock::now() < deadline) {
            const ssize_t n = ::recv(fd_, buffer.data(), chunk, 0);
            if (n == 0) {
                taken.ended_with = 0;
                break;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                taken.ended_with = errno;
                break;
            }
            if (n > 0) taken.received.append(buffer, 0, static_cast<std::size_t>(n));
            std::this_thread::sleep_for(pause);
        }
        return taken;
    }

private:
    int fd_ = -1;
    bool sent_ = false;
};

}  // namespace app_lib::tolvane_gateway::testing
