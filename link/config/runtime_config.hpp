#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "link/config/packet_trace_config.hpp"
#include "link/protocol/envelope.hpp"

namespace corvex {

// Overrides QoS class and transport for one message family and type.
struct RuntimeQosChannelPolicy {
    uint8_t family = 0;
    uint16_t message_type = 0;
    uint8_t qos = 0;
    uint8_t transport = 0;  // 1 = TCP, anything else = UDP unicast
};

// The one configuration record of a link runtime. The runtime and each
// transport keep their own copy, taken at start; nothing changes it while
// they run.
struct RuntimeConfig {
    uint16_t udp_bind_port = 9696;
    // Carried through copies; the library gives it no use.
    uint16_t udp_target_port = 9898;
    uint16_t tcp_listen_port = 9696;
    uint32_t tcp_connect_timeout_ms = 5000;
    // Longest wait of a receive loop for readable data before it checks
    // whether it should stop; also the pause after repeated socket errors.
    uint32_t tcp_poll_interval_ms = 5;
    // Buffer limit of every stream parser; on UDP also the frame limit.
    uint64_t max_buffer_bytes = 1048576;
    std::string multicast_group = "224.1.1.1";
    EndpointIdentity identity{1, 0, 1, {}};
    // Own capability bits; bit 0x10 requires security tags both ways.
    uint32_t capability_flags = 0;
    // Key of the authentication tag and the session's authentication text.
    // Two runtimes that both keep this default can talk to each other;
    // deployments are expected to set their own.
    std::string shared_secret = "corvex-link-shared-key";
    // 2: the application answers inbound commands itself; anything else:
    // the runtime answers with the automatic result sequence.
    uint8_t command_result_mode = 1;
    // Carried through copies; the library gives it no use.
    uint8_t reserved_mode = 2;
    // Transport per QoS class 1..4: 1 = TCP, anything else = UDP unicast.
    // Class 1 always goes over TCP whatever its entry says.
    std::array<uint8_t, 4> qos_transport{1, 1, 2, 2};
    // A UDP send without route, or one that fails, is retried over TCP.
    bool tcp_fallback = true;
    std::vector<RuntimeQosChannelPolicy> qos_channel_policies;
    uint32_t trajectory_timeout_ms = 1000;
    uint32_t key_epoch = 1;
    PacketTraceStoreConfig packet_trace;
};

inline constexpr uint32_t CAPABILITY_SECURITY_TAGS = 0x10;

inline bool runtime_security_tags_required(const RuntimeConfig& config) {
    return (config.capability_flags & CAPABILITY_SECURITY_TAGS) != 0;
}

// First policy for this family and message type, or null. Later entries for
// the same pair are never used.
const RuntimeQosChannelPolicy* find_runtime_qos_channel_policy(const RuntimeConfig& config, MessageFamily family,
                                                              uint16_t message_type);

}  // namespace corvex
