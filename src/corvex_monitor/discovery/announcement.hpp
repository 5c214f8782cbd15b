#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/corvex_monitor/model/records.hpp"

namespace app_lib::corvex_monitor::discovery {

inline constexpr std::uint16_t default_discovery_port = 9966;

// An unsigned number in plain decimal: an optional "+", then digits only,
// at most `max`.
std::optional<std::uint64_t> parse_plain_decimal(std::string_view text, std::uint64_t max);

// TOLVANE_GCS_CORVEX_DISCOVERY_PORT when it is a valid port other than 0, else 9966.
std::uint16_t corvex_discovery_port();

// Endpoint id, source address and TCP listen port joined by "|".
std::string make_discovery_key(std::string_view sourceIp, std::string_view endpointId, std::uint16_t tcpListenPort);

// The monitor's lenient reader of one announcement (UTF-8 text). Nothing when
// the magic line or a required key is missing or unreadable.
std::optional<model::CorvexDiscoveryDevice> parse_discovery_payload(std::string_view text, std::string_view sourceIp,
                                                                     std::uint16_t sourcePort, std::uint64_t nowMs);

}  // namespace app_lib::corvex_monitor::discovery
