#pragma once
// Test-only: takes every place of one of the gateway's operation lanes with an
// operation that waits until released, as link operations that never get an
// answer would.
#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "binding/result.hpp"
#include "src/tolvane_gateway/testing/api_gateway.hpp"
#include "src/tolvane_gateway/testing/eventually.hpp"
#include "src/tolvane_gateway/tolvane_gateway.hpp"

namespace app_lib::tolvane_gateway::testing {

// The holders wait on the gateway's own run time, which outlives the lanes:
// a lane's thread lets go of the waiting side's executor only after it has
// resumed it.
class LaneHold {
public:
    LaneHold(ApiGateway& api, Lane lane) : places_(lane_limit(lane).in_flight) {
        for (std::size_t i = 0; i < places_; ++i) {
            auto wait = [shared = shared_] {
                ++shared->held;
                shared->released.wait();
                return tolvane::Status<std::string>(tolvane::Unit{});
            };
            auto holder = [](TolvaneGateway& g, Lane l, decltype(wait) w) -> boost::asio::awaitable<void> {
                co_await g.lanes().run(l, std::move(w));
            };
            done_.push_back(boost::asio::co_spawn(api.executor(), holder(api.gateway(), lane, std::move(wait)),
                                                  boost::asio::use_future));
        }
    }
    ~LaneHold() {
        release();
        for (auto& d : done_) d.wait();
    }
    LaneHold(const LaneHold&) = delete;
    LaneHold& operator=(const LaneHold&) = delete;

    // True once every place of the lane is held.
    bool holding() const {
        return eventually([&] { return shared_->held.load() == places_; });
    }
    void release() {
        if (!shared_->released_once.exchange(true)) shared_->release.set_value();
    }

private:
    struct Shared {
        std::atomic<std::size_t> held{0};
        std::atomic<bool> released_once{false};
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::size_t places_;
    std::vector<std::future<void>> done_;
};

}  // namespace app_lib::tolvane_gateway::testing
