/*
 * Chooses a route for each outbound envelope and sends it. send_envelope_to_peer takes the class
 * and transport from a matching channel policy, or else from the class table. It tags a copy of
 * the envelope and tries UDP over the session's announced route when the transport isn't TCP. It
 * then tries the TCP client pool and after it the TCP server, tracing each attempt and its result
 * on the event bus. The order built by write_order lets the TCP writers put Land, Return and
 * control renewals first, while reply_on_route sends an answer back over the transport its request
 * came by, with no fallback.
 */
#include "link/runtime/runtime.hpp"
#include "link/runtime/runtime_impl.hpp"
#include "link/runtime/runtime_trace.hpp"
#include "link/runtime/security_tags.hpp"
#include "link/transport/outbound_frame.hpp"

namespace corvex {

namespace {

// Only the value 1 means TCP; any other value, 2 included, selects UDP.
bool transport_is_tcp(uint8_t transport) { return transport == 1; }

// The payload is decoded only when family and type already name an authority request, by
// short-circuit; an undecodable payload is not a renewal.
bool is_renewal(const SecureEnvelope& envelope) {
    AuthorityRequest request;
    return envelope.family == MessageFamily::Authority && envelope.message_type == AuthorityRequest::message_type &&
           decode_payload(envelope.payload, &request) && request.action == AuthorityAction::Renew;
}

// Land and Return bring the vehicle down or home: on a congested link they
// go before the commands still waiting for the connection, and the earlier
// flight commands of their session that they overtake are not sent at all:
// a go-to arriving after a Land would undo it. Only flight commands are
// dropped. A control renewal goes before those waiting too: one that arrives
// late costs control.
WriteOrder write_order(const SecureEnvelope& envelope) {
    // A renewal is urgent but carries no flight-command record, so it overtakes nothing.
    if (is_renewal(envelope)) {
        return {WritePriority::Urgent, std::nullopt};
    }
    // Anything else outside the Command family keeps the default order.
    if (envelope.family != MessageFamily::Command) {
        return {};
    }
    WriteOrder order;
    // Every command carries its session and message id for the writer; overtaken OK marks a plain
    // command that drops nothing and keeps the default priority.
    order.command = FlightCommandWrite{envelope.session_id, envelope.message_id, ErrorCode::OK};
    if (envelope.message_type == LandCommand::message_type) {
        order.command->overtaken = ErrorCode::SUPERSEDED_BY_LAND;
    } else if (envelope.message_type == ReturnCommand::message_type) {
        order.command->overtaken = ErrorCode::SUPERSEDED_BY_RETURN;
    }
    if (order.command->overtaken != ErrorCode::OK) {
        order.priority = WritePriority::Urgent;
    }
    return order;
}

// A frame that no receiver would accept is the sender's fault, not the link's;
// an overtaken command was held back on purpose.
ErrorCode send_failure_code(int sent) {
    // An overtaken send returns the negated error code, so negating it again recovers that code.
    if (send_was_overtaken(sent)) {
        return static_cast<ErrorCode>(-sent);
    }
    return sent == SEND_ENCODE_ERROR ? ErrorCode::ENCODE_ERROR : ErrorCode::CONNECT_ERROR;
}

}  // namespace

ErrorCode Runtime::send_envelope_to_peer(const std::string& peer_id, const SecureEnvelope& envelope) {
    if (!running) {
        return ErrorCode::RUNTIME_STOPPED;
    }
    // Works on a copy, so the caller's envelope keeps its class and stays untagged.
    SecureEnvelope out = envelope;

    bool use_tcp = true;
    // A policy for this family and type overrides both the class and the transport.
    const RuntimeQosChannelPolicy* policy = find_runtime_qos_channel_policy(config, out.family, out.message_type);
    if (policy != nullptr) {
        out.qos = static_cast<QosClass>(policy->qos);
        use_tcp = transport_is_tcp(policy->transport);
    }
    // Tagging comes after any class override, so the tag covers the class that is actually sent.
    apply_runtime_security_tag(config, &out);
    if (policy == nullptr) {
        const auto qos = static_cast<uint8_t>(out.qos);
        // Only classes 2 to 4 consult the table, at index qos - 1: class 3 reads qos_transport[2].
        // Class 0, class 1 and unknown classes go by TCP, so index 0 is never read here.
        use_tcp = qos < 2 || qos > 4 || transport_is_tcp(config.qos_transport[qos - 1]);
    }

    if (!use_tcp) {
        SessionDescriptor session;
        // UDP is tried only for an active session with a non-empty announced address and a
        // non-zero port; otherwise nothing is traced for UDP.
        const bool routable = describe_session_internal(peer_id, out.session_id, &session) &&
                              session.state == SessionState::Active && !session.udp_peer.address.empty() &&
                              session.udp_peer.port != 0;
        if (routable) {
            trace_encoded_send(event_bus, config, TransportType::Udp, session.udp_peer, out);
            if (udp_transport.send_envelope_unicast(out, session.udp_peer.address, session.udp_peer.port) >= 0) {
                trace_send_result(event_bus, config, TransportType::Udp, session.udp_peer, out, ErrorCode::OK, {});
                return ErrorCode::OK;
            }
            trace_send_result(event_bus, config, TransportType::Udp, session.udp_peer, out, ErrorCode::CONNECT_ERROR,
                              "udp-send-failed");
        }
        // Without fallback, an unroutable session or a failed UDP send ends the call here.
        if (!config.tcp_fallback) {
            return ErrorCode::CONNECT_ERROR;
        }
    }

    // The TCP traces know only the peer id: address and port stay empty.
    const PeerInfo peer{peer_id, {}, 0};
    const WriteOrder order = write_order(out);
    trace_encoded_send(event_bus, config, TransportType::TcpClient, peer, out);
    // The client pool is tried first, with the write order, and the server only after it fails.
    const int sent_client = tcp_client_pool.send_envelope(peer_id, out, order);
    if (sent_client >= 0) {
        trace_send_result(event_bus, config, TransportType::TcpClient, peer, out, ErrorCode::OK, {});
        return ErrorCode::OK;
    }
    if (send_was_overtaken(sent_client)) {
        // Not a failure of the connection: no other route may carry it either.
        const ErrorCode code = send_failure_code(sent_client);
        trace_send_result(event_bus, config, TransportType::TcpClient, peer, out, code, "tcp-client-send-overtaken");
        return code;
    }
    trace_send_result(event_bus, config, TransportType::TcpClient, peer, out, ErrorCode::CONNECT_ERROR,
                      "tcp-client-send-failed");
    trace_encoded_send(event_bus, config, TransportType::TcpServer, peer, out);
    const int sent = tcp_server.send_envelope(peer_id, out, order);
    if (sent >= 0) {
        trace_send_result(event_bus, config, TransportType::TcpServer, peer, out, ErrorCode::OK, {});
        return ErrorCode::OK;
    }
    // When both TCP routes fail, the server's result decides between an encode and a connect
    // error.
    const ErrorCode code = send_failure_code(sent);
    trace_send_result(event_bus, config, TransportType::TcpServer, peer, out, code, "tcp-send-failed");
    return code;
}

ErrorCode Runtime::reply_on_route(const EnvelopeEvent& inbound, const SecureEnvelope& answer) {
    if (!running) {
        return ErrorCode::RUNTIME_STOPPED;
    }
    // Replies skip the channel policy: the answer keeps its own class, and its transport is the
    // request's.
    SecureEnvelope out = answer;
    apply_runtime_security_tag(config, &out);

    // Any inbound transport other than the two TCP kinds is answered by UDP to the sender's
    // address and port.
    TransportType transport = TransportType::Udp;
    const char* failure = "reply-udp-send-failed";
    if (inbound.transport == TransportType::TcpClient) {
        transport = TransportType::TcpClient;
        failure = "reply-tcp-client-send-failed";
    } else if (inbound.transport == TransportType::TcpServer) {
        transport = TransportType::TcpServer;
        failure = "reply-tcp-server-send-failed";
    }
    trace_encoded_send(event_bus, config, transport, inbound.peer, out);
    int sent = -1;
    if (transport == TransportType::TcpClient) {
        sent = tcp_client_pool.send_envelope(inbound.peer.peer_id, out);
    } else if (transport == TransportType::TcpServer) {
        sent = tcp_server.send_envelope(inbound.peer.peer_id, out);
    } else {
        sent = udp_transport.send_envelope_unicast(out, inbound.peer.address, inbound.peer.port);
    }
    // There is no fallback: a failed reply is traced against the inbound transport and returned.
    const ErrorCode code = sent >= 0 ? ErrorCode::OK : send_failure_code(sent);
    trace_send_result(event_bus, config, transport, inbound.peer, out, code, failure);
    return code;
}

}  // namespace corvex
