#pragma once
#include <memory>

// SEAM: the link monitor module is not in the tree yet. These three names are
// what the gateway needs of it; once it lands they become aliases of its
// state handle, snapshot record, state factory and discovery start.
namespace app_lib::tolvane_gateway {

struct MonitorState;
using MonitorHandle = std::shared_ptr<MonitorState>;
struct MonitorSnapshot {};

MonitorHandle create_monitor_state();
MonitorSnapshot start_monitor_discovery(const MonitorHandle& monitor);

}  // namespace app_lib::tolvane_gateway
