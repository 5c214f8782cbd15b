#include "src/tolvane_gateway/web_root.hpp"

#include "src/tolvane_gateway/gateway_config.hpp"

namespace app_lib::tolvane_gateway {

tolvane::Result<std::filesystem::path, std::string> resolve_gateway_web_root(
    std::vector<std::filesystem::path> candidates) {
    std::string inspected;
    for (const auto& candidate : candidates) {
        GatewayConfig config;
        config.webRoot = candidate;
        if (!config.validate()) return candidate;
        if (!inspected.empty()) inspected += ", ";
        inspected += display_path(candidate);
    }
    return tolvane::err("no Tolvane Gateway web root with index.html found; inspected: " + inspected);
}

}  // namespace app_lib::tolvane_gateway
