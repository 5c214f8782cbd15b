#include "src/corvex_monitor/event_draining.hpp"

#include "src/corvex_monitor/event_apply.hpp"

namespace app_lib::corvex_monitor {

void drain_events(CorvexMonitorInner& inner) {
    if (!inner.eventReceiver || inner.commandPublishesInFlight > 0) {
        return;
    }
    for (int taken = 0; taken < drain_batch; ++taken) {
        auto next = inner.eventReceiver->try_recv();
        const auto* event = std::get_if<corvex::events::Event>(&next);
        if (event == nullptr) {
            return;
        }
        apply_event(inner, *event);
    }
}

}  // namespace app_lib::corvex_monitor
