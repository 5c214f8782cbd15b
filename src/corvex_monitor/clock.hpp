#pragma once
#include <cstdint>
#include <functional>
#include <optional>

namespace app_lib::corvex_monitor {

// Wall-clock milliseconds since the UNIX epoch; nothing when the clock reads
// before it. Replaceable in the monitor state so tests can set the time.
using WallClock = std::function<std::optional<std::uint64_t>()>;

std::optional<std::uint64_t> system_wall_clock_ms();

}  // namespace app_lib::corvex_monitor
