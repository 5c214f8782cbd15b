/*
 * Runs the session handshake between two runtimes and keeps each session's state in a table keyed
 * by peer id and session id, guarded by impl->mutex. The opener sends Hello, Authenticate,
 * Capabilities and Ready on one session id. The receiver moves the session through Handshaking,
 * Authenticated, Negotiated and Active, and any failed step makes it Invalid.
 * handle_session_envelope changes state under the lock and only collects what must happen
 * afterwards: connections to close, the authenticated mark and the Ready answer. It does those
 * after the lock is released. SessionServer reads copies of descriptors through the Runtime's
 * internal lookups and reports false when no runtime is attached.
 */
#include <optional>

#include "link/runtime/constant_time.hpp"
#include "link/runtime/runtime.hpp"
#include "link/runtime/runtime_envelope.hpp"
#include "link/runtime/runtime_impl.hpp"

namespace corvex {

namespace {

// Lifetime in milliseconds given to every session message sent from this file, so each one is
// valid for one second.
constexpr uint32_t SESSION_TTL_MS = 1000;

// Session messages address whoever is at the other end of the link.
TargetSelector session_target() {
    TargetSelector target;
    target.scope = static_cast<uint8_t>(TargetScope::Broadcast);
    return target;
}

// True when offered covers all of required: offered 0b1011 with required 0b0011 gives 0b0011,
// which is true; required 0b0100 gives 0, which is false. A required value of 0 is always met.
bool has_every_bit(uint32_t offered, uint32_t required) { return (offered & required) == required; }

template <typename Record>
std::optional<Record> decode(const SecureEnvelope& envelope) {
    // Yields nullopt when the payload does not decode as Record, and every handshake step treats
    // that as grounds for Invalid.
    Record record;
    if (!decode_payload(envelope.payload, &record)) {
        return std::nullopt;
    }
    return record;
}

template <typename Record>
std::vector<uint8_t> encode(const Record& record) {
    return encode_payload(record).take();
}

}  // namespace

// Gives, for example, "tcp-3#42" for peer "tcp-3" and session 42; every lookup and touch by peer
// and session goes through this one format.
std::string runtime_session_key(const std::string& peer_id, uint64_t session_id) {
    return peer_id + "#" + std::to_string(session_id);
}

ErrorCode Runtime::send_session_payload(const std::string& peer_id, uint64_t session_id, uint64_t correlation_id,
                                        uint16_t message_type, const std::vector<uint8_t>& payload,
                                        uint32_t ttl_ms) {
    SecureEnvelope envelope = make_runtime_envelope(config.identity, session_target(), session_id, correlation_id,
                                                    QosClass::ReliableOrdered, MessageFamily::Session,
                                                    message_type, payload, ttl_ms);
    // Each send gets its own message id, so the four messages of one opening share a correlation
    // id but never a message id.
    envelope.message_id = allocate_message_id();
    return send_envelope_to_peer(peer_id, envelope);
}

bool Runtime::describe_session_internal(const std::string& peer_id, uint64_t session_id,
                                        SessionDescriptor* out) const {
    // The descriptor is copied while the lock is held, so the caller keeps a snapshot that later
    // handshake steps cannot change. A null out only tests whether the session exists.
    std::lock_guard<std::mutex> lock(impl->mutex);
    const SessionDescriptor* found = impl->sessions.find(runtime_session_key(peer_id, session_id));
    if (found != nullptr && out != nullptr) {
        *out = *found;
    }
    return found != nullptr;
}

// Looks the session up by its id alone, whatever peer it came from.
bool Runtime::describe_session_internal(uint64_t session_id, SessionDescriptor* out) const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    const SessionDescriptor* found = impl->sessions.find_by_id(session_id);
    if (found != nullptr && out != nullptr) {
        *out = *found;
    }
    return found != nullptr;
}

