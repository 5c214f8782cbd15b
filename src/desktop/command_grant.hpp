#pragma once
#include <span>
#include <string_view>

#include "webshell/core/command_gate.hpp"

namespace app_lib::desktop {

// The built-in commands the page of window "main" may call: the shell's
// default set, and dragging and maximizing the window.
inline constexpr std::string_view kMainWindowPermissions[] = {
    "core:default",
    "core:window:allow-start-dragging",
    "core:window:allow-toggle-maximize",
};

inline constexpr std::string_view kMainWindowLabel = "main";

webshell::CommandGrant main_window_grant();

}  // namespace app_lib::desktop
