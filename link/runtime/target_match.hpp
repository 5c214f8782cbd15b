#pragma once
#include "link/protocol/envelope.hpp"

namespace corvex {

// Whether `target` addresses the endpoint `own`: the agent-type filter is 0
// or equals the own type; then broadcast passes, a group target needs its
// group among the own groups, and any other scope needs the own agent id
// among the target ids.
bool runtime_target_matches(const EndpointIdentity& own, const TargetSelector& target);

}  // namespace corvex