bool Runtime::find_active_session_internal(SessionDescriptor* out) const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    const SessionDescriptor* found = impl->sessions.find_active();
    if (found != nullptr && out != nullptr) {
        *out = *found;
    }
    return found != nullptr;
}

void Runtime::handle_session_envelope(const EnvelopeEvent& event) {
    const SecureEnvelope& envelope = event.envelope;
    const uint32_t own_flags = config.capability_flags;
    // These flags and spent_links carry decisions out of the locked block, because closing
    // connections, marking them and sending the answer all happen after the lock is released.
    bool answer_ready = false;
    bool authenticated = false;
    std::vector<std::string> spent_links;
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        std::string evicted_link;
        // touch finds or creates the entry. To make room it may push out another session, and it
        // reports that session's link in evicted_link.
        SessionDescriptor* session =
            impl->sessions.touch(runtime_session_key(event.peer.peer_id, envelope.session_id), &evicted_link);
        // A link whose last live session was just pushed out is queued for closing.
        if (!evicted_link.empty() && !impl->sessions.has_live_session(evicted_link)) {
            spent_links.push_back(evicted_link);
        }
        if (session == nullptr) {
            return;  // table full of ACTIVE sessions
        }
        // The id, peer and identity are refreshed on every message, before the type is even looked
        // at, so an unknown type still records who sent it.
        session->session_id = envelope.session_id;
        session->peer = event.peer;
        session->peer_identity = envelope.source;

        // The state from before this message: later tests, such as whether to answer Ready, depend
        // on where the session came from, not where it lands.
        const SessionState state = session->state;
        // An ended session ignores Authenticate, Capabilities and Ready; only a Hello can bring it
        // back.
        const bool ended = session_ended(state);
        switch (envelope.message_type) {
            case SessionHello::message_type: {
                // A Hello (re)starts the handshake in any state, with the
                // peer as the opener.
                session->opened_locally = false;
                const auto hello = decode<SessionHello>(envelope);
                if (!hello) {
                    session->state = SessionState::Invalid;
                    break;
                }
                session->node_name = hello->node_name;
                session->capabilities = hello->capabilities;
                // The UDP endpoint is the link's peer id and address with the port the Hello
                // announced.
                session->udp_peer = PeerInfo{event.peer.peer_id, event.peer.address, hello->udp_port};
                // The peer must offer every bit this runtime is configured with. With own flags
                // 0b11, a Hello offering 0b01 makes the session Invalid.
                session->state = has_every_bit(hello->capabilities, own_flags) ? SessionState::Handshaking
                                                                                : SessionState::Invalid;
                break;
            }
            case SessionAuthenticate::message_type: {
                if (ended) {
                    break;
                }
                const auto auth = decode<SessionAuthenticate>(envelope);
                // A payload that fails to decode or carries a different secret turns the session
                // Invalid, whatever state it was in.
                authenticated = auth && equal_in_constant_time(auth->shared_secret, config.shared_secret);
                session->state = authenticated ? SessionState::Authenticated : SessionState::Invalid;
                break;
            }
            case SessionCapabilities::message_type: {
                if (ended) {
                    break;
                }
                const auto caps = decode<SessionCapabilities>(envelope);
                if (!caps) {
                    session->state = SessionState::Invalid;
                    break;
                }
                // Only an Authenticated session advances to Negotiated. Acceptable capabilities in
                // any other state change nothing, not even the stored capabilities. Unacceptable
                // ones make the session Invalid and are still recorded below.
                const bool acceptable = has_every_bit(caps->capabilities, own_flags);
                if (!acceptable) {
                    session->state = SessionState::Invalid;
                } else if (state == SessionState::Authenticated) {
                    session->state = SessionState::Negotiated;
                } else {
                    break;
                }
                session->capabilities = caps->capabilities;
                session->udp_peer = PeerInfo{event.peer.peer_id, event.peer.address, caps->udp_port};
                break;
            }
            case SessionReady::message_type: {
                if (ended) {
                    break;
                }
                const auto ready = decode<SessionReady>(envelope);
                // The Ready must name the same protocol version as the envelope's protocol_major.
                if (!ready || ready->protocol_version != envelope.protocol_major) {
                    session->state = SessionState::Invalid;
                    break;
                }
                if (state == SessionState::Handshaking && !session->opened_locally) {
                    // Only the peer's answer to our own opening may skip the
                    // secret; anyone else must authenticate first.
                    session->state = SessionState::Invalid;
                    break;
                }
                // States such as Authenticated, or a session that is already Active, leave a Ready
                // without effect.
                if (state != SessionState::Handshaking && state != SessionState::Negotiated) {
                    break;
                }
                // A session reaches Active by two paths: from Handshaking, when the peer answers
                // an opening of ours, and from Negotiated, when the peer opened it. Only the
                // second path answers, so the two sides do not trade Ready messages back and
                // forth.
                session->state = SessionState::Active;
                answer_ready = state == SessionState::Negotiated;
                // When no UDP endpoint was learned, the link's own peer is used, and its port is
                // kept only if the link itself is UDP.
                if (session->udp_peer.address.empty()) {
                    session->udp_peer = event.peer;
                    if (event.transport != TransportType::Udp) {
                        session->udp_peer.port = 0;
                    }
                }
                break;
            }
            default:
                break;
        }
        // The time is read under the same lock as the control checks that use it.
        const uint64_t now = impl->now_ms();
        if (answer_ready) {
            // A station that connects again over the link it has opens a
            // new session there; its earlier ones would stay ACTIVE for good
            // and fill the table. One that holds control stays, as control
            // passes only by release or preemption: the station gives it
            // back, and the next newer session ends it.
            for (SessionDescriptor* earlier : impl->sessions.earlier_sessions_of_station(*session)) {
                if (!impl->holds_control_locked(earlier->peer.peer_id, earlier->session_id, now)) {
                    earlier->state = SessionState::Closed;
                }
            }
        }
        if (event.transport == TransportType::TcpServer) {
            // This message ended a session that was live before it, for example a wrong secret
            // turning Handshaking into Invalid. If the link now has no live session left, its
            // connection is queued for closing.
            if (!ended && session_ended(session->state) && !impl->sessions.has_live_session(event.peer.peer_id)) {
                spent_links.push_back(event.peer.peer_id);
            }
            if (answer_ready) {
                // The station's connections from before are left behind,
                // half-open when it vanished without a close. One whose peer
                // holds control stays, as control passes only by release or
                // preemption; if that peer is gone, its connection closes
                // when its lease runs out unheard.
                for (const std::string& link : impl->sessions.links_replaced_by(*session)) {
                    if (!impl->control_time_left_locked(link, now)) {
                        spent_links.push_back(link);
                    }
                }
            }
        }
    }
    // The mark is applied after the lock is released, like every other call on tcp_server here.
    if (authenticated && event.transport == TransportType::TcpServer) {
        // The peer knows the secret: its connection may go quiet and keep its slot.
        tcp_server.mark_authenticated(event.peer.peer_id);
    }
    // Nothing the peer proved is left on these connections. They are
    // forgotten at once, as their link-down will again, before the answer
    // tells a newer session that it is active.
    std::vector<std::string> closed;
    for (const std::string& link : spent_links) {
        // Only connections that close_trusted reports as closed are forgotten; the lock is taken
        // again just for that.
        if (tcp_server.close_trusted(link)) {
            closed.push_back(link);
        }
    }
    if (!closed.empty()) {
        std::lock_guard<std::mutex> lock(impl->mutex);
        for (const std::string& link : closed) {
            impl->forget_link_locked(link);
        }
    }
    if (answer_ready) {
        SessionReady answer;
        answer.protocol_version = envelope.protocol_major;
        // The answer echoes the request's correlation id, or its message id when it had none:
        // correlation 0 with message id 77 gives 77.
        const uint64_t correlation = envelope.correlation_id != 0 ? envelope.correlation_id : envelope.message_id;
        send_session_payload(event.peer.peer_id, envelope.session_id, correlation, SessionReady::message_type,
                             encode(answer), SESSION_TTL_MS);
    }
}

