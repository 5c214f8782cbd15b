/*
 * Finds a QoS override by scanning the configured policies in order, returning a pointer into the
 * config's vector that stays valid only while that vector is unchanged.
 */
#include "link/config/runtime_config.hpp"

namespace corvex {

const RuntimeQosChannelPolicy* find_runtime_qos_channel_policy(const RuntimeConfig& config, MessageFamily family,
                                                              uint16_t message_type) {
    for (const auto& policy : config.qos_channel_policies) {
        if (policy.family == static_cast<uint8_t>(family) && policy.message_type == message_type) {
            return &policy;
        }
    }
    return nullptr;
}

}  // namespace corvex
