#include "src/corvex_monitor/operations/switch_release.hpp"

#include <chrono>
#include <thread>
#include <utility>

namespace app_lib::corvex_monitor::operations {

namespace {

// Accepted commands are few and their sends short while the link moves;
// looking this often keeps a switch prompt.
constexpr auto sends_poll = std::chrono::milliseconds(2);

}  // namespace

SwitchRelease::SwitchRelease(SharedMonitorState state) : state_(std::move(state)) {}

SwitchRelease::~SwitchRelease() {
    if (!marked_) {
        return;
    }
    try {
        state_->locked([this](CorvexMonitorInner& inner) {
            if (inner.releasingSessionId == marked_) {
                inner.releasingSessionId.reset();
            }
        });
    } catch (const StatePoisoned&) {
        // Nothing sends on a poisoned state any more.
    }
}

void SwitchRelease::mark(CorvexMonitorInner& inner) {
    inner.releasingSessionId = inner.sessionId;
    marked_ = inner.sessionId;
}

void SwitchRelease::wait_for_accepted_commands() const {
    // Only reads: the state's version stays where it is.
    const auto sending = [](CorvexMonitorInner& inner, std::uint64_t&) { return inner.commandPublishesInFlight != 0; };
    while (state_->locked_counted(sending)) {
        std::this_thread::sleep_for(sends_poll);
    }
}

}  // namespace app_lib::corvex_monitor::operations
