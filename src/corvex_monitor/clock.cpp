/*
 * Reads the system clock as whole milliseconds since the UNIX epoch, the default for the monitor's
 * replaceable wall clock.
 */
#include "src/corvex_monitor/clock.hpp"

#include <chrono>

namespace app_lib::corvex_monitor {

std::optional<std::uint64_t> system_wall_clock_ms() {
    using namespace std::chrono;
    const auto since = system_clock::now().time_since_epoch();
    // A clock reading before the epoch gives nothing instead of a wrapped unsigned value.
    if (since.count() < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(since).count());
}

}  // namespace app_lib::corvex_monitor
