/*
 * Defines the authority request and status payloads of the Authority family. Each record pairs
 * fixed family and message-type constants with fields(), a tuple of member pointers in a fixed
 * order, for the codec to walk.
 */
#pragma once
#include <cstdint>
#include <string>
#include <tuple>

#include "link/protocol/error_code.hpp"
#include "link/protocol/payloads/link_enums.hpp"
#include "link/protocol/payloads/wire_codec.hpp"

namespace corvex {

// Action of an authority request.
enum class AuthorityAction : uint8_t {
    Claim = 1,
    Renew = 2,
    Release = 3,
    ClaimPreempt = 4,
};

// Message type 1; it carries a preempt flag alongside the ClaimPreempt action.
struct AuthorityRequest {
    static constexpr MessageFamily family = MessageFamily::Authority;
    static constexpr uint16_t message_type = 1;

    AuthorityAction action = AuthorityAction::Claim;
    ControlSource control_source{};
    uint32_t lease_ms = 0;
    bool preempt = false;

    static constexpr auto fields() {
        return std::tuple{&AuthorityRequest::action, &AuthorityRequest::control_source, &AuthorityRequest::lease_ms,
                          &AuthorityRequest::preempt};
    }
};

// Message type 2; code and detail carry the outcome next to the state and lease.
struct AuthorityStatus {
    static constexpr MessageFamily family = MessageFamily::Authority;
    static constexpr uint16_t message_type = 2;

    AuthorityState state = AuthorityState::Observer;
    uint64_t session_id = 0;
    uint32_t lease_ms = 0;
    ErrorCode code = ErrorCode::OK;
    std::string detail;

    static constexpr auto fields() {
        return std::tuple{&AuthorityStatus::state, &AuthorityStatus::session_id, &AuthorityStatus::lease_ms,
                          &AuthorityStatus::code, &AuthorityStatus::detail};
    }
};

}  // namespace corvex
