/*
 * Builds the default monitor configuration (ports, agent id and node name) and takes the link
 * secret from the environment.
 */
#include "src/corvex_monitor/defaults.hpp"

#include <cstdlib>

namespace app_lib::corvex_monitor {

std::string configured_shared_secret() {
    const char* value = std::getenv("TOLVANE_CORVEX_SHARED_SECRET");
    // An unset or empty variable falls back to the built-in default secret.
    if (value == nullptr || *value == '\0') {
        return default_shared_secret;
    }
    return value;
}

model::CorvexMonitorConfig build_corvex_monitor_defaults() {
    model::CorvexMonitorConfig config;
    config.udpBindPort = 9797;
    config.udpTargetPort = 9898;
    config.tcpListenPort = 9797;
    config.agentId = 1;
    config.nodeName = "corvex_advanced_monitor";
    config.sharedSecret = configured_shared_secret();
    return config;
}

}  // namespace app_lib::corvex_monitor
