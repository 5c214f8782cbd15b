/*
 * Maps each ErrorCode to the spelling of its enumerator for logs and messages.
 */
#include "link/protocol/error_code.hpp"

namespace corvex {

std::string_view error_code_name(ErrorCode code) {
    switch (code) {
        case ErrorCode::OK: return "OK";
        case ErrorCode::INVALID_ARGUMENT: return "INVALID_ARGUMENT";
        case ErrorCode::SOCKET_ERROR: return "SOCKET_ERROR";
        case ErrorCode::BIND_ERROR: return "BIND_ERROR";
        case ErrorCode::LISTEN_ERROR: return "LISTEN_ERROR";
        case ErrorCode::CONNECT_ERROR: return "CONNECT_ERROR";
        case ErrorCode::TIMEOUT: return "TIMEOUT";
        case ErrorCode::ENCODE_ERROR: return "ENCODE_ERROR";
        case ErrorCode::DECODE_ERROR: return "DECODE_ERROR";
        case ErrorCode::CHECKSUM_MISMATCH: return "CHECKSUM_MISMATCH";
        case ErrorCode::INVALID_HEADER: return "INVALID_HEADER";
        case ErrorCode::RUNTIME_STOPPED: return "RUNTIME_STOPPED";
        case ErrorCode::PROTOCOL_MISMATCH: return "PROTOCOL_MISMATCH";
        case ErrorCode::UNAUTHORIZED: return "UNAUTHORIZED";
        case ErrorCode::REJECTED: return "REJECTED";
        case ErrorCode::INTERNAL: return "INTERNAL";
        case ErrorCode::SUPERSEDED_BY_LAND: return "SUPERSEDED_BY_LAND";
        case ErrorCode::SUPERSEDED_BY_RETURN: return "SUPERSEDED_BY_RETURN";
        case ErrorCode::LINK_BUSY: return "LINK_BUSY";
    }
    // Reached only for numbers that match no enumerator, for example a uint16_t value of 99 cast
    // to ErrorCode.
    return "UNKNOWN";
}

}  // namespace corvex