// Returns the new session id, or 0 when there is no runtime, the Hello cannot be sent, or the
// table has no room.
uint64_t SessionClient::open_active_session(const std::string& peer_id, const std::string& node_name) {
    if (runtime_ == nullptr) {
        return 0;
    }
    Runtime& rt = *runtime_;
    const uint64_t session_id = rt.allocate_session_id();
    const uint64_t correlation = rt.allocate_message_id();
    const uint32_t flags = rt.config.capability_flags;
    const uint16_t udp_port = rt.config.udp_bind_port;

    SessionHello hello;
    hello.node_name = node_name;
    hello.capabilities = flags;
    hello.udp_port = udp_port;
    // The Hello goes first; if it fails, 0 is returned without touching the table.
    if (rt.send_session_payload(peer_id, session_id, correlation, SessionHello::message_type, encode(hello),
                                SESSION_TTL_MS) != ErrorCode::OK) {
        return 0;
    }
    {
        // Recorded before anything is sent that can draw the answer.
        std::lock_guard<std::mutex> lock(rt.impl->mutex);
        // Handshaking together with opened_locally is what lets the peer's Ready answer, which
        // carries no secret, make this session Active.
        SessionDescriptor* session = rt.impl->sessions.touch(runtime_session_key(peer_id, session_id));
        if (session == nullptr) {
            return 0;
        }
        session->session_id = session_id;
        session->state = SessionState::Handshaking;
        // The address and identity stay empty until envelopes from the peer fill them in through
        // handle_session_envelope.
        session->peer = PeerInfo{peer_id, {}, 0};
        session->peer_identity = EndpointIdentity{};
        session->node_name = node_name;
        session->capabilities = flags;
        session->opened_locally = true;
    }

    SessionAuthenticate auth;
    auth.shared_secret = rt.config.shared_secret;
    SessionCapabilities caps;
    caps.capabilities = flags;
    caps.udp_port = udp_port;
    SessionReady ready;
    // The receiver accepts this Ready only when the version equals the envelope's protocol_major.
    ready.protocol_version = 1;
    // Sent in the order the receiver's states require: Authenticate leads to Authenticated,
    // Capabilities to Negotiated, and Ready to Active, which draws the answer.
    rt.send_session_payload(peer_id, session_id, correlation, SessionAuthenticate::message_type, encode(auth),
                            SESSION_TTL_MS);
    rt.send_session_payload(peer_id, session_id, correlation, SessionCapabilities::message_type, encode(caps),
                            SESSION_TTL_MS);
    rt.send_session_payload(peer_id, session_id, correlation, SessionReady::message_type, encode(ready),
                            SESSION_TTL_MS);
    return session_id;
}

// True only when the session exists and is Active right now.
bool SessionServer::has_active_session(uint64_t session_id) const {
    SessionDescriptor session;
    return describe_session(session_id, &session) && session.state == SessionState::Active;
}

bool SessionServer::describe_session(uint64_t session_id, SessionDescriptor* out) const {
    // Without a runtime this returns false and leaves out untouched.
    return runtime_ != nullptr && runtime_->describe_session_internal(session_id, out);
}

bool SessionServer::describe_session(const std::string& peer_id, uint64_t session_id,
                                     SessionDescriptor* out) const {
    return runtime_ != nullptr && runtime_->describe_session_internal(peer_id, session_id, out);
}

bool SessionServer::find_active_session(SessionDescriptor* out) const {
    return runtime_ != nullptr && runtime_->find_active_session_internal(out);
}

}  // namespace corvex
