#pragma once

namespace app_lib {

// The desktop program: creates the gateway, builds the shell with its hooks
// and the application context, and runs the window's loop. Ends the process
// itself: 0 after the exit, 1 when setup failed, 101 when the shell or its
// context could not be built.
[[noreturn]] void run();

}  // namespace app_lib
