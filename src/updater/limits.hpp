#pragma once
// Limits of the updater's network and file work, each in one place.
#include <chrono>
#include <cstddef>

namespace app_lib::updater {

// A manifest reply is held in memory whole.
inline constexpr std::size_t max_manifest_bytes = 10 * 1024 * 1024;
// How many redirects a GET follows (always to plain HTTP only).
inline constexpr long max_redirects = 5;
// Hashing reads files in blocks of this size.
inline constexpr std::size_t hash_block_bytes = 8192;

// Time-outs of one GET; tests shorten them.
struct TransferLimits {
    std::chrono::seconds connect_timeout{15};
    // A transfer that moves less than one byte per second for this long fails.
    std::chrono::seconds stall_timeout{30};
};

}  // namespace app_lib::updater
