#pragma once
// Where page commands run besides the shell's command thread and run time.
#include <boost/asio/thread_pool.hpp>

namespace app_lib::desktop {

// One thread for the updater's commands: they wait on the update server for
// as long as it takes, so they queue here, in the order sent, and never in
// front of a link-monitor command.
boost::asio::thread_pool& updater_worker();

// One thread for opening the log directory: the system's file opener may
// stay until the operator closes the file manager, and the link commands on
// the command thread must not wait for that.
boost::asio::thread_pool& log_opener_worker();

}  // namespace app_lib::desktop
