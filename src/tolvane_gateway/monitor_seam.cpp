#include "src/tolvane_gateway/monitor_seam.hpp"

// SEAM: stand-ins until the link monitor module lands (see the header).
namespace app_lib::tolvane_gateway {

struct MonitorState {};

MonitorHandle create_monitor_state() { return std::make_shared<MonitorState>(); }

MonitorSnapshot start_monitor_discovery(const MonitorHandle&) { return {}; }

}  // namespace app_lib::tolvane_gateway
