#pragma once
// The child processes that the toolkit started for the web views.
#include <chrono>

namespace webshell {

// Ends every child process of this process: asks each to terminate, and
// kills those still running after `grace`. Returns once all have ended (or,
// for one the kernel cannot end at once, after as long again).
void end_child_processes(std::chrono::milliseconds grace);

}  // namespace webshell
