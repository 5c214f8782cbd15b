#pragma once
#include <cstdint>
#include <string_view>

namespace corvex {

// Result of every library operation; the C interface uses the same numbers.
enum class ErrorCode : uint16_t {
    OK = 0,
    INVALID_ARGUMENT = 1,
    SOCKET_ERROR = 2,
    BIND_ERROR = 3,
    LISTEN_ERROR = 4,
    CONNECT_ERROR = 5,
    TIMEOUT = 6,
    ENCODE_ERROR = 7,
    DECODE_ERROR = 8,
    CHECKSUM_MISMATCH = 9,
    INVALID_HEADER = 10,
    RUNTIME_STOPPED = 11,
    PROTOCOL_MISMATCH = 12,
    UNAUTHORIZED = 13,
    REJECTED = 14,
    INTERNAL = 15,
    // A flight command not sent because a Land (or Return) made after it
    // overtook it on the way to the vehicle; never carried on the link.
    SUPERSEDED_BY_LAND = 16,
    SUPERSEDED_BY_RETURN = 17,
    // A flight command not sent because the vehicle has not yet taken the
    // commands sent before it on that link; never carried on the link.
    LINK_BUSY = 18,
};

std::string_view error_code_name(ErrorCode code);

}  // namespace corvex
