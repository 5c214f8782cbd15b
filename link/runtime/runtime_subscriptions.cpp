/*
 * Adds and removes subscriber callbacks under impl->mutex. Every id comes from one counter,
 * next_handler_id, so unsubscribe_semantic can remove an id from whichever table holds it.
 */
#include "link/runtime/runtime_impl.hpp"

namespace corvex {

uint64_t Runtime::subscribe_internal(SubscriptionHandler handler) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    const uint64_t id = impl->next_handler_id++;
    impl->subscriptions.insert(id, std::move(handler));
    return id;
}

uint64_t Runtime::subscribe_packet_trace_internal(std::function<void(const PacketTraceRecord&)> handler) {
    // The bus lock comes after the runtime mutex, so subscribe there first.
    const uint64_t bus_id = event_bus.subscribe_packet_trace(std::move(handler));
    std::lock_guard<std::mutex> lock(impl->mutex);
    const uint64_t id = impl->next_handler_id++;
    impl->packet_trace_subscriptions.emplace(id, bus_id);
    return id;
}

// Erasing an id that a table does not hold changes nothing there, so any id can be passed. A
// packet-trace id also unsubscribes its bus subscription.
void Runtime::unsubscribe_semantic(uint64_t id) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->subscriptions.erase(id);
    impl->authority_status_handlers.erase(id);
    auto trace = impl->packet_trace_subscriptions.find(id);
    if (trace != impl->packet_trace_subscriptions.end()) {
        event_bus.unsubscribe(trace->second);
        impl->packet_trace_subscriptions.erase(trace);
    }
}

}  // namespace corvex
