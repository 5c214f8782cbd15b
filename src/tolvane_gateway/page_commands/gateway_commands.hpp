#pragma once
// The gateway's two page commands. Each answers the gateway status in its
// JSON form, or an error text.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "binding/result.hpp"
#include "src/tolvane_gateway/gateway_config.hpp"

namespace app_lib::tolvane_gateway {
class TolvaneGateway;
}

namespace app_lib::tolvane_gateway::page_commands {

// tolvane_gateway_status.
boost::asio::awaitable<tolvane::Result<nlohmann::ordered_json, std::string>> tolvane_gateway_status(
    std::shared_ptr<TolvaneGateway> gateway);

// tolvane_gateway_configure: restarts the listener with `config` (not saved
// anywhere) and answers the new status, or the start's error text.
boost::asio::awaitable<tolvane::Result<nlohmann::ordered_json, std::string>> tolvane_gateway_configure(
    std::shared_ptr<TolvaneGateway> gateway, GatewayConfig config);

}  // namespace app_lib::tolvane_gateway::page_commands
