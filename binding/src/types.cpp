/*
 * Translates between the binding's typed values and the C records: agent types become their raw
 * byte and a role code, and authority states become display names. C peer and session-info records
 * are copied into structs with std::string fields. SessionInfo::from_raw reuses
 * PeerConnection::from_raw for its nested peer and decodes codes with CodedValue::from_c.
 */
#include "binding/src/types.hpp"

#include <array>
#include <string_view>

#include "binding/src/ffi_util.hpp"

namespace corvex::types {

// raw holds the C code exactly as given, including unknown ones.
uint8_t c_agent_type(AgentType type) { return type.raw; }

// Type1 and Type4 give role 2, Type2 and Type3 give 3, and Other falls through to 1.
uint8_t c_role(AgentType type) {
    switch (type.name) {
        case AgentTypeName::Type1:
        case AgentTypeName::Type4:
            return 2;
        case AgentTypeName::Type2:
        case AgentTypeName::Type3:
            return 3;
        case AgentTypeName::Other:
            break;
    }
    return 1;
}

std::string debug_text(AuthorityState state) {
    static constexpr std::array<std::string_view, 7> NAMES = {"Observer", "PendingGrant", "Controller", "Preempting",
                                                              "Revoked",  "Released",     "Rejected"};
    // NAMES follows the enum order, so the enumerator indexes it directly; an unknown state prints
    // its code, e.g. raw 9 gives "Other(9)".
    if (state.name == AuthorityStateName::Other) return "Other(" + std::to_string(state.raw) + ")";
    return std::string(NAMES[static_cast<size_t>(state.name)]);
}

PeerConnection PeerConnection::from_raw(const corvex_peer& raw) {
    // The raw record is kept so later C calls receive the same peer.
    return PeerConnection{ffi_util::string_from_c_buf(raw.peer_id), raw};
}

SessionInfo SessionInfo::from_raw(const corvex_session_info& raw) {
    SessionInfo info;
    info.peer = PeerConnection::from_raw(raw.peer);
    info.node_name = ffi_util::string_from_c_buf(raw.node_name);
    info.session_id = raw.session_id;
    info.agent_id = raw.agent_id;
    info.capabilities = raw.capabilities;
    info.agent_type = AgentType::from_c(raw.agent_type);
    info.state = SessionState::from_c(raw.state);
    return info;
}

}  // namespace corvex::types
