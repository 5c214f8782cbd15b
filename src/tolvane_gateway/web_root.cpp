/*
 * Returns the first candidate path that passes the gateway's web root check, listing all inspected
 * ones in the error otherwise.
 */
#include "src/tolvane_gateway/web_root.hpp"

#include "src/tolvane_gateway/gateway_config.hpp"

namespace app_lib::tolvane_gateway {

tolvane::Result<std::filesystem::path, std::string> resolve_gateway_web_root(
    std::vector<std::filesystem::path> candidates) {
    std::string inspected;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        GatewayConfig config;
        config.webRoot = candidates[i];
        // An empty result from validate means the candidate passed, and the path comes back
        // exactly as given.
        if (!config.validate()) return candidates[i];
        if (i > 0) inspected += ", ";
        // display_path is used for the error text, so non-UTF-8 paths show with replacement
        // characters.
        inspected += display_path(candidates[i]);
    }
    return tolvane::err("no Tolvane Gateway web root with index.html found; inspected: " + inspected);
}

}  // namespace app_lib::tolvane_gateway
