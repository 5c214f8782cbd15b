#pragma once
#include <cstdint>

#include "src/corvex_monitor/discovery/discovery_socket.hpp"
#include "src/corvex_monitor/model/records.hpp"
#include "src/corvex_monitor/state.hpp"

namespace app_lib::corvex_monitor::discovery {

// Starts the listener thread unless one runs (or is binding); returns the
// snapshot. Fails with "failed to spawn thread" when no thread can be made.
model::CorvexMonitorSnapshot corvex_monitor_start_discovery_inner(const SharedMonitorState& state);

// Body of listener run `run`: binds `port` and serves it, or records the
// bind failure. Ends when the run is stopped or superseded.
void run_discovery_listener(const SharedMonitorState& state, std::uint64_t run, std::uint16_t port);
// Serving an already bound socket; `port` is the one announced in the log.
void serve_discovery(const SharedMonitorState& state, std::uint64_t run, const DiscoverySocket& socket,
                     std::uint16_t port);

// Clears both listener flags and wakes the listener, which then ends. Lock held.
void stop_discovery(CorvexMonitorInner& inner);

// Marks every device stale or not, and selected or not. Lock held.
void refresh_discovery_staleness(CorvexMonitorInner& inner);
// Stores a heard device under its key. When the table is full the least
// recently heard device makes room, never the selected one nor the one the
// current session was opened to; with nothing to evict the newcomer is dropped.
// Lock held.
void remember_discovered_device(CorvexMonitorInner& inner, model::CorvexDiscoveryDevice device);

}  // namespace app_lib::corvex_monitor::discovery
