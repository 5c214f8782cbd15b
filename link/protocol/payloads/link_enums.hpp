#pragma once
#include <cstdint>

namespace corvex {

// Authority state carried in an authority status and kept in a lease.
enum class AuthorityState : uint8_t {
    Observer = 0,
    PendingGrant = 1,
    Controller = 2,
    Preempting = 3,
    Revoked = 4,
    Released = 5,
    Rejected = 6,
};

// Origin of an authority request; 0 is invalid, other values are carried
// without interpretation (the library's own release uses 1).
enum class ControlSource : uint8_t {};

// Phase of a command as reported in a command result.
enum class CommandPhase : uint8_t {
    Received = 1,
    Accepted = 2,
    InProgress = 3,
    Succeeded = 4,
    Failed = 5,
    Cancelled = 6,
    Expired = 7,
};

}  // namespace corvex
