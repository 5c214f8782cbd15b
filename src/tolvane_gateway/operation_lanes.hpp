#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "binding/result.hpp"
#include "src/tolvane_gateway/gateway_limits.hpp"

namespace app_lib::tolvane_gateway {

// Threads for the monitor operations that block on the link, in lanes: an
// operation runs at once on a thread of its own, or, when its lane is full,
// is answered with the lane's busy text. So a Land never waits behind
// connects, and no request waits in a queue unseen. Shared by the HTTP routes
// and the desktop's page commands: the window and the browsers meet one set
// of bounds. Besides the lanes, stops take turns on a thread kept for them.
class OperationLanes {
public:
    OperationLanes();
    ~OperationLanes();  // waits for the operations in flight
    OperationLanes(const OperationLanes&) = delete;
    OperationLanes& operator=(const OperationLanes&) = delete;

    // Runs f() in the lane; the awaiting coroutine resumes on its own
    // executor. f returns a tolvane::Result whose error is a text. An
    // exception of f reaches the awaiting coroutine.
    template <typename F>
    boost::asio::awaitable<std::invoke_result_t<F&>> run(Lane lane, F f) {
        using R = std::invoke_result_t<F&>;
        if (!enter(lane)) co_return R(tolvane::err(std::string(lane_limit(lane).busy_text)));
        // The place is given back before the answer goes out, so that the
        // caller's next request finds it free.
        auto task = [this, lane, f = std::move(f)]() mutable -> boost::asio::awaitable<std::optional<R>> {
            const Leaving leaving{*this, lane};
            co_return f();
        };
        // Named, not a temporary inside the co_await: g++ 12 mishandles those.
        auto out = co_await boost::asio::co_spawn(pool_.get_executor(), std::move(task), boost::asio::use_awaitable);
        co_return std::move(*out);
    }

    // Runs f() once those given here before it have ended, one at a time, on
    // a thread of its own: never refused and never behind the lanes, for the
    // operator's Stop. The caller bounds how many wait (each holds a request
    // of its own); all but the first find little left to release.
    template <typename F>
    boost::asio::awaitable<std::invoke_result_t<F&>> run_in_turn(F f) {
        using R = std::invoke_result_t<F&>;
        auto task = [f = std::move(f)]() mutable -> boost::asio::awaitable<std::optional<R>> { co_return f(); };
        auto out = co_await boost::asio::co_spawn(turns_, std::move(task), boost::asio::use_awaitable);
        co_return std::move(*out);
    }

private:
    struct Leaving {
        OperationLanes& lanes;
        Lane lane;
        ~Leaving() { lanes.leave(lane); }
    };

    bool enter(Lane lane);
    void leave(Lane lane);

    std::array<std::atomic<std::size_t>, kLaneLimits.size()> in_flight_{};
    // As many threads as all lanes together may run, and one for the turns:
    // an operation let in never queues behind another lane's.
    boost::asio::thread_pool pool_;
    boost::asio::strand<boost::asio::thread_pool::executor_type> turns_;
};

}  // namespace app_lib::tolvane_gateway
