// Reads arbitrary bytes as discovery text; whatever reads must write back to
// a text that reads as the same record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "link/protocol/endpoint_discovery.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> payload(data, data + size);
    corvex::EndpointAdvertisement first;
    std::string error;
    if (!corvex::decode_endpoint_advertisement(payload, &first, &error)) {
        if (error.empty()) __builtin_trap();
        return 0;
    }
    const auto text = corvex::encode_endpoint_advertisement(first);
    if (text.empty()) {
        // Read values hold no line feed and capabilities no ","; only an
        // inner carriage return, which the writer refuses, can stop it.
        std::string all = first.endpoint_id + first.display_name_prefix + first.agent_type + first.role +
                          first.node_name + first.protocol_version;
        for (const auto& c : first.capabilities) all += c;
        if (all.find('\r') == std::string::npos) __builtin_trap();
        return 0;
    }
    corvex::EndpointAdvertisement second;
    if (!corvex::decode_endpoint_advertisement(text, &second, &error)) __builtin_trap();
    if (second.endpoint_id != first.endpoint_id || second.display_name != first.display_name ||
        second.agent_id != first.agent_id || second.node_name != first.node_name ||
        second.capabilities != first.capabilities || second.sequence != first.sequence ||
        second.started_at_ms != first.started_at_ms || second.discovery_period_ms != first.discovery_period_ms ||
        second.tcp_listen_port != first.tcp_listen_port || second.udp_bind_port != first.udp_bind_port) {
        __builtin_trap();
    }
    return 0;
}
