#pragma once
#include "binding/result.hpp"
#include "webshell/core/app.hpp"

namespace app_lib::window_chrome {

// "main": the document index.html, titled with the product name, 1440 × 900
// inside, at least 1280 × 800, resizable and decorated, not full screen.
webshell::WindowSpec main_window_spec();

// Creates the main window; the shell owns it from here on.
tolvane::Status<std::string> build_main_window(webshell::App& app);

}  // namespace app_lib::window_chrome
