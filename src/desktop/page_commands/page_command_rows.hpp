#pragma once
// The rows of the page-command table, one group per file.
#include <vector>

#include "src/desktop/page_commands/page_command_table.hpp"

namespace app_lib::desktop {

// The link monitor: the same operations as the HTTP routes.
std::vector<PageCommand> corvex_monitor_page_commands();

}  // namespace app_lib::desktop
