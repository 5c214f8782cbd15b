/*
 * Builds inbound packet-trace records for the transports and publishes them on the bus, capping
 * raw and payload copies at the configured limits. Both publishers return before building anything
 * when there is no bus or the trace mode is not 1, so disabled tracing does no copying or
 * decoding.
 */
#include "link/transport/inbound_trace.hpp"

#include <algorithm>
#include <limits>

namespace corvex {

namespace {

bool tracing(const EventBus* bus, const RuntimeConfig& config) {
    return bus != nullptr && config.packet_trace.mode == 1;
}

PacketTraceRecord inbound_record(const RuntimeConfig& config, PacketTraceStage stage, TransportType transport,
                                 const PeerInfo& peer, const SecureEnvelope* envelope, const uint8_t* raw,
                                 size_t raw_len, ErrorCode code, const std::string& detail) {
    // The configured raw and payload limits are cast to size_t for the record builder.
    return make_packet_trace_record(PacketTraceDirection::Inbound, stage, transport, peer, envelope, raw, raw_len, code,
                                    detail, static_cast<size_t>(config.packet_trace.max_raw_bytes),
                                    static_cast<size_t>(config.packet_trace.max_payload_bytes));
}

}  // namespace

void publish_inbound_trace(EventBus* bus, const RuntimeConfig& config, PacketTraceStage stage,
                           TransportType transport, const PeerInfo& peer, const SecureEnvelope* envelope,
                           const uint8_t* raw, size_t raw_len, ErrorCode code, const std::string& detail) {
    if (!tracing(bus, config)) {
        return;
    }
    bus->publish_packet_trace(inbound_record(config, stage, transport, peer, envelope, raw, raw_len, code, detail));
}

bool parse_event_has_envelope(const EnvelopeStreamParseEvent& event) {
    // An envelope outcome with a failing code counts as a failure, not as a decoded envelope.
    return event.kind == EnvelopeStreamParseEvent::kEnvelope && event.result.code == ErrorCode::OK;
}

void publish_parse_event_trace(EventBus* bus, const RuntimeConfig& config, TransportType decoded_transport,
                               TransportType failed_transport, const PeerInfo& peer,
                               const EnvelopeStreamParseEvent& event, const std::string& fallback_label) {
    if (!tracing(bus, config)) {
        return;
    }
    // The event's raw copy is already clipped; the record takes the frame's
    // real length and clipping from the event, never reading past the copy.
    PacketTraceRecord record;
    // On success the builder derives frame_len from the decoded envelope.
    if (parse_event_has_envelope(event)) {
        record = inbound_record(config, PacketTraceStage::Decoded, decoded_transport, peer, &event.result.envelope,
                                event.raw.data(), event.raw.size(), ErrorCode::OK, std::string());
    } else {
        record = inbound_record(config, PacketTraceStage::DecodeFailed, failed_transport, peer, nullptr,
                                event.raw.data(), event.raw.size(), event.result.code,
                                event.label.empty() ? fallback_label : event.label);
        // The raw copy is already clipped, so the builder's frame_len would be the clipped length.
        // The event's real length replaces it, capped at the uint32_t maximum, so 5,000,000,000
        // becomes 4294967295.
        record.frame_len = static_cast<uint32_t>(
            std::min<uint64_t>(event.frame_len, std::numeric_limits<uint32_t>::max()));
    }
    // The builder sees only the clipped copy and could not detect the earlier cut, so the event's
    // flag overrides it.
    record.raw_truncated = event.raw_truncated;
    bus->publish_packet_trace(record);
}

}  // namespace corvex
