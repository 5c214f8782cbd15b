#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/protocol/envelope.hpp"
#include "link/protocol/error_code.hpp"
#include "link/config/runtime_config.hpp"
#include "link/transport/event_bus.hpp"

namespace corvex {

// One IPv4 UDP socket on udp_bind_port (all interfaces) that receives and
// sends. Each sender's datagrams form one byte stream, so frames may share a
// datagram or span several. Envelopes are published with transport
// UdpBroadcast when their target scope is broadcast, else Udp.
class UdpTransport {
public:
    UdpTransport();
    ~UdpTransport();
    UdpTransport(const UdpTransport&) = delete;
    UdpTransport& operator=(const UdpTransport&) = delete;

    ErrorCode start(const RuntimeConfig& config, EventBus* bus);
    // Not from the receive thread or a handler running on it.
    void stop();
    bool is_running() const;
    // The bound port while running (the real one when configured as 0), else 0.
    uint16_t local_port() const;

    // One datagram to a numeric address; byte count or SEND_FAILED.
    int send_unicast(const std::vector<uint8_t>& bytes, const std::string& host, uint16_t port);
    int send_broadcast(const std::vector<uint8_t>& bytes, uint16_t port);
    int send_multicast(const std::vector<uint8_t>& bytes, uint16_t port);
    // As above after framing; SEND_ENCODE_ERROR for an envelope that cannot
    // be framed or whose frame exceeds max_buffer_bytes, which every
    // receiver takes as its frame limit.
    int send_envelope_unicast(const SecureEnvelope& envelope, const std::string& host, uint16_t port);
    int send_envelope_broadcast(const SecureEnvelope& envelope, uint16_t port);
    int send_envelope_multicast(const SecureEnvelope& envelope, uint16_t port);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvex
