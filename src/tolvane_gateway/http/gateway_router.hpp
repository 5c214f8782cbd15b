#pragma once
#include <filesystem>
#include <memory>

#include "src/tolvane_gateway/http/router.hpp"

namespace app_lib::tolvane_gateway {
class TolvaneGateway;
}

namespace app_lib::tolvane_gateway::http {

// The gateway's router: its API routes, each handler holding the service, and the web root.
std::shared_ptr<const Router> router(std::shared_ptr<TolvaneGateway> gateway, std::filesystem::path web_root);

}  // namespace app_lib::tolvane_gateway::http
