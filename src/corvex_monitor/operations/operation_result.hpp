#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// Runs write(inner) under the lock while the monitor is in `generation` and
// `sessionId` is its recorded session; otherwise writes nothing and returns
// the waiting operation's answer: `replaced` when another session took the
// place of this one.
template <typename F>
std::optional<std::string> write_if_session(const SharedMonitorState& state, std::uint64_t generation,
                                            std::uint64_t sessionId, std::string_view replaced, F&& write) {
    return state->locked([&](CorvexMonitorInner& inner) -> std::optional<std::string> {
        if (inner.generation != generation) {
            return std::string(monitor_superseded_text);
        }
        if (inner.sessionId != sessionId) {
            return std::string(replaced);
        }
        write(inner);
        return std::nullopt;
    });
}

}  // namespace app_lib::corvex_monitor
