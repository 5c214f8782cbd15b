#include "src/desktop/page_commands/command_workers.hpp"

namespace app_lib::desktop {

// Both live as long as the process: the run time's threads may still hand
// them work while the process ends, so they are never destroyed.
boost::asio::thread_pool& updater_worker() {
    static auto* worker = new boost::asio::thread_pool(1);
    return *worker;
}

boost::asio::thread_pool& log_opener_worker() {
    static auto* worker = new boost::asio::thread_pool(1);
    return *worker;
}

}  // namespace app_lib::desktop
