#pragma once
#include <memory>
#include <vector>

#include "src/tolvane_gateway/http/router.hpp"

namespace app_lib::tolvane_gateway {
class TolvaneGateway;
}

namespace app_lib::tolvane_gateway::http {

// The /api/v1 routes. Each handler holds the service; the routes that block
// on the link run in the service's operation lanes.
std::vector<Route> api_routes(std::shared_ptr<TolvaneGateway> gateway);

}  // namespace app_lib::tolvane_gateway::http
