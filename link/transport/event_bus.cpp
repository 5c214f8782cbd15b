/*
 * Keeps four id-keyed handler maps and a packet trace store behind one mutex. Each subscribe takes
 * its id from one shared counter, so an id names a single handler across all kinds and unsubscribe
 * can erase it from every map. Each publish copies the relevant map under the lock and calls the
 * copy after releasing it. Handlers can therefore subscribe, unsubscribe or publish again without
 * deadlock, and such changes take effect from the next publication.
 */
#include "link/transport/event_bus.hpp"

#include <map>
#include <mutex>

namespace corvex {

namespace {

// Calls every handler with the notice. A throwing handler is skipped past:
// it must not end the publishing transport thread or starve the others.
template <typename Handler, typename Notice>
void call_all(const std::map<uint64_t, Handler>& handlers, const Notice& notice) {
    // std::map iterates by ascending id, so handlers run in subscription order.
    for (const auto& [id, handler] : handlers) {
        // An empty std::function is kept in the map and still holds its id, but is never called.
        if (!handler) continue;
        try {
            handler(notice);
        } catch (...) {
        }
    }
}

}  // namespace

struct EventBus::Impl {
    mutable std::mutex mutex;
    // Ids start at 1 and only grow, so an unsubscribed id is not handed out again.
    uint64_t next_subscription_id = 1;
    std::map<uint64_t, EnvelopeHandler> envelope_handlers;
    std::map<uint64_t, ErrorHandler> error_handlers;
    std::map<uint64_t, LinkHandler> link_handlers;
    std::map<uint64_t, PacketTraceHandler> trace_handlers;
    PacketTraceStore trace_store;

    template <typename Handler>
    uint64_t add(std::map<uint64_t, Handler>& handlers, Handler handler) {
        std::lock_guard lock(mutex);
        const uint64_t id = next_subscription_id++;
        handlers.emplace(id, std::move(handler));
        return id;
    }

    template <typename Handler>
    std::map<uint64_t, Handler> copy(const std::map<uint64_t, Handler>& handlers) const {
        std::lock_guard lock(mutex);
        return handlers;
    }
};

EventBus::EventBus() : impl_(std::make_unique<Impl>()) {}
EventBus::~EventBus() = default;

uint64_t EventBus::subscribe_envelope(EnvelopeHandler handler) {
    return impl_->add(impl_->envelope_handlers, std::move(handler));
}
uint64_t EventBus::subscribe_error(ErrorHandler handler) { return impl_->add(impl_->error_handlers, std::move(handler)); }
uint64_t EventBus::subscribe_link(LinkHandler handler) { return impl_->add(impl_->link_handlers, std::move(handler)); }
uint64_t EventBus::subscribe_packet_trace(PacketTraceHandler handler) {
    return impl_->add(impl_->trace_handlers, std::move(handler));
}

// Ids are unique across kinds, so at most one erase finds the id, and an unknown id changes
// nothing.
void EventBus::unsubscribe(uint64_t id) {
    std::lock_guard lock(impl_->mutex);
    impl_->envelope_handlers.erase(id);
    impl_->error_handlers.erase(id);
    impl_->link_handlers.erase(id);
    impl_->trace_handlers.erase(id);
}

void EventBus::configure_packet_trace(const PacketTraceStoreConfig& config) {
    std::lock_guard lock(impl_->mutex);
    // The store's configure also clears it, so reconfiguring discards every kept record.
    impl_->trace_store.configure(config);
}

PacketTraceStoreConfig EventBus::packet_trace_config() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->trace_store.config();
}

std::vector<PacketTraceRecord> EventBus::packet_trace_snapshot() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->trace_store.snapshot();
}

void EventBus::clear_packet_trace() {
    std::lock_guard lock(impl_->mutex);
    impl_->trace_store.clear();
}

void EventBus::publish_envelope(const EnvelopeEvent& event) const {
    call_all(impl_->copy(impl_->envelope_handlers), event);
}

void EventBus::publish_error(const ErrorEvent& event) const { call_all(impl_->copy(impl_->error_handlers), event); }

void EventBus::publish_link(const LinkEvent& event) const { call_all(impl_->copy(impl_->link_handlers), event); }

void EventBus::publish_packet_trace(const PacketTraceRecord& record) {
    PacketTraceRecord stored;
    std::map<uint64_t, PacketTraceHandler> handlers;
    {
        std::lock_guard lock(impl_->mutex);
        // When the store is off or evicts the record, no handler runs. Otherwise stored holds the
        // sanitized record with its sequence and timestamp.
        if (!impl_->trace_store.push(record, &stored)) return;
        // Copied under the same lock as the push, so the handler set matches the moment the record
        // was stored.
        handlers = impl_->trace_handlers;
    }
    call_all(handlers, stored);
}

}  // namespace corvex
