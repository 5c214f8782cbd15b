#pragma once
#include <cstdint>
#include <string>

#include "link/protocol/envelope.hpp"
#include "link/transport/peer_info.hpp"

namespace corvex {

enum class SessionState : uint8_t {
    Discovered = 1,
    Handshaking = 2,
    Authenticated = 3,
    Negotiated = 4,
    Active = 5,
    Draining = 6,  // never set by the runtime
    Closed = 7,    // replaced by a newer session of its station on its link
    Lost = 8,
    Invalid = 9,
};

inline bool session_ended(SessionState state) {
    return state == SessionState::Closed || state == SessionState::Lost || state == SessionState::Invalid;
}

// One side's view of a session with one peer.
struct SessionDescriptor {
    uint64_t session_id = 0;
    SessionState state = SessionState::Discovered;
    EndpointIdentity peer_identity;  // source of the peer's last session message
    PeerInfo peer;                   // link of the peer's last session message
    PeerInfo udp_peer;               // empty address or port 0: no UDP route
    uint32_t capabilities = 0;
    std::string node_name;
    // This runtime sent the Hello: only such an entry may go from
    // HANDSHAKING to ACTIVE on a Ready (the peer's answer).
    bool opened_locally = false;
};

// "<peer id>#<session id>"
std::string runtime_session_key(const std::string& peer_id, uint64_t session_id);

}  // namespace corvex
