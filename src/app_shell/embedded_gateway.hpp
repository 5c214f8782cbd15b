#pragma once
// Starting the desktop program's own gateway listener.
#include <boost/asio/any_io_executor.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "binding/result.hpp"
#include "src/app_shell/app_shell_settings.hpp"

namespace app_lib {

namespace tolvane_gateway {
class TolvaneGateway;
}

// Where the desktop program looks for the gateway's web root, in order: the
// value of TOLVANE_GATEWAY_WEB_ROOT when set (even empty); `resource_dir`
// joined with "gateway-web" when there is one; the front end's build output
// in the source tree the program was built from; "dist" in the working
// directory when it can be read.
std::vector<std::filesystem::path> embedded_web_root_candidates(
    const std::optional<std::filesystem::path>& resource_dir);

// Starts the listener with the settings' port and LAN flag on the first web
// root among the candidates, running the start on `runtime` and blocking
// until the listener is bound or the start has failed. `settings` is the
// result of app_shell::load_settings_for_app: its error is returned unchanged
// before anything else is done. Must not be called on a thread of `runtime`.
tolvane::Status<std::string> start_embedded_gateway(
    const std::shared_ptr<tolvane_gateway::TolvaneGateway>& gateway, boost::asio::any_io_executor runtime,
    const tolvane::Result<app_shell::AppShellSettings, std::string>& settings,
    const std::optional<std::filesystem::path>& resource_dir);

}  // namespace app_lib
