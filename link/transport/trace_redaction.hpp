#pragma once
#include "link/transport/packet_trace_store.hpp"

namespace corvex {

// Overwrites the session secret (the payload of a session-authenticate
// message) in the record's payload copy and wherever such a frame's payload
// lies inside its raw copy, keeping every length. Idempotent.
void redact_session_secret(PacketTraceRecord& record);

}  // namespace corvex
