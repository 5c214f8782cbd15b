#pragma once
// Test-only HTTP/1.1 client on a plain loopback socket: every wait is bounded,
// so a server fault fails a test instead of hanging it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

namespace app_lib::tolvane_gateway::testing {

namespace bhttp = boost::beast::http;
using TestResponse = bhttp::response<bhttp::string_body>;

inline constexpr std::chrono::milliseconds kWait{10000};

inline constexpr int kNarrowReceiveBuffer = 4096;

// Before connecting: a small receive buffer and segments of Ethernet size, so
// that a server's write to a client that does not read stalls after some
// kilobytes, as over a network, and not only after the megabytes that
// loopback's large segments let the system queue.
inline void narrow_receive_window(int fd, int receive_buffer = kNarrowReceiveBuffer) {
    const int segment = 1448;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
}

enum class ReceiveWindow { usual, narrow };

class TestConnection {
public:
    explicit TestConnection(std::uint16_t port, ReceiveWindow window = ReceiveWindow::usual) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (window == ReceiveWindow::narrow) narrow_receive_window(fd_);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) close();
    }
    ~TestConnection() { close(); }
    TestConnection(const TestConnection&) = delete;
    TestConnection& operator=(const TestConnection&) = delete;

    bool connected() const { return fd_ >= 0; }

    bool send(const std::string& data) {
        std::size_t done = 0;
        while (fd_ >= 0 && done < data.size()) {
            const ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return done == data.size();
    }

    // One response; nothing when the connection closed or the wait ran out first.
    std::optional<TestResponse> read_response(bool head = false, std::chrono::milliseconds wait = kWait) {
        bhttp::response_parser<bhttp::string_body> parser;
        parser.body_limit(64u * 1024 * 1024);
        parser.skip(head);
        parser.eager(true);
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            while (buffer_.size() > 0) {
                boost::system::error_code ec;
                const std::size_t used = parser.put(buffer_.data(), ec);
                buffer_.consume(used);
                if (parser.is_done()) return parser.release();
                if (ec == bhttp::error::need_more || (!ec && used == 0)) break;
                if (ec) return std::nullopt;
            }
            if (!fill(deadline)) {
                if (parser.is_header_done() && !parser.is_done()) {
                    boost::system::error_code ec;
                    parser.put_eof(ec);
                    if (!ec && parser.is_done()) return parser.release();
                }
                return std::nullopt;
            }
        }
    }

    // True when something has arrived within `wait`; nothing of it is read.
    bool answer_begun(std::chrono::milliseconds wait = kWait) const {
        pollfd p{fd_, POLLIN, 0};
        return fd_ >= 0 && ::poll(&p, 1, static_cast<int>(wait.count())) == 1;
    }

    // True when the server closes the connection (and sends nothing) within `wait`.
    bool closed_by_peer(std::chrono::milliseconds wait = kWait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (fill(deadline)) {
        }
        return eof_ && buffer_.size() == 0;
    }

    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    // Reads what arrives before the deadline; false at end of stream or deadline.
    bool fill(std::chrono::steady_clock::time_point deadline) {
        if (fd_ < 0 || eof_) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char chunk[65536];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        auto space = buffer_.prepare(static_cast<std::size_t>(n));
        std::memcpy(space.data(), chunk, static_cast<std::size_t>(n));
        buffer_.commit(static_cast<std::size_t>(n));
        return true;
    }

    int fd_ = -1;
    bool eof_ = false;
    boost::beast::flat_buffer buffer_;
};

// One request on a fresh connection.
inline std::optional<TestResponse> http_exchange(std::uint16_t port, const std::string& request, bool head = false) {
    TestConnection c(port);
    if (!c.send(request)) return std::nullopt;
    return c.read_response(head);
}

inline std::string get_request(const std::string& target, const std::string& extra_headers = {},
                               const std::string& method = "GET") {
    return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra_headers + "\r\n";
}

}  // namespace app_lib::tolvane_gateway::testing
