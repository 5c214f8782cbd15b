#pragma once
#include <chrono>
#include <cstdint>

namespace corvex {

// Milliseconds since the Unix epoch.
inline uint64_t wall_clock_ms() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace corvex
