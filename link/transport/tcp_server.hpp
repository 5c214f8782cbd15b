#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/protocol/envelope.hpp"
#include "link/protocol/error_code.hpp"
#include "link/config/runtime_config.hpp"
#include "link/transport/event_bus.hpp"
#include "link/transport/transport_limits.hpp"

namespace corvex {

// Accepts TCP connections on tcp_listen_port (all IPv4 interfaces), one
// reader thread each. A client is announced by link-up (transport
// TcpServer) before any of its envelopes and ends with one link-down; at
// most limits::max_tcp_server_clients are held at once, and one that sends
// no valid frame within `first_frame_timeout` is closed.
class TcpServer {
public:
    explicit TcpServer(std::chrono::milliseconds first_frame_timeout =
                           std::chrono::milliseconds(limits::tcp_first_frame_timeout_ms));
    ~TcpServer();
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;

    ErrorCode start(const RuntimeConfig& config, EventBus* bus);
    // Closes the listener, then ends and joins every client. Not from the
    // server's own threads or a handler running on them.
    void stop();
    // The bound port while running (the real one when configured as 0), else 0.
    uint16_t local_port() const;

    // Byte count, or SEND_FAILED; SEND_ENCODE_ERROR for an envelope that
    // cannot be framed or whose frame exceeds limits::tcp_max_frame_bytes.
    int send(const std::string& peer_id, const std::vector<uint8_t>& bytes);
    int send_envelope(const std::string& peer_id, const SecureEnvelope& envelope);
    // Writes to every client; failures are ignored.
    void broadcast(const std::vector<uint8_t>& bytes);
    void broadcast_envelope(const SecureEnvelope& envelope);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvex
