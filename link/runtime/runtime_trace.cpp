/*
 * Publishes packet-trace records on the event bus for the runtime's send and receive stages, and
 * only while the configuration's trace mode is 1. Outbound records carry a frame encoded again
 * from the envelope. Inbound records carry the event's envelope without raw bytes. Both directions
 * pass the configured raw-byte and payload-byte caps to make_packet_trace_record.
 * trace_encoded_send and trace_send_result only choose the stage and then call trace_tx.
 */
#include "link/runtime/runtime_trace.hpp"

#include "link/protocol/protocol_codec.hpp"

namespace corvex {

namespace {

// Only mode 1 turns tracing on; every other mode value leaves it off.
bool tracing(const RuntimeConfig& config) { return config.packet_trace.mode == 1; }

}  // namespace

void trace_tx(EventBus& bus, const RuntimeConfig& config, PacketTraceStage stage, TransportType transport,
              const PeerInfo& peer, const SecureEnvelope& envelope, ErrorCode code, const std::string& detail) {
    // The check comes before the extra encode, so a disabled trace costs no encoding.
    if (!tracing(config)) {
        return;
    }
    const std::vector<uint8_t> frame = ProtocolCodec{}.encode(envelope, true);
    bus.publish_packet_trace(make_packet_trace_record(
        PacketTraceDirection::Outbound, stage, transport, peer, &envelope, frame.data(), frame.size(), code, detail,
        config.packet_trace.max_raw_bytes, config.packet_trace.max_payload_bytes));
}

void trace_encoded_send(EventBus& bus, const RuntimeConfig& config, TransportType transport, const PeerInfo& peer,
                        const SecureEnvelope& envelope) {
    trace_tx(bus, config, PacketTraceStage::Encoded, transport, peer, envelope, ErrorCode::OK, {});
}

void trace_send_result(EventBus& bus, const RuntimeConfig& config, TransportType transport, const PeerInfo& peer,
                       const SecureEnvelope& envelope, ErrorCode code, const std::string& detail) {
    // OK records stage Sent and drops any detail passed in; every other code records SendFailed
    // with that code and detail.
    if (code == ErrorCode::OK) {
        trace_tx(bus, config, PacketTraceStage::Sent, transport, peer, envelope, ErrorCode::OK, {});
    } else {
        trace_tx(bus, config, PacketTraceStage::SendFailed, transport, peer, envelope, code, detail);
    }
}

void trace_rx(EventBus& bus, const RuntimeConfig& config, PacketTraceStage stage, const EnvelopeEvent& event,
              ErrorCode code, const std::string& detail) {
    if (!tracing(config)) {
        return;
    }
    // The nullptr and zero length mean inbound records carry no raw frame bytes.
    bus.publish_packet_trace(make_packet_trace_record(PacketTraceDirection::Inbound, stage, event.transport,
                                                      event.peer, &event.envelope, nullptr, 0, code, detail,
                                                      config.packet_trace.max_raw_bytes,
                                                      config.packet_trace.max_payload_bytes));
}

}  // namespace corvex
