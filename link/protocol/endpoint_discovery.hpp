#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace corvex {

inline constexpr char ENDPOINT_DISCOVERY_MAGIC[] = "CORVEX_ENDPOINT_DISCOVERY_V1";
inline constexpr char DEFAULT_DISPLAY_NAME_PREFIX[] = "ostrale_uav";

// One endpoint's self-announcement on the local network.
struct EndpointAdvertisement {
    std::string endpoint_id;   // 5 characters of 0-9 and a-z
    std::string display_name;  // always derived, see make_endpoint_display_name
    std::string display_name_prefix = DEFAULT_DISPLAY_NAME_PREFIX;
    std::string agent_type = "uav";
    uint32_t agent_id = 0;
    std::string role = "vehicle";
    std::string node_name;
    uint16_t tcp_listen_port = 0;
    uint16_t udp_bind_port = 0;
    std::string protocol_version = "0.1.0";
    std::vector<std::string> capabilities;
    uint64_t started_at_ms = 0;
    uint64_t sequence = 0;
    uint32_t discovery_period_ms = 1000;
};

// Prefix ("ostrale_uav" when empty), agent id, "_", endpoint id.
std::string make_endpoint_display_name(const std::string& prefix, uint32_t agent_id, const std::string& endpoint_id);

bool validate_endpoint_id(const std::string& endpoint_id);

// The discovery text, or an empty list when a value would change the text's
// meaning: a carriage return or line feed in any value, or "," inside one
// capability name.
std::vector<uint8_t> encode_endpoint_advertisement(const EndpointAdvertisement& advertisement);

// Strict readers. On success `*out` gets the whole record; on failure `*out`
// is untouched and `*error` (if not null) names the fault.
bool decode_endpoint_advertisement(const std::vector<uint8_t>& payload, EndpointAdvertisement* out,
                                   std::string* error);
bool decode_endpoint_advertisement_text(const std::string& text, EndpointAdvertisement* out, std::string* error);

}  // namespace corvex
