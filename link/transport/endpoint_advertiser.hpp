#pragma once
#include <memory>
#include <string>

#include "link/protocol/error_code.hpp"
#include "link/transport/endpoint_discovery_config.hpp"

namespace corvex {

// Sends one discovery announcement per `send` as a UDP datagram (by default
// a broadcast to port 9966). Has no thread: the caller decides when to send,
// typically every `discovery_period_ms` with a rising `sequence`.
class EndpointAdvertiser {
public:
    EndpointAdvertiser();
    ~EndpointAdvertiser();
    EndpointAdvertiser(const EndpointAdvertiser&) = delete;
    EndpointAdvertiser& operator=(const EndpointAdvertiser&) = delete;

    // OK, or SOCKET_ERROR with `last_error` set. Idempotent.
    ErrorCode start(const EndpointDiscoveryConfig& config);
    // Bytes sent, or -1 with `last_error` set. Safe against a concurrent `stop`.
    int send(const EndpointAdvertisement& advertisement);
    void stop();
    bool is_running() const;

    std::string last_error() const;
    void set_last_error(const std::string& text);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvex
