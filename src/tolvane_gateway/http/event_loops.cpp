#include "src/tolvane_gateway/http/event_loops.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace app_lib::tolvane_gateway::http {

namespace asio = boost::asio;

struct EventLoops::Loop {
    asio::io_context io{1};  // run by one thread
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    // Sets up the loop's descriptor polling now: left to the first connection
    // it would fail, and end the loop, just when the process runs out of descriptors.
    asio::ip::tcp::socket poller_ready{io};
};

EventLoops::EventLoops(std::size_t count) {
    try {
        for (std::size_t i = 0; i < count; ++i) loops_.push_back(std::make_unique<Loop>());
        for (auto& loop : loops_) threads_.emplace_back([&io = loop->io] { io.run(); });
    } catch (...) {
        stop();
        throw;
    }
}

EventLoops::~EventLoops() { stop(); }

void EventLoops::stop() {
    for (auto& loop : loops_) {
        loop->work.reset();
        loop->io.stop();
    }
    for (auto& t : threads_) t.join();
    threads_.clear();
}

asio::any_io_executor EventLoops::executor(std::size_t index) const { return loops_.at(index)->io.get_executor(); }

asio::any_io_executor EventLoops::next() { return executor(next_++ % loops_.size()); }

}  // namespace app_lib::tolvane_gateway::http
