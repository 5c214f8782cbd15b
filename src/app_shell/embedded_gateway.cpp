/*
 * Builds the ordered list of places to look for the gateway's web root, and starts the gateway's
 * HTTP listener from the shell's settings. The settings result is checked first. Next,
 * resolve_gateway_web_root picks a root from embedded_web_root_candidates, and the root, port and
 * LAN flag go into a GatewayConfig. The start itself runs as a coroutine on the given executor,
 * and the calling thread waits on a future for its outcome. Each failure comes back as the error
 * string of its own step.
 */
#include "src/app_shell/embedded_gateway.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <system_error>

#include "src/tolvane_gateway/tolvane_gateway.hpp"
#include "src/tolvane_gateway/web_root.hpp"

namespace app_lib {

namespace fs = std::filesystem;

std::vector<fs::path> embedded_web_root_candidates(const std::optional<fs::path>& resource_dir) {
    std::vector<fs::path> candidates;
    if (const char* value = std::getenv("TOLVANE_GATEWAY_WEB_ROOT")) candidates.emplace_back(value);
    if (resource_dir) candidates.push_back(*resource_dir / "gateway-web");
    candidates.emplace_back(TOLVANE_BUILD_TREE_WEB_ROOT);
    // The error_code form of current_path drops the "dist" candidate when the working directory
    // cannot be read, instead of throwing.
    std::error_code ec;
    const fs::path working = fs::current_path(ec);
    if (!ec) candidates.push_back(working / "dist");
    return candidates;
}

tolvane::Status<std::string> start_embedded_gateway(
    const std::shared_ptr<tolvane_gateway::TolvaneGateway>& gateway, boost::asio::any_io_executor runtime,
    const tolvane::Result<app_shell::AppShellSettings, std::string>& settings,
    const std::optional<fs::path>& resource_dir) {
    if (!settings) return tolvane::err(settings.error());
    auto web_root = tolvane_gateway::resolve_gateway_web_root(embedded_web_root_candidates(resource_dir));
    if (!web_root) return tolvane::err(web_root.error());

    tolvane_gateway::GatewayConfig config;
    config.webRoot = std::move(*web_root);
    config.port = settings->gatewayPort;
    config.allowLan = settings->gatewayAllowLan;
    // The lambda captures nothing and takes the gateway and config by value, so the coroutine
    // frame owns copies of both for as long as it runs.
    auto start = [](std::shared_ptr<tolvane_gateway::TolvaneGateway> g,
                    tolvane_gateway::GatewayConfig c) -> boost::asio::awaitable<std::optional<std::string>> {
        auto started = co_await g->start_http(std::move(c));
        if (!started) co_return started.error();
        co_return std::nullopt;
    };
    // use_future turns the coroutine's optional error into a future, and get() blocks until the
    // start finishes; on a single-threaded runtime that blocks here, the coroutine could never
    // run.
    const auto failure =
        boost::asio::co_spawn(runtime, start(gateway, std::move(config)), boost::asio::use_future).get();
    if (failure) return tolvane::err(*failure);
    return tolvane::Unit{};
}

}  // namespace app_lib
