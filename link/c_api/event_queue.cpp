/*
 * Turns runtime notices into fixed C event records and holds them in one first-in, first-out queue
 * on the handle until C callers poll them. subscribe_runtime_events registers one handler per
 * notice source and stores each returned id at its Subscription position. Each handler builds a
 * record with its make_ function and appends it through push_event. Every access to the queue
 * holds queue_mutex, so handlers and polls never touch it at the same time. stop_runtime releases
 * the handlers, stops the runtime and then empties the queue, in that order.
 */
#include "link/c_api/event_queue.hpp"

#include <algorithm>
#include <cstring>

#include "link/c_api/event_records.hpp"
#include "link/c_api/runtime_handle.hpp"

namespace corvex_c_abi {

namespace {

// Positions in corvex_runtime::subscriptions; the two bus subscriptions come first.
enum Subscription : size_t {
    ErrorNotices,
    LinkNotices,
    // Only ErrorNotices and LinkNotices are matched by name in unsubscribe_runtime_events; an id
    // at any later position is handed to event_subscriber.unsubscribe.
    VehicleCoreStates,
    Px4States,
    AuthorityStatuses,
    VehicleEvents,
    CommandResults,
    FeatureListResponses,
    FeatureGetResponses,
};

// A handler that turns one notice into a record and queues it.
template <typename Notice>
auto queue_as(corvex_runtime* rt, corvex_runtime_event (*make)(const Notice&)) {
    // The lambda keeps rt as a plain pointer and the converter by value, so the handle has to
    // outlive the subscription; stop_runtime removes the handlers before the runtime stops.
    return [rt, make](const Notice& notice) { push_event(rt, make(notice)); };
}

}  // namespace

void subscribe_runtime_events(corvex_runtime* rt) {
    auto& runtime = rt->runtime;
    auto& ids = rt->subscriptions;
    ids[ErrorNotices] = runtime.event_bus.subscribe_error(queue_as(rt, &make_error_event));
    ids[LinkNotices] = runtime.event_bus.subscribe_link(queue_as(rt, &make_link_event));
    ids[VehicleCoreStates] = runtime.state_subscriber.subscribe_vehicle_core(queue_as(rt, &make_vehicle_core_state_event));
    ids[Px4States] = runtime.state_subscriber.subscribe_px4_state(queue_as(rt, &make_px4_state_event));
    ids[AuthorityStatuses] =
        runtime.event_subscriber.subscribe_authority_status(queue_as(rt, &make_authority_status_event));
    ids[VehicleEvents] = runtime.event_subscriber.subscribe_vehicle_event(queue_as(rt, &make_vehicle_event));
    ids[CommandResults] = runtime.event_subscriber.subscribe_command_results(queue_as(rt, &make_command_result_event));
    ids[FeatureListResponses] =
        runtime.system_service_subscriber.subscribe_feature_list_responses(queue_as(rt, &make_feature_list_event));
    ids[FeatureGetResponses] =
        runtime.system_service_subscriber.subscribe_feature_get_responses(queue_as(rt, &make_feature_get_event));
}

void unsubscribe_runtime_events(corvex_runtime* rt) {
    auto& runtime = rt->runtime;
    for (size_t i = 0; i < rt->subscriptions.size(); ++i) {
        uint64_t& id = rt->subscriptions[i];
        // A zero id was never stored or was already released. Writing 0 back below turns a second
        // stop into a no-op for this loop, which the lifecycle test relies on when it stops twice.
        if (id == 0) continue;
        // The two bus positions are released on event_bus; each other non-zero id goes to
        // event_subscriber.unsubscribe.
        if (i == ErrorNotices || i == LinkNotices) {
            runtime.event_bus.unsubscribe(id);
        } else {
            runtime.event_subscriber.unsubscribe(id);
        }
        id = 0;
    }
}

void push_event(corvex_runtime* rt, const corvex_runtime_event& event) {
    std::lock_guard lock(rt->queue_mutex);
    rt->queue.push_back(event);
}

void clear_queue(corvex_runtime* rt) {
    std::lock_guard lock(rt->queue_mutex);
    rt->queue.clear();
}

void take_oldest_event(corvex_runtime* rt, corvex_runtime_event* out) {
    std::lock_guard lock(rt->queue_mutex);
    // An empty queue zero-fills the whole record, so its kind reads as CORVEX_EVENT_NONE and every
    // other byte is 0, as the empty-poll tests check byte by byte.
    if (rt->queue.empty()) {
        std::memset(out, 0, sizeof(*out));
        return;
    }
    std::memcpy(out, &rt->queue.front(), sizeof(*out));
    rt->queue.pop_front();
}

bool take_oldest_body(corvex_runtime* rt, corvex_event_kind kind, void* out, size_t size) {
    std::lock_guard lock(rt->queue_mutex);
    // The scan starts at the front, so the first match is the oldest of that kind. Erasing only
    // that record keeps the rest in order: from link, result 1, state, result 2, two typed takes
    // return 1 then 2 and leave link, state.
    const auto found = std::find_if(rt->queue.begin(), rt->queue.end(),
                                    [kind](const corvex_runtime_event& event) { return event.kind == kind; });
    if (found == rt->queue.end()) {
        std::memset(out, 0, size);
        return false;
    }
    std::memcpy(out, &found->body, size);
    rt->queue.erase(found);
    return true;
}

void stop_runtime(corvex_runtime* rt) {
    // Only a started handle has subscriptions and a running runtime. clear_queue runs either way,
    // so stopping a never-started handle still drops records pushed into it.
    if (rt->started) {
        unsubscribe_runtime_events(rt);
        rt->runtime.stop();
        rt->started = false;
    }
    clear_queue(rt);
}

}  // namespace corvex_c_abi
