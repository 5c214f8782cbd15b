/*
 * Builds one immutable, shared router from the gateway service's API routes and the web root it
 * serves files from.
 */
#include "src/tolvane_gateway/http/gateway_router.hpp"

#include "src/tolvane_gateway/http/api_routes.hpp"

namespace app_lib::tolvane_gateway::http {

std::shared_ptr<const Router> router(std::shared_ptr<TolvaneGateway> gateway, std::filesystem::path web_root) {
    return std::make_shared<const Router>(api_routes(std::move(gateway)), std::move(web_root));
}

}  // namespace app_lib::tolvane_gateway::http
