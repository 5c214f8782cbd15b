#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "binding/src/coded_value.hpp"
#include "corvex_ffi.h"

namespace corvex::types {

enum class AgentTypeName { Type1, Type2, Type3, Type4, Other };
using AgentType = CodedValue<AgentTypeName, AgentTypeName::Other, 1>;

// The C record's agent type and role for a runtime of this type.
uint8_t c_agent_type(AgentType type);
uint8_t c_role(AgentType type);

enum class SessionStateName {
    Discovered,
    Handshaking,
    Authenticated,
    Negotiated,
    Active,
    Draining,
    Closed,
    Lost,
    Invalid,
    Unknown,
};
using SessionState = CodedValue<SessionStateName, SessionStateName::Unknown, 1>;

enum class AuthorityStateName { Observer, PendingGrant, Controller, Preempting, Revoked, Released, Rejected, Other };
using AuthorityState = CodedValue<AuthorityStateName, AuthorityStateName::Other, 0>;

// The variant name, or "Other(v)".
std::string debug_text(AuthorityState state);

// Start options of a binding runtime.
// Unread events a receiver of the event channel may fall behind by.
inline constexpr size_t EVENT_CHANNEL_CAPACITY = 64;

struct RuntimeConfig {
    std::string shared_secret;
    std::string multicast_group;
    uint32_t agent_id = 0;
    AgentType agent_type = AgentType::from_c(1);
    uint16_t udp_bind_port = 0;
    uint16_t udp_target_port = 0;
    uint16_t tcp_listen_port = 0;
    // Events held unread by the slowest receiver before the least needed
    // make room; tests shrink it to show an overflow in seconds.
    size_t event_channel_capacity = EVENT_CHANNEL_CAPACITY;
};

// A connected peer: its id for display and the C record for later calls.
struct PeerConnection {
    std::string peer_id;
    corvex_peer raw{};

    static PeerConnection from_raw(const corvex_peer& raw);
};

struct SessionInfo {
    PeerConnection peer;
    std::string node_name;
    uint64_t session_id = 0;
    uint32_t agent_id = 0;
    uint32_t capabilities = 0;
    AgentType agent_type;
    SessionState state;

    static SessionInfo from_raw(const corvex_session_info& raw);
};

}  // namespace corvex::types
