/*
 * Pins every RuntimeConfig default field by field, checks that the security-tag requirement
 * depends on bit 0x10 alone, and checks that policy lookup returns the first entry matching both
 * family and message type.
 */
#include "link/config/runtime_config.hpp"

#include <gtest/gtest.h>

namespace corvex {
namespace {

TEST(RuntimeConfig, DefaultsAreTheDocumentedOnes) {
    const RuntimeConfig c;
    EXPECT_EQ(c.udp_bind_port, 9696);
    EXPECT_EQ(c.udp_target_port, 9898);
    EXPECT_EQ(c.tcp_listen_port, 9696);
    EXPECT_EQ(c.tcp_connect_timeout_ms, 5000u);
    EXPECT_EQ(c.tcp_poll_interval_ms, 5u);
    EXPECT_EQ(c.max_buffer_bytes, 1048576u);
    EXPECT_EQ(c.multicast_group, "224.1.1.1");
    EXPECT_EQ(c.identity.agent_type, 1);
    EXPECT_EQ(c.identity.agent_id, 0u);
    EXPECT_EQ(c.identity.role, 1);
    EXPECT_TRUE(c.identity.group_ids.empty());
    EXPECT_EQ(c.capability_flags, 0u);
    EXPECT_EQ(c.shared_secret, "corvex-link-shared-key");
    // The byte length is checked as well as the text, so both the content and the size of the
    // default key are fixed.
    EXPECT_EQ(c.shared_secret.size(), 22u);
    EXPECT_EQ(c.command_result_mode, 1);
    EXPECT_EQ(c.reserved_mode, 2);
    EXPECT_EQ(c.qos_transport, (std::array<uint8_t, 4>{1, 1, 2, 2}));
    EXPECT_TRUE(c.tcp_fallback);
    EXPECT_TRUE(c.qos_channel_policies.empty());
    EXPECT_EQ(c.trajectory_timeout_ms, 1000u);
    EXPECT_EQ(c.key_epoch, 1u);
    EXPECT_EQ(c.packet_trace.mode, 0);
    EXPECT_EQ(c.packet_trace.max_records, 500u);
    EXPECT_EQ(c.packet_trace.max_total_bytes, 8388608u);
    EXPECT_EQ(c.packet_trace.max_raw_bytes, 4096u);
    EXPECT_EQ(c.packet_trace.max_payload_bytes, 4096u);
}

TEST(RuntimeConfig, SecurityTagsFollowOnlyBit0x10) {
    const struct {
        uint32_t flags;
        bool required;
    } cases[] = {{0, false}, {0x10, true}, {0xEF, false}, {0xFFFFFFFF, true}, {0x11, true}};
    for (const auto& c : cases) {
        RuntimeConfig config;
        config.capability_flags = c.flags;
        EXPECT_EQ(runtime_security_tags_required(config), c.required) << std::hex << c.flags;
    }
}

TEST(RuntimeConfig, FirstMatchingPolicyWins) {
    RuntimeConfig config;
    // The first and third entries share family 5 and type 1, which is what
    // MessageFamily::StateSnapshot matches below; the lookup must return the address of the first
    // one.
    config.qos_channel_policies = {
        {5, 1, 3, 2},
        {5, 2, 1, 1},
        {5, 1, 4, 1},
    };
    const auto* hit = find_runtime_qos_channel_policy(config, MessageFamily::StateSnapshot, 1);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit, &config.qos_channel_policies[0]);
    EXPECT_EQ(find_runtime_qos_channel_policy(config, MessageFamily::StateSnapshot, 2), &config.qos_channel_policies[1]);
    EXPECT_EQ(find_runtime_qos_channel_policy(config, MessageFamily::StateSnapshot, 3), nullptr);
    // A matching type under another family gives null, showing the family is part of the key.
    EXPECT_EQ(find_runtime_qos_channel_policy(config, MessageFamily::StateEvent, 1), nullptr);
}

}  // namespace
}  // namespace corvex
