#include "src/desktop/page_commands/command_workers.hpp"

#include <cstddef>

namespace app_lib::desktop {
namespace {

// Enough for a few connects and authority waits at once; more queue up here
// while the window's other commands and the HTTP clients keep being served.
constexpr std::size_t kLinkBlockingThreads = 8;

}  // namespace

// Both live as long as the process: the run time's threads may still hand
// them work while the process ends, so they are never destroyed.
boost::asio::thread_pool& updater_worker() {
    static auto* worker = new boost::asio::thread_pool(1);
    return *worker;
}

tolvane_gateway::http::BlockingPool& link_blocking_pool() {
    static auto* pool = new tolvane_gateway::http::BlockingPool(kLinkBlockingThreads);
    return *pool;
}

}  // namespace app_lib::desktop
