#pragma once
#include <string>

#include "link/protocol/envelope.hpp"
#include "link/config/runtime_config.hpp"
#include "link/transport/event_bus.hpp"

namespace corvex {

// Packet-trace records of the runtime's own stages. Each does nothing unless
// the configuration's trace mode is 1.

// Outbound: the envelope is encoded once more only for the record.
void trace_tx(EventBus& bus, const RuntimeConfig& config, PacketTraceStage stage, TransportType transport,
              const PeerInfo& peer, const SecureEnvelope& envelope, ErrorCode code, const std::string& detail);
void trace_encoded_send(EventBus& bus, const RuntimeConfig& config, TransportType transport, const PeerInfo& peer,
                        const SecureEnvelope& envelope);
// Stage "sent" for code 0, else "send failed" with the code and detail.
void trace_send_result(EventBus& bus, const RuntimeConfig& config, TransportType transport, const PeerInfo& peer,
                       const SecureEnvelope& envelope, ErrorCode code, const std::string& detail);

// Inbound, as the gate saw the event; no raw bytes.
void trace_rx(EventBus& bus, const RuntimeConfig& config, PacketTraceStage stage, const EnvelopeEvent& event,
              ErrorCode code, const std::string& detail);

}  // namespace corvex
