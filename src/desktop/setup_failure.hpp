#pragma once
// The text with which the desktop program's start-up fails in its setup.
#include <string>

#include "binding/result.hpp"
#include "src/app_shell/app_shell_settings.hpp"

namespace app_lib::desktop {

// `error` unchanged, and when the gateway's port could not be bound, a line
// telling how to choose another one in the settings file.
std::string setup_failure_text(std::string error,
                               const tolvane::Result<app_shell::AppShellSettings, std::string>& settings);

}  // namespace app_lib::desktop
