/*
 * Carries system-service feature requests and responses between peers. The runtime only relays
 * them: outbound requests and replies go through the shared request and reply paths under the
 * SystemService family. Inbound frames must be ReliableOrdered and addressed here. They are then
 * decoded as the record whose message type matches and handed to subscribers. Odd types are handed
 * over as request views that a handler can answer with reply_system_service_payload; even types go
 * out as plain typed messages.
 */
#include "link/runtime/runtime_impl.hpp"
#include "link/runtime/target_match.hpp"

namespace corvex {

namespace {

// Odd types are requests, each answered by the next even type.
using FeatureMessages =
    RecordList<FeatureListRequest, FeatureListResponse, FeatureGetRequest, FeatureGetResponse,
               FeatureStartRequest, FeatureStartResponse, FeatureStopRequest, FeatureStopResponse>;

}  // namespace

// Goes through the same request path as other families; only MessageFamily::SystemService sets it
// apart.
ErrorCode Runtime::publish_system_service_request_payload(const std::string& peer_id, uint64_t session_id,
                                                          const TargetSelector& target, uint16_t message_type,
                                                          const std::vector<uint8_t>& payload,
                                                          SystemServiceHandle* handle, uint32_t ttl_ms) {
    return Impl::publish_request(*this, peer_id, session_id, target, MessageFamily::SystemService,
                                 message_type, payload, handle, ttl_ms);
}

// Answers the given request event under the SystemService family.
ErrorCode Runtime::reply_system_service_payload(const EnvelopeEvent& request_event, uint16_t message_type,
                                                const std::vector<uint8_t>& payload, uint32_t ttl_ms) {
    return Impl::reply_payload(*this, request_event, MessageFamily::SystemService, message_type, payload,
                               ttl_ms);
}

// The runtime only carries requests and responses; applications answer.
// No session or authority is needed to ask.
void Runtime::handle_system_service_envelope(const EnvelopeEvent& event) {
    // The QoS check comes before the target check, so a wrongly classed frame is reported even
    // when it is not addressed here.
    if (event.envelope.qos != QosClass::ReliableOrdered) {
        runtime_publish_inbound_error(event_bus, event, ErrorCode::REJECTED,
                                      "system-service-qos-requires-reliable-ordered");
        return;
    }
    // Frames for another endpoint are dropped with no error and no answer.
    if (!runtime_target_matches(config.identity, event.envelope.target)) {
        return;
    }
    // Starts true, so a message type for which the lambda is never called reports no decode error.
    bool delivered = true;
    visit_record_type(FeatureMessages{}, event.envelope.message_type, [&]<typename Message>() {
        // The check is made at compile time for each record in FeatureMessages: requests become
        // InboundSystemServiceRequestView so handlers can reply, and responses become
        // TypedMessage.
        if constexpr (Message::message_type % 2 == 1) {
            delivered = impl->fanout<Message, InboundSystemServiceRequestView>(event);
        } else {
            delivered = impl->fanout<Message, TypedMessage>(event);
        }
    });
    // A failed fanout is reported as a semantic decode error on the event bus; nothing is sent
    // back to the peer.
    if (!delivered) {
        runtime_publish_semantic_decode_error(event_bus, event);
    }
}

}  // namespace corvex
