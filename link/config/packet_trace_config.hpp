#pragma once
#include <cstdint>

namespace corvex {

// Limits of the packet trace store; part of the runtime configuration.
struct PacketTraceStoreConfig {
    uint8_t mode = 0;  // 1 = enabled
    uint64_t max_records = 500;
    uint64_t max_total_bytes = 8 * 1024 * 1024;
    uint64_t max_raw_bytes = 4096;
    uint64_t max_payload_bytes = 4096;
};

}  // namespace corvex
