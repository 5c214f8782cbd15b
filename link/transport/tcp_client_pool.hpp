#pragma once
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

namespace corvex {

// Outgoing TCP connections, one reader thread each. Envelopes read from a
// connection are published on the bus with transport TcpClient, after the
// connection's link-up and before its one link-down.
class TcpClientPool {
public:
    TcpClientPool();
    ~TcpClientPool();
    TcpClientPool(const TcpClientPool&) = delete;
    TcpClientPool& operator=(const TcpClientPool&) = delete;

    // Keeps a copy of the configuration; opens nothing.
    ErrorCode start(const RuntimeConfig& config, EventBus* bus);
    // Ends every connection and joins every reader. Not from a reader
    // thread or a handler running on one.
    void stop();

    // Reuses a live connection to the same host text and port, else
    // connects (numeric IPv4 host only) within tcp_connect_timeout_ms.
    ErrorCode connect_peer(const std::string& host, uint16_t port, std::string* peer_id = nullptr);
    void close_peer(const std::string& peer_id);

    // Byte count, or SEND_FAILED; SEND_ENCODE_ERROR for an envelope that
    // cannot be framed or whose frame exceeds limits::tcp_max_frame_bytes;
    // send_overtaken for a flight command that a Land or Return overtook.
    // An urgent write goes before the ordinary ones waiting for the connection.
    int send(const std::string& peer_id, const std::vector<uint8_t>& bytes, const WriteOrder& order = {});
    int send_envelope(const std::string& peer_id, const SecureEnvelope& envelope, const WriteOrder& order = {});
    // What the connection to `peer_id` has written that the peer has not
    // acknowledged yet (TcpConnection::queued_bytes); nothing without one.
    std::optional<std::size_t> queued_bytes(const std::string& peer_id);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvex
