#pragma once
#include <cstdint>
#include <string>

#include "link/runtime/session_types.hpp"

namespace corvex {

class Runtime;

// Opening side of the session handshake.
class SessionClient {
public:
    explicit SessionClient(Runtime* runtime = nullptr) : runtime_(runtime) {}
    void bind(Runtime* runtime) { runtime_ = runtime; }

    // Sends Hello, Authenticate, Capabilities and Ready back to back and
    // returns the new session id without waiting for the answer; 0 when no
    // runtime is bound or the Hello could not be sent.
    uint64_t open_active_session(const std::string& peer_id, const std::string& node_name);

private:
    Runtime* runtime_;
};

// Session look-ups; every query is false when no runtime is bound.
class SessionServer {
public:
    explicit SessionServer(Runtime* runtime = nullptr) : runtime_(runtime) {}
    void bind(Runtime* runtime) { runtime_ = runtime; }

    bool has_active_session(uint64_t session_id) const;
    bool describe_session(uint64_t session_id, SessionDescriptor* out) const;
    bool describe_session(const std::string& peer_id, uint64_t session_id, SessionDescriptor* out) const;
    bool find_active_session(SessionDescriptor* out) const;

private:
    Runtime* runtime_;
};

}  // namespace corvex
