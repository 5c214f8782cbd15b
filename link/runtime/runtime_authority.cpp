/*
 * Grants and tracks control leases, one per target key in impl->leases. The request, renew and
 * release calls only send an AuthorityRequest to a peer. The peer's handle_authority_envelope
 * decides it under impl->mutex, collecting Revoked notices for expired or preempted holders and
 * telling the TCP server how long a controlling station's connection may stay silent. The notices
 * and the answer are sent after the lock is released, the answer back on the request's route.
 * Status messages enter through the same handler and go to subscribed handlers instead.
 */
#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "link/runtime/runtime.hpp"
#include "link/runtime/runtime_envelope.hpp"
#include "link/runtime/runtime_impl.hpp"
#include "link/runtime/target_match.hpp"

namespace corvex {

namespace {

// TTL of notices, answers and release requests.
constexpr uint32_t AUTHORITY_TTL_MS = 1000;
// Any value other than ControlSource{} works here, since the receiving handler rejects that value
// as invalid-authority-source.
constexpr ControlSource RELEASE_SOURCE{1};

// Displaced holders are told on whatever link reaches them; the notice
// addresses any operator-type endpoint there.
TargetSelector notice_target() {
    TargetSelector target;
    target.scope = static_cast<uint8_t>(TargetScope::Broadcast);
    target.agent_type = 1;
    return target;
}

struct Notice {
    std::string peer_id;
    uint64_t session_id = 0;
    AuthorityStatus status;
};

// A lease counts while it is Controller and its expiry is 0 or not yet past. At expires_at_ms ==
// now it still counts, and lease_expired agrees with this by using a strict <.
bool lease_counts(const AuthorityLease& lease, uint64_t now) {
    return lease.state == AuthorityState::Controller && (lease.expires_at_ms == 0 || lease.expires_at_ms >= now);
}

bool lease_expired(const AuthorityLease& lease, uint64_t now) {
    return lease.expires_at_ms != 0 && lease.expires_at_ms < now;
}

// Revoked with TIMEOUT, addressed to the holder's link and session.
Notice expiry_notice(const AuthorityLease& lease) {
    return Notice{lease.holder.peer_id, lease.session_id,
                  make_authority_status(AuthorityState::Revoked, lease.session_id, lease.lease_ms, ErrorCode::TIMEOUT,
                                        "authority-expired")};
}

ErrorCode send_request(Runtime& rt, const std::string& peer_id, uint64_t session_id, const TargetSelector& target,
                       const AuthorityRequest& request, uint32_t ttl_ms) {
    // The 0 passed here is overwritten: the request's message id is allocated afterwards and
    // doubles as its correlation id.
    SecureEnvelope envelope =
        make_typed_envelope(rt.config.identity, target, session_id, 0, QosClass::ReliableOrdered, request, ttl_ms);
    envelope.message_id = rt.allocate_message_id();
    envelope.correlation_id = envelope.message_id;
    return rt.send_envelope_to_peer(peer_id, envelope);
}

}  // namespace

std::optional<std::chrono::milliseconds> Runtime::Impl::control_time_left_locked(const std::string& peer_id,
                                                                                uint64_t now) const {
    // Leases with expiry 0, or with expiry at or before now, add nothing. For example, two leases
    // ending at now+300 and now+800 give 800 ms, and none gives an empty optional.
    std::optional<std::chrono::milliseconds> left;
    for (const auto& [key, lease] : leases) {
        if (lease.holder.peer_id == peer_id && lease.state == AuthorityState::Controller && lease.expires_at_ms > now) {
            const std::chrono::milliseconds time(lease.expires_at_ms - now);
            left = left ? std::max(*left, time) : time;
        }
    }
    return left;
}

bool Runtime::Impl::holds_control_locked(const std::string& peer_id, uint64_t session_id, uint64_t now) const {
    // Unlike the lease table key, this matches by holder link and session, across all targets.
    return std::any_of(leases.begin(), leases.end(), [&](const auto& entry) {
        const AuthorityLease& lease = entry.second;
        return lease.holder.peer_id == peer_id && lease.session_id == session_id && lease_counts(lease, now);
    });
}

std::string runtime_target_key(const TargetSelector& target) {
    // Ids are sorted on a copy, so their order in the selector does not matter: scope 2, agent
    // type 1, group 0 and ids {5,3} give "2:1:0:3,5,". Duplicate ids are kept.
    std::vector<uint32_t> ids = target.target_ids;
    std::sort(ids.begin(), ids.end());
    std::string key = std::to_string(target.scope) + ":" + std::to_string(target.agent_type) + ":" +
                      std::to_string(target.group_id) + ":";
    for (uint32_t id : ids) {
        key += std::to_string(id);
        key += ',';
    }
    return key;
}

AuthorityStatus make_authority_status(AuthorityState state, uint64_t session_id, uint32_t lease_ms, ErrorCode code,
                                      const std::string& detail) {
    AuthorityStatus status;
    status.state = state;
    status.session_id = session_id;
    status.lease_ms = lease_ms;
    status.code = code;
    status.detail = detail;
    return status;
}

ErrorCode Runtime::request_authority(const std::string& peer_id, uint64_t session_id, const TargetSelector& target,
                                     ControlSource control_source, uint32_t lease_ms, bool preempt) {
    // The default source is refused locally, as the receiving handler would reject it anyway.
    if (control_source == ControlSource{}) {
        return ErrorCode::INVALID_ARGUMENT;
    }
    AuthorityRequest request;
    request.action = preempt ? AuthorityAction::ClaimPreempt : AuthorityAction::Claim;
    request.control_source = control_source;
    request.lease_ms = lease_ms;
    request.preempt = preempt;
    // The request's TTL equals the requested lease length.
    return send_request(*this, peer_id, session_id, target, request, lease_ms);
}

ErrorCode Runtime::renew_authority(const std::string& peer_id, uint64_t session_id, const TargetSelector& target,
                                   ControlSource control_source, uint32_t lease_ms) {
    if (control_source == ControlSource{}) {
        return ErrorCode::INVALID_ARGUMENT;
    }
    AuthorityRequest request;
    request.action = AuthorityAction::Renew;
    request.control_source = control_source;
    request.lease_ms = lease_ms;
    return send_request(*this, peer_id, session_id, target, request, lease_ms);
}

ErrorCode Runtime::release_authority(const std::string& peer_id, uint64_t session_id, const TargetSelector& target) {
    AuthorityRequest request;
    request.action = AuthorityAction::Release;
    // Release carries no lease length; its fixed source passes the receiver's source check.
    request.control_source = RELEASE_SOURCE;
    return send_request(*this, peer_id, session_id, target, request, AUTHORITY_TTL_MS);
}

bool Runtime::current_authority(AuthorityLease* out) const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    const uint64_t now = impl->now_ms();
    // Returns the first counting lease in key order, not one for a particular target.
    for (const auto& [key, lease] : impl->leases) {
        if (lease_counts(lease, now)) {
            if (out != nullptr) {
                *out = lease;
            }
            return true;
        }
    }
    return false;
}

