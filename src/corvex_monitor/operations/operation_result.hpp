#pragma once
#include <cstdint>
#include <string>

#include "binding/result.hpp"
#include "src/corvex_monitor/state.hpp"

namespace app_lib::corvex_monitor {

// The answer of a monitor operation: its value, or the error text the
// operator sees.
template <typename T>
using OperationResult = tolvane::Result<T, std::string>;

// A waiting operation whose monitor was stopped or restarted meanwhile.
inline constexpr const char* monitor_superseded_text = "monitor was stopped or restarted during the operation";
inline tolvane::Err<std::string> superseded() { return tolvane::err(std::string(monitor_superseded_text)); }

// Runs write(inner) under the lock unless the monitor has left generation
// `generation`; false then, and nothing is written.
template <typename F>
bool write_if_current(const SharedMonitorState& state, std::uint64_t generation, F&& write) {
    return state->locked([&](CorvexMonitorInner& inner) {
        if (inner.generation != generation) {
            return false;
        }
        write(inner);
        return true;
    });
}

}  // namespace app_lib::corvex_monitor
