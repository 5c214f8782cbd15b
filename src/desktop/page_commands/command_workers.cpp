#include "src/desktop/page_commands/command_workers.hpp"

#include <cstddef>

namespace app_lib::desktop {
namespace {

// Enough for a few connects and authority waits at once; more queue up here
// while the window's other commands and the HTTP clients keep being served.
constexpr std::size_t kLinkBlockingThreads = 8;

}  // namespace

boost::asio::thread_pool& updater_worker() {
    static boost::asio::thread_pool worker(1);
    return worker;
}

tolvane_gateway::http::BlockingPool& link_blocking_pool() {
    static tolvane_gateway::http::BlockingPool pool(kLinkBlockingThreads);
    return pool;
}

}  // namespace app_lib::desktop
