#pragma once
#include <cstdint>
#include <string>

#include "link/protocol/envelope.hpp"
#include "link/protocol/payloads.hpp"
#include "link/transport/peer_info.hpp"

namespace corvex {

// Who holds control of one target, and until when.
struct AuthorityLease {
    AuthorityState state = AuthorityState::Observer;  // Controller while granted
    uint64_t session_id = 0;
    TargetSelector target;
    ControlSource control_source{};
    uint32_t lease_ms = 0;
    uint64_t expires_at_ms = 0;  // wall clock; 0 = never
    PeerInfo holder;             // the connection the holder's request came in on
};

// "<scope>:<agent type>:<group>:" then "<id>," for every target id in
// ascending order, so the order in which ids are listed does not matter.
std::string runtime_target_key(const TargetSelector& target);

AuthorityStatus make_authority_status(AuthorityState state, uint64_t session_id, uint32_t lease_ms, ErrorCode code,
                                      const std::string& detail);

}  // namespace corvex
