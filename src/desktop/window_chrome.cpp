/*
 * Describes the main window as a WindowSpec and asks the app to create a window from that spec.
 */
#include "src/desktop/window_chrome.hpp"

#include "src/app_context/identity.hpp"
#include "src/desktop/command_grant.hpp"

namespace app_lib::window_chrome {

webshell::WindowSpec main_window_spec() {
    webshell::WindowSpec spec;
    spec.label = desktop::kMainWindowLabel;
    spec.title = app_context::kProductName;
    spec.path = "index.html";
    spec.width = 1440;
    spec.height = 900;
    spec.min_width = 1280;
    spec.min_height = 800;
    spec.resizable = true;
    spec.decorated = true;
    spec.fullscreen = false;
    return spec;
}

tolvane::Status<std::string> build_main_window(webshell::App& app) {
    // Whatever status create_window reports is returned unchanged.
    return app.create_window(main_window_spec());
}

}  // namespace app_lib::window_chrome
