#pragma once
#include <cstdint>
#include <string>

#include "link/protocol/endpoint_discovery.hpp"

namespace corvex {

inline constexpr uint16_t DEFAULT_DISCOVERY_PORT = 9966;

struct EndpointDiscoveryConfig {
    uint16_t port = DEFAULT_DISCOVERY_PORT;   // advertiser: destination; listener: bound on 0.0.0.0
    std::string target_ip = "255.255.255.255";  // advertiser only, numeric
    uint32_t poll_interval_ms = 10;             // listener only: idle pause
};

// One received announcement.
struct EndpointAdvertisementPacket {
    EndpointAdvertisement advertisement;
    std::string source_address;
    uint16_t source_port = 0;
    uint64_t received_at_ms = 0;
};

}  // namespace corvex
