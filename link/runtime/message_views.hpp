#pragma once
#include <cstdint>

#include "link/protocol/envelope.hpp"
#include "link/transport/event_bus.hpp"

namespace corvex {

// Filled for the caller of a successful command publish.
struct CommandHandle {
    uint64_t session_id = 0;
    uint64_t message_id = 0;
    uint64_t correlation_id = 0;  // equal to message_id
    TargetSelector target;
};

// Filled for the caller of a successful system-service request; the response
// carries its correlation_id. The same fields as a command's handle.
using SystemServiceHandle = CommandHandle;

// An accepted inbound command. `event` is what reply_command_result needs to
// answer on the command's route.
template <typename T>
struct InboundCommandView {
    EnvelopeEvent event;
    T command;
};

// An inbound feature request. `event` is what the response operations need
// to answer on the request's route.
template <typename T>
struct InboundSystemServiceRequestView {
    EnvelopeEvent event;
    T request;
};

}  // namespace corvex
