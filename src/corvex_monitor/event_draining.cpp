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

// Whether a send checked up to `afterSend` may still record a result's kind.
bool sends_in_flight_up_to(const CorvexMonitorInner& inner, std::uint64_t afterSend) {
    return !inner.commandSendsInFlight.empty() && *inner.commandSendsInFlight.begin() <= afterSend;
}

bool may_wait_for_its_kind(const CorvexMonitorInner& inner, const HeldCommandResult& held) {
    return recorded_command_kind(inner, held.result.correlation_id) == nullptr &&
           sends_in_flight_up_to(inner, held.afterSend);
}

// Applies the held results that need wait no longer. Results of one command
// wait alike (later ones for at least the same sends), so they keep their order.
void apply_held_results(CorvexMonitorInner& inner) {
    auto& held = inner.heldCommandResults;
    for (auto it = held.begin(); it != held.end();) {
        if (may_wait_for_its_kind(inner, *it)) {
            ++it;
            continue;
        }
        apply_event(inner, it->result);
        it = held.erase(it);
    }
}

// Holds a result of the own session that a send in flight may answer; a
// full hold applies its oldest as it stands.
bool hold_early_result(CorvexMonitorInner& inner, const corvex::events::Event& event) {
    const auto* result = std::get_if<corvex::events::CommandResult>(&event);
    if (result == nullptr || inner.sessionId != result->session_id) {
        return false;
    }
    HeldCommandResult held{*result, inner.commandSendsChecked};
    if (!may_wait_for_its_kind(inner, held)) {
        return false;
    }
    auto& waiting = inner.heldCommandResults;
    waiting.push_back(std::move(held));
    if (waiting.size() > held_command_result_capacity) {
        apply_event(inner, waiting.front().result);
        waiting.pop_front();
    }
    return true;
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
        if (!hold_early_result(inner, *event)) {
            apply_event(inner, *event);
        }
        ++taken;
    }
}

}  // namespace

void drain_events(CorvexMonitorInner& inner) {
    if (inner.eventReceiver) {
        apply_held_results(inner);
        take_events(inner);
    }
    log_dropped_events(inner);
}

}  // namespace app_lib::corvex_monitor
