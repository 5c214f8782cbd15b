#pragma once
#include "webshell/core/app.hpp"

namespace app_lib::desktop {

// The generated application context: identity and package record, the
// embedded front end under the program's origin with its security policy, the
// command grant, and the favicon as the default window icon.
webshell::Context build_shell_context();

}  // namespace app_lib::desktop