bool Runtime::current_authority_for_target(const TargetSelector& target, AuthorityLease* out) const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    auto it = impl->leases.find(runtime_target_key(target));
    // Exact key only: a selector listing the same ids in another order maps to the same key, while
    // a different scope or group does not.
    if (it == impl->leases.end() || !lease_counts(it->second, impl->now_ms())) {
        return false;
    }
    if (out != nullptr) {
        *out = it->second;
    }
    return true;
}

uint64_t Runtime::subscribe_authority_status_internal(
    std::function<void(const TypedMessage<AuthorityStatus>&)> handler) {
    return impl->add_handler(impl->authority_status_handlers, std::move(handler));
}

void Runtime::handle_authority_envelope(const EnvelopeEvent& event) {
    const SecureEnvelope& envelope = event.envelope;
    // Status messages are filtered by target and delivered; every other type is decoded as a
    // request.
    if (envelope.message_type == AuthorityStatus::message_type) {
        if (!runtime_target_matches(config.identity, envelope.target)) {
            return;
        }
        TypedMessage<AuthorityStatus> typed{envelope, {}};
        // Undecodable payloads are dropped without an answer.
        if (!decode_payload(envelope.payload, &typed.message)) {
            return;
        }
        impl->deliver(impl->authority_status_handlers, typed);
        return;
    }

    AuthorityRequest request;
    if (!decode_payload(envelope.payload, &request)) {
        return;
    }
    const uint64_t session_id = envelope.session_id;
    std::vector<Notice> notices;
    AuthorityStatus answer;

    std::string displaced;  // link of a holder preempted by this request
    SessionDescriptor session;
    // Both checks run before the lock is taken; the session must be Active on the link the request
    // arrived on.
    if (request.control_source == ControlSource{}) {
        answer = make_authority_status(AuthorityState::Rejected, session_id, request.lease_ms, ErrorCode::REJECTED,
                                       "invalid-authority-source");
    } else if (!describe_session_internal(event.peer.peer_id, session_id, &session) ||
               session.state != SessionState::Active) {
        answer = make_authority_status(AuthorityState::Rejected, session_id, request.lease_ms, ErrorCode::REJECTED,
                                       "no-active-session");
    } else {
        std::lock_guard<std::mutex> lock(impl->mutex);
        auto& leases = impl->leases;
        const uint64_t now = impl->now_ms();
        const std::string key = runtime_target_key(envelope.target);

        auto it = leases.find(key);
        // An expired lease at this key is removed first, with an expiry notice, so the request is
        // judged as if the key were free. That notice is sent even if the request is then
        // rejected.
        if (it != leases.end() && lease_expired(it->second, now)) {
            notices.push_back(expiry_notice(it->second));
            leases.erase(it);
            it = leases.end();
        }
        // An absent entry behaves as a lease that was never granted.
        const AuthorityLease lease = it != leases.end() ? it->second : AuthorityLease{};
        // Holder means the same link and the same session; the same peer on a new session counts
        // as another holder.
        const bool holder = lease.session_id == session_id && lease.holder.peer_id == event.peer.peer_id;
        const bool preempts = request.action == AuthorityAction::ClaimPreempt || request.preempt;
        const bool held_by_other = lease.state == AuthorityState::Controller && !holder;

        // A release by the holder erases the entry; a release by anyone else is refused and the
        // lease stays.
        if (request.action == AuthorityAction::Release) {
            if (holder) {
                if (it != leases.end()) {
                    leases.erase(it);
                }
                answer = make_authority_status(AuthorityState::Released, session_id, 0, ErrorCode::OK,
                                               "authority-released");
            } else {
                answer = make_authority_status(AuthorityState::Rejected, session_id, 0, ErrorCode::REJECTED,
                                               "authority-not-holder");
            }
        } else if (request.action == AuthorityAction::Renew) {
            // Renew needs an existing entry and only moves the expiry: at now = 10000 with
            // lease_ms = 2000 it becomes 12000.
            if (holder && it != leases.end()) {
                it->second.lease_ms = request.lease_ms;
                it->second.expires_at_ms = now + request.lease_ms;
                answer = make_authority_status(AuthorityState::Controller, session_id, request.lease_ms,
                                               ErrorCode::OK, "authority-renewed");
            } else {
                answer = make_authority_status(AuthorityState::Rejected, session_id, request.lease_ms,
                                               ErrorCode::REJECTED, "authority-not-holder");
            }
        } else if (held_by_other && !preempts) {
            // Only a non-preempting claim against another holder's lease gets here. A claim by the
            // holder itself falls through to the grant below and refreshes its lease.
            answer = make_authority_status(AuthorityState::Rejected, session_id, request.lease_ms,
                                           ErrorCode::REJECTED, "authority-held");
        } else {
            // Only a new key on a full table sweeps every expired lease, each with its notice;
            // replacing an existing key never needs room.
            if (it == leases.end() && leases.size() >= Impl::max_leases) {
                for (auto old = leases.begin(); old != leases.end();) {
                    if (lease_expired(old->second, now)) {
                        notices.push_back(expiry_notice(old->second));
                        old = leases.erase(old);
                    } else {
                        ++old;
                    }
                }
            }
            // Still full after the sweep: refused even with preemption, since preemption only
            // applies to the same key.
            if (it == leases.end() && leases.size() >= Impl::max_leases) {
                answer = make_authority_status(AuthorityState::Rejected, session_id, request.lease_ms,
                                               ErrorCode::REJECTED, "authority-limit-reached");
            } else {
                if (held_by_other) {
                    // The preempted holder gets a Revoked notice, and its silence limit is
                    // recomputed below.
                    displaced = lease.holder.peer_id;
                    notices.push_back(Notice{lease.holder.peer_id, lease.session_id,
                                             make_authority_status(AuthorityState::Revoked, lease.session_id,
                                                                   lease.lease_ms, ErrorCode::REJECTED,
                                                                   "authority-preempted")});
                }
                // Creates or overwrites the entry with this request's holder, source and times.
                AuthorityLease& granted = leases[key];
                granted.state = AuthorityState::Controller;
                granted.session_id = session_id;
                granted.target = envelope.target;
                granted.control_source = request.control_source;
                granted.lease_ms = request.lease_ms;
                // lease_ms 0 gives expires_at_ms == now, which counts only until the clock moves
                // past now.
                granted.expires_at_ms = now + request.lease_ms;
                granted.holder = event.peer;
                answer = make_authority_status(AuthorityState::Controller, session_id, request.lease_ms,
                                               ErrorCode::OK, "authority-granted");
            }
        }
        // A station in control must be heard again before its lease runs
        // out, or its connection is closed then. Set under the lock, so that
        // updates from two connections' threads land in the table's order.
        if (event.transport == TransportType::TcpServer) {
            // Called for every request on a TCP server connection, granted or not, with an empty
            // optional when the peer holds no timed control.
            tcp_server.hold_control_for(event.peer.peer_id, impl->control_time_left_locked(event.peer.peer_id, now));
        }
        if (!displaced.empty()) {
            // Called whatever transport the displaced holder is on.
            tcp_server.hold_control_for(displaced, impl->control_time_left_locked(displaced, now));
        }
    }

    // Sent after the lock is released. Each notice takes a fresh message id and carries the
    // request's message id in the same make_typed_envelope argument that answers use.
    for (const Notice& notice : notices) {
        SecureEnvelope out = make_typed_envelope(config.identity, notice_target(), notice.session_id,
                                                 envelope.message_id, QosClass::ReliableOrdered, notice.status,
                                                 AUTHORITY_TTL_MS);
        out.message_id = allocate_message_id();
        send_envelope_to_peer(notice.peer_id, out);
    }
    SecureEnvelope out = make_typed_envelope(config.identity, runtime_reply_target(envelope), session_id,
                                             envelope.message_id, QosClass::ReliableOrdered, answer,
                                             AUTHORITY_TTL_MS);
    out.message_id = allocate_message_id();
    // The answer takes the request's reply target and route.
    reply_on_route(event, out);
}

}  // namespace corvex
