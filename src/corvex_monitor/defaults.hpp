#pragma once
#include <string>

#include "src/corvex_monitor/model/config.hpp"

namespace app_lib::corvex_monitor {

// The link's secret when none is configured.
inline constexpr const char* default_shared_secret = "corvex-link-shared-key";

// TOLVANE_CORVEX_SHARED_SECRET when set and not empty, else the link's default.
std::string configured_shared_secret();

// The default monitor configuration (its secret from configured_shared_secret).
model::CorvexMonitorConfig build_corvex_monitor_defaults();

}  // namespace app_lib::corvex_monitor
