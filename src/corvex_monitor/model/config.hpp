/*
 * Holds the settings of one monitor run. It also holds the Record that names each member by its
 * JSON key, which uses the same words as the members themselves.
 */
#pragma once
#include <cstdint>
#include <string>

#include "src/json/json_writer.hpp"
#include "src/json/record.hpp"

namespace app_lib::corvex_monitor::model {

// Configuration of one monitor run.
struct CorvexMonitorConfig {
    std::string remoteIp;
    std::uint16_t remoteTcpPort = 0;
    std::uint16_t udpBindPort = 0;
    std::uint16_t udpTargetPort = 0;
    std::uint16_t tcpListenPort = 0;
    std::uint32_t agentId = 0;
    std::string nodeName;
    // Empty means "use the configured secret"; never written out.
    std::string sharedSecret;

    // The defaulted comparison covers every member, sharedSecret included, so two configs
    // differing only in the secret compare unequal.
    bool operator==(const CorvexMonitorConfig&) const = default;
};

void write_json(tolvane::json::Writer& w, const CorvexMonitorConfig& config);

}  // namespace app_lib::corvex_monitor::model

template <>
struct tolvane::json::Record<app_lib::corvex_monitor::model::CorvexMonitorConfig> {
    using T = app_lib::corvex_monitor::model::CorvexMonitorConfig;
    static constexpr std::string_view name = "CorvexMonitorConfig";
    // The Record lists sharedSecret like any other field, though write_json blanks it on output.
    static constexpr auto fields = std::tuple{
        field("remoteIp", &T::remoteIp),           field("remoteTcpPort", &T::remoteTcpPort),
        field("udpBindPort", &T::udpBindPort),     field("udpTargetPort", &T::udpTargetPort),
        field("tcpListenPort", &T::tcpListenPort), field("agentId", &T::agentId),
        field("nodeName", &T::nodeName),           field("sharedSecret", &T::sharedSecret),
    };
};
