#include "src/desktop/command_grant.hpp"

namespace app_lib::desktop {

webshell::CommandGrant main_window_grant() {
    // Fixed data against the shell's own catalogue: it always resolves.
    return webshell::resolve_grant(webshell::PermissionCatalogue::builtin(), kMainWindowLabel,
                                   kMainWindowPermissions)
        .value();
}

}  // namespace app_lib::desktop
