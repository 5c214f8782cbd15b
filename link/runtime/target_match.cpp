/*
 * Decides whether a target selector addresses this endpoint, checking the agent-type filter before
 * the scope.
 */
#include "link/runtime/target_match.hpp"

#include <algorithm>

namespace corvex {

bool runtime_target_matches(const EndpointIdentity& own, const TargetSelector& target) {
    if (target.agent_type != 0 && target.agent_type != own.agent_type) {
        return false;
    }
    const auto contains = [](const std::vector<uint32_t>& list, uint32_t value) {
        return std::find(list.begin(), list.end(), value) != list.end();
    };
    // Scope values other than Broadcast and Group, unknown ones included, fall to the id list, so
    // an empty target_ids matches nobody.
    switch (static_cast<TargetScope>(target.scope)) {
        case TargetScope::Broadcast:
            return true;
        case TargetScope::Group:
            return contains(own.group_ids, target.group_id);
        default:
            return contains(target.target_ids, own.agent_id);
    }
}

}  // namespace corvex
