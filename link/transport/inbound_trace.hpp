#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "link/protocol/envelope_stream_parser.hpp"
#include "link/config/runtime_config.hpp"
#include "link/transport/event_bus.hpp"

namespace corvex {

// Inbound packet-trace records of the transports. Each does nothing without
// a bus or unless the configuration's trace mode is 1.

void publish_inbound_trace(EventBus* bus, const RuntimeConfig& config, PacketTraceStage stage,
                           TransportType transport, const PeerInfo& peer, const SecureEnvelope* envelope,
                           const uint8_t* raw, size_t raw_len, ErrorCode code, const std::string& detail);

// True for a parser outcome that carries a decoded envelope.
bool parse_event_has_envelope(const EnvelopeStreamParseEvent& event);

// Stage "decoded" (on `decoded_transport`) or "decode failed" (on
// `failed_transport`, detail: the parser's label or `fallback_label`) for
// one parser outcome.
void publish_parse_event_trace(EventBus* bus, const RuntimeConfig& config, TransportType decoded_transport,
                               TransportType failed_transport, const PeerInfo& peer,
                               const EnvelopeStreamParseEvent& event, const std::string& fallback_label);

}  // namespace corvex
