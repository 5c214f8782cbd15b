#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <variant>

#include "binding/result.hpp"

namespace app_lib::corvex_monitor::discovery {

// A system error as "message (os error N)".
std::string system_error_text(int code);

struct Datagram {
    std::size_t size = 0;
    std::string sourceIp;
    std::uint16_t sourcePort = 0;
};
struct NothingWaiting {};
// Longer than the buffer: refused whole rather than read cut.
struct Oversize {};
struct ReceiveFailed {
    std::string text;
};
using Received = std::variant<Datagram, NothingWaiting, Oversize, ReceiveFailed>;

// The listener's non-blocking IPv4 UDP socket, with a self-pipe beside it
// so that a stop can wake a listener waiting for datagrams.
class DiscoverySocket {
public:
    explicit DiscoverySocket(int fd);
    DiscoverySocket(DiscoverySocket&& other) noexcept;
    DiscoverySocket& operator=(DiscoverySocket&&) = delete;
    ~DiscoverySocket();

    std::uint16_t local_port() const;
    Received receive(std::span<char> buffer) const;
    // Blocks until a datagram (or an error) waits, or the socket was woken.
    void wait() const;
    // Wakes the current wait and every later one; outlives the socket.
    std::function<void()> waker() const;

private:
    friend tolvane::Result<DiscoverySocket, std::string> bind_discovery_socket(std::uint16_t port);
    struct Wake;
    int fd_;
    std::shared_ptr<Wake> wake_;
};

// 0.0.0.0:port with SO_REUSEADDR and SO_REUSEPORT, non-blocking, and its
// wake pipe; or the system error of the step that failed.
tolvane::Result<DiscoverySocket, std::string> bind_discovery_socket(std::uint16_t port);

}  // namespace app_lib::corvex_monitor::discovery
