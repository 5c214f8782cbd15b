/*
 * Backs the two page commands: status converts the gateway's status to JSON, and configure awaits
 * start_http, answering its error text as it is or the JSON of the new status; to_json can itself
 * fail with a text, which then becomes the answer.
 */
#include "src/tolvane_gateway/page_commands/gateway_commands.hpp"

#include "src/tolvane_gateway/tolvane_gateway.hpp"

namespace app_lib::tolvane_gateway::page_commands {

boost::asio::awaitable<tolvane::Result<nlohmann::ordered_json, std::string>> tolvane_gateway_status(
    std::shared_ptr<TolvaneGateway> gateway) {
    co_return to_json(gateway->status());
}

boost::asio::awaitable<tolvane::Result<nlohmann::ordered_json, std::string>> tolvane_gateway_configure(
    std::shared_ptr<TolvaneGateway> gateway, GatewayConfig config) {
    auto started = co_await gateway->start_http(std::move(config));
    if (!started) co_return tolvane::err(started.error());
    co_return to_json(*started);
}

}  // namespace app_lib::tolvane_gateway::page_commands
