#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/protocol/envelope.hpp"
#include "link/protocol/error_code.hpp"
#include "link/config/runtime_config.hpp"
#include "link/transport/event_bus.hpp"
#include "link/transport/write_gate.hpp"
#include "link/transport/transport_limits.hpp"

namespace corvex {

// How long an accepted connection without an authenticated session may go
// without a valid frame: before its first one, and between later ones.
struct TcpQuietLimits {
    std::chrono::milliseconds first_frame{limits::tcp_first_frame_timeout_ms};
    std::chrono::milliseconds idle{limits::tcp_idle_timeout_ms};
};

// Accepts TCP connections on tcp_listen_port (all IPv4 interfaces), one
// reader thread each. A client is announced by link-up (transport
// TcpServer) before any of its envelopes and ends with one link-down; at
// most limits::max_tcp_server_clients are held at once. One without an
// authenticated session is closed when it stays quiet past its
// TcpQuietLimits, and is the first to make room for a newcomer; next comes
// the authenticated one silent longest whose peer holds no control.
class TcpServer {
public:
    explicit TcpServer(TcpQuietLimits quiet_limits = {});
    ~TcpServer();
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;

    ErrorCode start(const RuntimeConfig& config, EventBus* bus);
    // Closes the listener, then ends and joins every client. Not from the
    // server's own threads or a handler running on them.
    void stop();
    // The bound port while running (the real one when configured as 0), else 0.
    uint16_t local_port() const;
    // The peer on this connection authenticated a session: the connection
    // may stay quiet, and makes room for a newcomer only when every
    // connection is authenticated.
    void mark_authenticated(const std::string& peer_id);
    // The authenticated peer on this connection holds control for
    // `time_left` more (nothing: it holds none). Unless a valid frame
    // arrives at or after that point, the connection is closed then; until
    // then it never makes room for a newcomer. Set or extend it from a
    // handler of the connection's own frames; from elsewhere only shorten or
    // clear it.
    void hold_control_for(const std::string& peer_id, std::optional<std::chrono::milliseconds> time_left);
    // Closes the connection if its peer authenticated a session (true);
    // others keep their quiet limits. Its reader publishes the link-down.
    bool close_trusted(const std::string& peer_id);

    // Byte count, or SEND_FAILED; SEND_ENCODE_ERROR for an envelope that
    // cannot be framed or whose frame exceeds limits::tcp_max_frame_bytes;
    // send_overtaken for a flight command that a Land or Return overtook.
    // An urgent write goes before the ordinary ones waiting for the connection.
    int send(const std::string& peer_id, const std::vector<uint8_t>& bytes, const WriteOrder& order = {});
    int send_envelope(const std::string& peer_id, const SecureEnvelope& envelope, const WriteOrder& order = {});
    // What the connection to `peer_id` has written that the peer has not
    // acknowledged yet (TcpConnection::queued_bytes); nothing without one.
    std::optional<std::size_t> queued_bytes(const std::string& peer_id);
    // Writes to every client; failures are ignored.
    void broadcast(const std::vector<uint8_t>& bytes);
    void broadcast_envelope(const SecureEnvelope& envelope);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvex
