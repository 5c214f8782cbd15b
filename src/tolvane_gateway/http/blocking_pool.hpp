#pragma once
#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace app_lib::tolvane_gateway::http {

// Enough for a few connects and authority waits at once; more queue up in the
// pool while every other request or command keeps being served.
inline constexpr std::size_t kBlockingThreads = 8;

// Threads for calls that block (link connects, authority waits, runtime start
// and stop), so that they never hold the threads serving other requests.
class BlockingPool {
public:
    explicit BlockingPool(std::size_t threads) : pool_(threads) {}
    ~BlockingPool() { pool_.join(); }
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Runs f() on the pool; the awaiting coroutine resumes on its own executor.
    // An exception of f reaches the awaiting coroutine.
    template <typename F>
    boost::asio::awaitable<std::invoke_result_t<F&>> run(F f) {
        using R = std::invoke_result_t<F&>;
        // Named, not a temporary inside the co_await: g++ 12 mishandles those.
        auto task = [f = std::move(f)]() mutable -> boost::asio::awaitable<std::optional<R>> { co_return f(); };
        auto out = co_await boost::asio::co_spawn(pool_.get_executor(), std::move(task), boost::asio::use_awaitable);
        co_return std::move(*out);
    }

private:
    boost::asio::thread_pool pool_;
};

}  // namespace app_lib::tolvane_gateway::http
