#include "src/tolvane_gateway/http/gateway_router.hpp"

#include "src/tolvane_gateway/tolvane_gateway.hpp"

namespace app_lib::tolvane_gateway::http {
namespace {

Response json_or_500(const tolvane::Result<nlohmann::ordered_json, std::string>& record) {
    if (!record) return make_response(bhttp::status::internal_server_error, record.error(), kPlainText);
    return json_response(record.value());
}

}  // namespace

std::shared_ptr<const Router> router(std::shared_ptr<TolvaneGateway> gateway, std::filesystem::path web_root) {
    std::vector<Route> routes;
    routes.push_back({bhttp::verb::get, "/api/v1/gateway/status", false,
                      [gateway](Request) -> boost::asio::awaitable<Response> {
                          co_return json_or_500(to_json(gateway->status()));
                      }});
    return std::make_shared<const Router>(std::move(routes), std::move(web_root));
}

}  // namespace app_lib::tolvane_gateway::http
