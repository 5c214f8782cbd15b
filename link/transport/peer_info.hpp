#pragma once
#include <cstdint>
#include <string>

namespace corvex {

// The remote end of a link.
struct PeerInfo {
    std::string peer_id;  // "<address>:<port>" for this library's transports
    std::string address;
    uint16_t port = 0;
};

}  // namespace corvex
