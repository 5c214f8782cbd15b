#pragma once
// The rows of the page-command table, one group per file.
#include <vector>

#include "src/desktop/page_commands/page_command_table.hpp"

namespace app_lib::desktop {

// Host information, log directory and the settings file.
std::vector<PageCommand> shell_page_commands();

// The gateway's status and restart.
std::vector<PageCommand> gateway_page_commands();

// The updater: check, download, verify, plans and log export.
std::vector<PageCommand> updater_page_commands();

// The link monitor: the same operations as the HTTP routes.
std::vector<PageCommand> corvex_monitor_page_commands();

}  // namespace app_lib::desktop
