#pragma once
#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

namespace app_lib::tolvane_gateway::http {

// Event loops run by one thread each. A connection kept on one loop has its
// reads, its handler and its writes run on that thread: nothing is handed to
// (and no thread woken for) another thread between the steps of a request.
class EventLoops {
public:
    // Throws when a thread or a loop's descriptors cannot be had.
    explicit EventLoops(std::size_t count);
    ~EventLoops();  // stops the loops and joins their threads
    EventLoops(const EventLoops&) = delete;
    EventLoops& operator=(const EventLoops&) = delete;

    boost::asio::any_io_executor executor(std::size_t index) const;
    // The loops in turn; thread-safe.
    boost::asio::any_io_executor next();

    struct Loop;

private:
    void stop();

    std::vector<std::unique_ptr<Loop>> loops_;
    std::vector<std::thread> threads_;
    std::atomic<std::size_t> next_{0};
};

}  // namespace app_lib::tolvane_gateway::http
