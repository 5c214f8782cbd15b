/*
 * Bounds each lane with an atomic count of operations in flight and sizes the thread pool that
 * runs them.
 */
#include "src/tolvane_gateway/operation_lanes.hpp"

#include <numeric>

namespace app_lib::tolvane_gateway {

namespace {

// The sum of every lane's in-flight limit.
std::size_t all_lanes_in_flight() {
    return std::accumulate(kLaneLimits.begin(), kLaneLimits.end(), std::size_t{0},
                           [](std::size_t sum, const LaneLimit& limit) { return sum + limit.in_flight; });
}

}  // namespace

// One thread more than the sum serves the turns_ strand; turns_ is built from pool_, which is why
// pool_ is declared before it.
OperationLanes::OperationLanes() : pool_(all_lanes_in_flight() + 1), turns_(pool_.get_executor()) {}

OperationLanes::~OperationLanes() { pool_.join(); }

// The count rises only while below the limit; a failed compare_exchange_weak reloads now, so a
// racing enter checks the limit again. With limit 2 and count 2 the answer is false.
bool OperationLanes::enter(Lane lane) {
    auto& count = in_flight_[static_cast<std::size_t>(lane)];
    const std::size_t limit = lane_limit(lane).in_flight;
    std::size_t now = count.load();
    do {
        if (now >= limit) return false;
    } while (!count.compare_exchange_weak(now, now + 1));
    return true;
}

void OperationLanes::leave(Lane lane) { in_flight_[static_cast<std::size_t>(lane)].fetch_sub(1); }

}  // namespace app_lib::tolvane_gateway
