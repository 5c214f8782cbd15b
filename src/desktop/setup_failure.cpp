#include "src/desktop/setup_failure.hpp"

#include <fmt/format.h>

#include "src/app_shell/app_dirs.hpp"
#include "src/tolvane_gateway/tolvane_gateway.hpp"

namespace app_lib::desktop {

std::string setup_failure_text(std::string error,
                               const tolvane::Result<app_shell::AppShellSettings, std::string>& settings) {
    if (!settings || !error.starts_with(tolvane_gateway::kBindFailedText)) return error;
    const auto dir = app_shell::app_config_dir();
    const std::string file =
        dir ? (*dir / app_shell::kSettingsFileName).string() : std::string(app_shell::kSettingsFileName);
    const unsigned port = settings->gatewayPort;
    return fmt::format(
        "{}\nPort {} is not available to the desktop program's gateway. To choose another port, set "
        "\"gatewayPort\" (1 to 65535) in {}, for example {{\"gatewayPort\": {}}}, and start again.",
        error, port, file, port == 65535 ? port - 1 : port + 1);
}

}  // namespace app_lib::desktop
