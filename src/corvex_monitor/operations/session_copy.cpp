/*
 * Copies the runtime handle, vehicle agent id, peer, session id, generation and runtime id out of
 * locked state, or gives nothing when any of the first three is missing.
 */
#include "src/corvex_monitor/operations/session_copy.hpp"

namespace app_lib::corvex_monitor::operations {

std::optional<SessionCopy> copy_session(const CorvexMonitorInner& inner) {
    if (!inner.runtime || !inner.peer || !inner.sessionId) {
        return std::nullopt;
    }
    return SessionCopy{inner.runtime, inner.vehicleAgentId(), *inner.peer, *inner.sessionId, inner.generation,
                       inner.runtimeId};
}

}  // namespace app_lib::corvex_monitor::operations
