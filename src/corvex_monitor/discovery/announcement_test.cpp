/*
 * Tests the announcement parser and the discovery-port lookup. Every parse uses a fixed source
 * address, source port and time, so the expected id and lastSeenMs are known in advance. The cases
 * cover a full CRLF announcement, defaults for omitted or unreadable optional keys, datagrams that
 * must be dropped, and duplicate keys where the last one wins. The port cases set the environment
 * variable for each value and unset it at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "src/corvex_monitor/discovery/announcement.hpp"

namespace app_lib::corvex_monitor::discovery {
namespace {

const std::string magic = "CORVEX_ENDPOINT_DISCOVERY_V1\n";
// These are the four keys without which the parser gives nothing.
const std::string required = "endpoint_id=a1b2c\nagent_id=7\ntcp_listen_port=9696\nudp_bind_port=9797\n";

std::optional<model::CorvexDiscoveryDevice> parse(const std::string& text) {
    return parse_discovery_payload(text, "192.0.2.4", 40000, 1234);
}

TEST(DiscoveryAnnouncement, ReadsAFullAnnouncement) {
    const auto d = parse(magic +
                         "endpoint_id=a1b2c\r\nagent_id=7\r\ntcp_listen_port=9696\r\nudp_bind_port=9797\r\n"
                         "display_name=ostrale_uav7_a1b2c\r\nagent_type=quad\r\nrole=leader\r\nnode_name=px4_node\r\n"
                         "protocol_version=1.1.0\r\ncapabilities= video, ,lidar ,,\r\nstarted_at_ms=1700000000000\r\n"
                         "sequence=42\r\ndiscovery_period_ms=500\r\nno equals sign here\r\n");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->id, "a1b2c|192.0.2.4|9696");
    EXPECT_EQ(d->endpointId, "a1b2c");
    EXPECT_EQ(d->displayName, "ostrale_uav7_a1b2c");
    EXPECT_EQ(d->agentType, "quad");
    EXPECT_EQ(d->agentId, 7u);
    EXPECT_EQ(d->role, "leader");
    EXPECT_EQ(d->sourceIp, "192.0.2.4");
    EXPECT_EQ(d->sourcePort, 40000);
    EXPECT_EQ(d->tcpListenPort, 9696);
    EXPECT_EQ(d->udpBindPort, 9797);
    EXPECT_EQ(d->nodeName, "px4_node");
    EXPECT_EQ(d->protocolVersion, "1.1.0");
    EXPECT_EQ(d->capabilities, (std::vector<std::string>{"video", "lidar"}));
    EXPECT_EQ(d->lastSeenMs, 1234u);
    EXPECT_EQ(d->startedAtMs, 1700000000000u);
    EXPECT_EQ(d->sequence, 42u);
    EXPECT_EQ(d->discoveryPeriodMs, 500u);
    EXPECT_FALSE(d->stale);
    EXPECT_FALSE(d->selected);
}

TEST(DiscoveryAnnouncement, FillsDefaultsForOptionalKeys) {
    struct Case {
        std::string extra;
        std::string displayName;
        std::uint32_t period;
    };
    const std::vector<Case> cases = {
        {"", "ostrale_uav7_a1b2c", 1000},
        {"display_name_prefix=\ndiscovery_period_ms=abc\n", "7_a1b2c", 1000},
        {"display_name_prefix=x_\ndiscovery_period_ms=0\nsequence=-1\n", "x_7_a1b2c", 0},
        {"display_name=\xc2\xa0named\xe3\x80\x80\n", "named", 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        const auto d = parse(magic + required + c.extra);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->displayName, c.displayName);
        EXPECT_EQ(d->discoveryPeriodMs, c.period);
        EXPECT_EQ(d->sequence, 0u);
        EXPECT_EQ(d->agentType, "uav");
        EXPECT_EQ(d->role, "vehicle");
        EXPECT_EQ(d->nodeName, "");
        EXPECT_EQ(d->protocolVersion, "0.1.0");
        EXPECT_TRUE(d->capabilities.empty());
    }
}

TEST(DiscoveryAnnouncement, DropsDatagramsItCannotRead) {
    // Each entry must be refused: no magic line, a magic line with a trailing space or in lower
    // case, a missing required key, a bad or out-of-range number, or any byte that is not valid
    // UTF-8.
    const std::vector<std::string> refused = {
        "",
        required,
        "CORVEX_ENDPOINT_DISCOVERY_V1 \n" + required,
        "corvex_endpoint_discovery_v1\n" + required,
        magic + "agent_id=7\ntcp_listen_port=9696\nudp_bind_port=9797\n",
        magic + "endpoint_id=a\nagent_id=12x\ntcp_listen_port=9696\nudp_bind_port=9797\n",
        magic + "endpoint_id=a\nagent_id=-1\ntcp_listen_port=9696\nudp_bind_port=9797\n",
        magic + "endpoint_id=a\nagent_id=\ntcp_listen_port=9696\nudp_bind_port=9797\n",
        magic + "endpoint_id=a\nagent_id=4294967296\ntcp_listen_port=9696\nudp_bind_port=9797\n",
        magic + "endpoint_id=a\nagent_id=7\ntcp_listen_port=65536\nudp_bind_port=9797\n",
        magic + "endpoint_id=a\nagent_id=7\ntcp_listen_port=9696\n",
        magic + required + "node_name=\xff\n",
    };
    for (const auto& text : refused) {
        EXPECT_FALSE(parse(text)) << text;
    }
    // The later agent_id and endpoint_id win. "+8" parses, and an endpoint id of only whitespace
    // trims to empty, which is still accepted.
    const auto later = parse(magic + required + "agent_id=+8\n endpoint_id \t= \n");
    ASSERT_TRUE(later);
    EXPECT_EQ(later->agentId, 8u);
    EXPECT_EQ(later->endpointId, "");
    EXPECT_EQ(later->id, "|192.0.2.4|9696");
}

TEST(DiscoveryPort, ComesFromTheEnvironmentWhenValid) {
    const std::vector<std::pair<const char*, std::uint16_t>> cases = {
        {nullptr, 9966}, {"0", 9966}, {"70000", 9966}, {" 9000", 9966}, {"9000x", 9966},
        {"+9000", 9000}, {"9000", 9000}, {"65535", 65535},
    };
    for (const auto& [value, port] : cases) {
        // A null value means the variable is unset, not set to an empty string.
        if (value == nullptr) {
            ::unsetenv("TOLVANE_GCS_CORVEX_DISCOVERY_PORT");
        } else {
            ::setenv("TOLVANE_GCS_CORVEX_DISCOVERY_PORT", value, 1);
        }
        EXPECT_EQ(corvex_discovery_port(), port) << (value ? value : "unset");
    }
    ::unsetenv("TOLVANE_GCS_CORVEX_DISCOVERY_PORT");
}

}  // namespace
}  // namespace app_lib::corvex_monitor::discovery
