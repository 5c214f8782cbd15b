#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/protocol/error_code.hpp"
#include "link/transport/endpoint_discovery_config.hpp"

namespace corvex {

// Receives discovery announcements on a thread of its own and queues them
// until `drain`. The queue keeps the newest MAX_QUEUED packets.
class EndpointListener {
public:
    static constexpr size_t MAX_QUEUED = 1024;
    // Datagrams longer than this are refused, never read cut.
    static constexpr size_t MAX_DATAGRAM_BYTES = 2048;

    EndpointListener();
    ~EndpointListener();
    EndpointListener(const EndpointListener&) = delete;
    EndpointListener& operator=(const EndpointListener&) = delete;

    // OK, SOCKET_ERROR or BIND_ERROR with `last_error` set. Idempotent.
    ErrorCode start(const EndpointDiscoveryConfig& config);
    // Moves every queued packet, oldest first, into `*out` (cleared first).
    size_t drain(std::vector<EndpointAdvertisementPacket>* out);
    void stop();
    bool is_running() const;
    // The bound UDP port while running (useful after binding port 0), else 0.
    uint16_t local_port() const;

    std::string last_error() const;
    void set_last_error(const std::string& text);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvex
