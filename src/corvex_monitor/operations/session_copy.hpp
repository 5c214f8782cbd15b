#pragma once
#include <cstdint>
#include <memory>
#include <optional>

#include "binding/src/types.hpp"
#include "src/corvex_monitor/state.hpp"

namespace app_lib::corvex_monitor::operations {

// What a session operation takes out of the state to work without the lock.
struct SessionCopy {
    std::shared_ptr<corvex::runtime::Runtime> runtime;
    std::uint32_t agentId = 0;  // of the session's vehicle
    corvex::types::PeerConnection peer;
    std::uint64_t sessionId = 0;
    std::uint64_t generation = 0;
    std::uint64_t runtimeId = 0;
};

// The copy, or nothing without a runtime, a peer or a session. Lock held.
std::optional<SessionCopy> copy_session(const CorvexMonitorInner& inner);

}  // namespace app_lib::corvex_monitor::operations
