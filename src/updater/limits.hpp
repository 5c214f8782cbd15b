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

// Time limits of one GET; tests shorten them.
struct TransferLimits {
    std::chrono::seconds connect_timeout{0};
    // The whole exchange, redirects included; zero: no limit.
    std::chrono::milliseconds total_timeout{0};
    // A transfer that moves fewer than stall_bytes_per_second for
    // stall_window fails; zero: no limit.
    long stall_bytes_per_second = 0;
    std::chrono::seconds stall_window{0};
};

// An update server on the local network connects at once; one that has not in
// 15 s is not there.
inline constexpr std::chrono::seconds update_server_connect_timeout{15};

// The manifest is a small JSON document: 30 s is ample on a local network
// (even the largest reply accepted needs only about 350 KB/s), and bounds how
// long a silent or trickling server holds the updater's queue of commands.
inline constexpr TransferLimits manifest_check_limits{update_server_connect_timeout, std::chrono::seconds{30}, 0,
                                                      std::chrono::seconds{0}};

// Artifacts can be large, so their download has no overall limit; one that
// moves less than 1 KiB/s for 30 s (under 30 KiB in that time) is stalled:
// at that rate an image of a few MiB would take an hour or more.
inline constexpr TransferLimits artifact_download_limits{update_server_connect_timeout, std::chrono::milliseconds{0},
                                                         1024, std::chrono::seconds{30}};

}  // namespace app_lib::updater
