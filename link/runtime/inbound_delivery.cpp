/*
 * Reports inbound failures on the event bus. An ErrorEvent copies the failing event's transport
 * and peer, so listeners can tell which link it came from. A payload that fails semantic decoding
 * is reported as DECODE_ERROR with fixed text.
 */
#include "link/runtime/inbound_delivery.hpp"

namespace corvex {

void runtime_publish_inbound_error(const EventBus& bus, const EnvelopeEvent& event, ErrorCode code,
                                   const std::string& text) {
    ErrorEvent error;
    error.code = code;
    error.transport = event.transport;
    error.peer = event.peer;
    error.message = text;
    bus.publish_error(error);
}

void runtime_publish_semantic_decode_error(const EventBus& bus, const EnvelopeEvent& event) {
    runtime_publish_inbound_error(bus, event, ErrorCode::DECODE_ERROR, "semantic-payload-decode-failed");
}

}  // namespace corvex
