/*
 * Test helpers for the transports: a polling wait, a recorder of bus events, and builders for
 * loopback configurations, frames and endpoints. EventRecorder subscribes to all three EventBus
 * event kinds and appends each event in arrival order under one mutex, waking every waiter on each
 * addition. Its queries copy the entries under that lock, so tests can read them while transport
 * threads are still publishing.
 */
#pragma once
// Shared by the transport tests: an event recorder and frame builders.
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/protocol/frame_test_support.hpp"
#include "link/protocol/protocol_codec.hpp"
#include "link/config/runtime_config.hpp"
#include "link/transport/event_bus.hpp"
#include "link/transport/port_test_support.hpp"

namespace corvex::testing {

// Generous: the suites also run under TSan on loaded machines.
inline constexpr auto WAIT_LIMIT = std::chrono::seconds(20);

// Polls `condition` until it holds or the limit passes.
inline bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + WAIT_LIMIT;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last check after the deadline, so a condition that became true during the final sleep
    // still counts.
    return condition();
}

// Everything the transports publish, in order, with a way to wait for it.
class EventRecorder {
public:
    // Only the member matching kind carries the event; the other two stay default-constructed.
    struct Entry {
        enum Kind { Envelope, Link, Error } kind;
        EnvelopeEvent envelope;
        LinkEvent link;
        ErrorEvent error;
    };

    explicit EventRecorder(EventBus& bus) : bus_(bus) {
        ids_.push_back(bus.subscribe_envelope([this](const EnvelopeEvent& e) { add(Entry::Envelope, &Entry::envelope, e); }));
        ids_.push_back(bus.subscribe_link([this](const LinkEvent& e) { add(Entry::Link, &Entry::link, e); }));
        ids_.push_back(bus.subscribe_error([this](const ErrorEvent& e) { add(Entry::Error, &Entry::error, e); }));
    }
    // Unsubscribing here stops the bus from calling add on a destroyed recorder. Because bus_ is a
    // reference, the bus must outlive the recorder.
    ~EventRecorder() {
        for (auto id : ids_) bus_.unsubscribe(id);
    }

    std::vector<Entry> entries() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_;
    }
    std::vector<EnvelopeEvent> envelopes() const { return select<EnvelopeEvent>(Entry::Envelope, &Entry::envelope); }
    std::vector<LinkEvent> links() const { return select<LinkEvent>(Entry::Link, &Entry::link); }
    std::vector<ErrorEvent> errors() const { return select<ErrorEvent>(Entry::Error, &Entry::error); }
    size_t link_count(bool up) const {
        size_t n = 0;
        for (const auto& l : links()) n += l.up == up ? 1 : 0;
        return n;
    }

    // True once `done` holds over the entries; false after WAIT_LIMIT.
    bool wait_for(const std::function<bool(const std::vector<Entry>&)>& done) const {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate runs under the lock on the live entries: once before waiting, and again
        // each time add notifies.
        return changed_.wait_for(lock, WAIT_LIMIT, [&] { return done(entries_); });
    }
    bool wait_envelopes(size_t n) const {
        return wait_for([n](const auto& es) { return count(es, Entry::Envelope) >= n; });
    }
    bool wait_links(bool up, size_t n) const {
        return wait_for([=](const auto& es) {
            size_t k = 0;
            for (const auto& e : es) k += e.kind == Entry::Link && e.link.up == up ? 1 : 0;
            return k >= n;
        });
    }

private:
    static size_t count(const std::vector<Entry>& es, typename Entry::Kind kind) {
        size_t n = 0;
        for (const auto& e : es) n += e.kind == kind ? 1 : 0;
        return n;
    }
    template <typename T>
    std::vector<T> select(typename Entry::Kind kind, T Entry::*member) const {
        std::vector<T> out;
        // Goes through entries(), so the filter works on a copy taken under the lock rather than
        // on the live vector.
        for (const auto& e : entries()) {
            if (e.kind == kind) out.push_back(e.*member);
        }
        return out;
    }
    // Filled in place: g++ 12 at -O3 falsely reports the empty strings of a
    // temporary Entry as maybe uninitialized.
    template <typename T>
    void add(typename Entry::Kind kind, T Entry::*member, const T& event) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            Entry& entry = entries_.emplace_back();
            entry.kind = kind;
            entry.*member = event;
        }
        // Notified after the lock is released, so woken waiters can take it at once.
        changed_.notify_all();
    }

    EventBus& bus_;
    std::vector<uint64_t> ids_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Entry> entries_;
};

// A configuration on ports of its own (TCP: ephemeral) with a short poll interval.
inline RuntimeConfig loopback_config() {
    RuntimeConfig config;
    config.udp_bind_port = free_port(SOCK_DGRAM);
    // Port 0 asks the system for an ephemeral TCP port. UDP instead takes a free port found in
    // advance.
    config.tcp_listen_port = 0;
    config.tcp_poll_interval_ms = 2;
    return config;
}

inline std::vector<uint8_t> frame_with_payload(size_t payload_len, uint64_t message_id) {
    return encode_frame(envelope_with_payload(payload_len, message_id));
}

// Because a is taken by value, the caller's first vector is untouched and the extended copy is
// returned.
inline std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline asio::ip::tcp::endpoint loopback_tcp(uint16_t port) {
    return {asio::ip::make_address_v4("127.0.0.1"), port};
}
inline asio::ip::udp::endpoint loopback_udp(uint16_t port) {
    return {asio::ip::make_address_v4("127.0.0.1"), port};
}

}  // namespace corvex::testing
