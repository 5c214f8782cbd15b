#include "src/corvex_monitor/event_draining.hpp"

#include <fmt/format.h>

#include "src/corvex_monitor/event_apply.hpp"

namespace app_lib::corvex_monitor {

namespace {

// One line for everything lost since the last one, at most once per interval.
void log_dropped_events(CorvexMonitorInner& inner) {
    if (inner.droppedEventsUnlogged == 0) {
        return;
    }
    const std::uint64_t now = inner.now_ms();
    const auto last = inner.droppedEventsLoggedAtMs;
    if (last && now >= *last && now - *last < dropped_events_log_interval_ms) {
        return;
    }
    push_log(inner, "warn", "runtime", fmt::format("事件通道溢出，已丢弃 {} 条事件", inner.droppedEventsUnlogged));
    inner.droppedEventsUnlogged = 0;
    inner.droppedEventsLoggedAtMs = now;
}

void take_events(CorvexMonitorInner& inner) {
    for (int taken = 0; taken < drain_batch;) {
        auto next = inner.eventReceiver->try_recv();
        if (const auto* lagged = std::get_if<corvex::broadcast::Lagged>(&next)) {
            inner.droppedEventsUnlogged += lagged->missed;
            continue;
        }
        const auto* event = std::get_if<corvex::events::Event>(&next);
        if (event == nullptr) {
            return;
        }
        apply_event(inner, *event);
        ++taken;
    }
}

}  // namespace

void drain_events(CorvexMonitorInner& inner) {
    if (inner.eventReceiver && inner.commandPublishesInFlight == 0) {
        take_events(inner);
    }
    log_dropped_events(inner);
}

}  // namespace app_lib::corvex_monitor
