#pragma once
#include "webshell/core/app.hpp"

namespace app_lib::desktop {

// The generated application context: identity, the embedded front end under
// the program's origin with its security policy, and the command grant.
webshell::Context build_shell_context();

}  // namespace app_lib::desktop
