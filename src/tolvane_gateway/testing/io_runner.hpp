/*
 * Runs an io_context on a fixed number of threads and lets test code block until a coroutine
 * spawned on it has finished. A work guard keeps every thread inside run() while no work is
 * queued, so the pool stays up for the object's whole life.
 */
#pragma once
// Test-only: an io_context on a few threads, and a way to wait for a coroutine.
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace app_lib::tolvane_gateway::testing {

class IoRunner {
public:
    // Each thread enters io_.run(); the work guard built first keeps those calls from returning
    // when the queue is empty.
    explicit IoRunner(unsigned threads = 3) : work_(boost::asio::make_work_guard(io_)) {
        for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    // The guard is reset and the context stopped before joining, so threads return from run() even
    // with handlers still pending.
    ~IoRunner() {
        work_.reset();
        io_.stop();
        for (auto& t : threads_) t.join();
    }
    boost::asio::io_context& io() { return io_; }
    boost::asio::any_io_executor executor() { return io_.get_executor(); }

    template <typename T>
    T run(boost::asio::awaitable<T> task) {
        // use_future needs a default-constructible result.
        auto wrapped = [](boost::asio::awaitable<T> t) -> boost::asio::awaitable<std::optional<T>> {
            co_return co_await std::move(t);
        };
        // get() blocks the caller until the coroutine ends and rethrows any exception it threw;
        // the optional is then unwrapped.
        return *boost::asio::co_spawn(io_, wrapped(std::move(task)), boost::asio::use_future).get();
    }
    void run(boost::asio::awaitable<void> task) {
        boost::asio::co_spawn(io_, std::move(task), boost::asio::use_future).get();
    }

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

}  // namespace app_lib::tolvane_gateway::testing
