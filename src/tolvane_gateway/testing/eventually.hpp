#pragma once
// Test-only: polls a condition instead of sleeping a fixed time.
#include <chrono>
#include <thread>

namespace app_lib::tolvane_gateway::testing {

// True once `condition` holds; gives up after `limit`.
template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return condition();
}

}  // namespace app_lib::tolvane_gateway::testing
