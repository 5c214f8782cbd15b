/*
 * Exercises EventBus only through its public methods. The tests cover id numbering shared across
 * handler kinds, delivery to matching handlers only, containment of throwing handlers, and
 * re-entrant subscription changes. They also check that trace delivery follows the store's limits
 * and that concurrent publishers and subscribers work together.
 */
#include "link/transport/event_bus.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace corvex {
namespace {

// Mode 1 turns tracing on, and every other limit keeps its default.
PacketTraceStoreConfig tracing_on() {
    PacketTraceStoreConfig config;
    config.mode = 1;
    return config;
}

// One counter serves all four kinds, so the link subscription gets 2 after the error one got 1.
// Unsubscribing 1 frees nothing, so the next id is 3.
TEST(EventBusTest, SubscriptionIdsAreSharedAndNeverReused) {
    EventBus bus;
    EXPECT_EQ(bus.subscribe_error([](const ErrorEvent&) {}), 1u);
    EXPECT_EQ(bus.subscribe_link([](const LinkEvent&) {}), 2u);
    bus.unsubscribe(1);
    bus.unsubscribe(99);  // never given out
    EXPECT_EQ(bus.subscribe_envelope([](const EnvelopeEvent&) {}), 3u);
    EXPECT_EQ(bus.subscribe_packet_trace([](const PacketTraceRecord&) {}), 4u);
}

TEST(EventBusTest, EachKindReachesOnlyItsHandlersUntilUnsubscribed) {
    EventBus bus;
    int envelopes = 0;
    int errors = 0;
    int links = 0;
    uint64_t seen_message = 0;
    const uint64_t env_id = bus.subscribe_envelope([&](const EnvelopeEvent& e) {
        ++envelopes;
        seen_message = e.envelope.message_id;
    });
    bus.subscribe_error([&](const ErrorEvent& e) { errors += e.code == ErrorCode::SOCKET_ERROR; });
    bus.subscribe_link([&](const LinkEvent& e) { links += e.up ? 1 : 0; });
    // The empty handler still takes an id and must be skipped without error when envelopes are
    // published.
    bus.subscribe_envelope(nullptr);  // empty handlers are kept but never called

    EnvelopeEvent env;
    env.envelope.message_id = 17;
    bus.publish_envelope(env);
    bus.publish_error(ErrorEvent{ErrorCode::SOCKET_ERROR, TransportType::Udp, {}, "udp receive failed: x"});
    bus.publish_link(LinkEvent{TransportType::TcpClient, {"127.0.0.1:1", "127.0.0.1", 1}, true});
    EXPECT_EQ(envelopes, 1);
    EXPECT_EQ(seen_message, 17u);
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(links, 1);

    bus.unsubscribe(env_id);
    bus.publish_envelope(env);
    EXPECT_EQ(envelopes, 1);
}

// Of the four link handlers two count and two throw, one a std::exception and one an int, so the
// count is 2. The trace publish adds one more, giving 3.
TEST(EventBusTest, ThrowingHandlerDoesNotStopTheOthers) {
    EventBus bus;
    int calls = 0;
    bus.subscribe_link([&](const LinkEvent&) { ++calls; });
    bus.subscribe_link([](const LinkEvent&) { throw std::runtime_error("handler failure"); });
    bus.subscribe_link([](const LinkEvent&) { throw 42; });
    bus.subscribe_link([&](const LinkEvent&) { ++calls; });
    bus.configure_packet_trace(tracing_on());
    bus.subscribe_packet_trace([](const PacketTraceRecord&) { throw std::logic_error("trace"); });
    bus.subscribe_packet_trace([&](const PacketTraceRecord&) { ++calls; });

    EXPECT_NO_THROW(bus.publish_link(LinkEvent{}));
    EXPECT_EQ(calls, 2);
    EXPECT_NO_THROW(bus.publish_packet_trace(PacketTraceRecord{}));
    EXPECT_EQ(calls, 3);
}

// publish_error calls a copy of the handlers, so the handler added mid-call waits for the next
// publication and the removed one is not called again. Publishing from inside works because the
// bus lock is not held while handlers run.
TEST(EventBusTest, HandlersMayChangeSubscriptionsWhileCalled) {
    EventBus bus;
    int self_calls = 0;
    int added_calls = 0;
    uint64_t self_id = 0;
    self_id = bus.subscribe_error([&](const ErrorEvent&) {
        ++self_calls;
        bus.unsubscribe(self_id);
        bus.subscribe_error([&](const ErrorEvent&) { ++added_calls; });
        bus.publish_link(LinkEvent{});  // publishing again from a handler does not deadlock
    });
    bus.publish_error(ErrorEvent{});
    EXPECT_EQ(self_calls, 1);
    EXPECT_EQ(added_calls, 0);  // added during the publication
    bus.publish_error(ErrorEvent{});
    EXPECT_EQ(self_calls, 1);
    EXPECT_EQ(added_calls, 1);
}

TEST(EventBusTest, TraceRecordsFollowTheStore) {
    EventBus bus;
    std::vector<PacketTraceRecord> delivered;
    bus.subscribe_packet_trace([&](const PacketTraceRecord& r) { delivered.push_back(r); });

    PacketTraceRecord record;
    // 600 bytes is longer than the store's 512-byte detail limit, so the delivered record must
    // show the clipped form.
    record.detail = std::string(600, 'x');
    bus.publish_packet_trace(record);
    EXPECT_TRUE(delivered.empty()) << "tracing is off by default";
    EXPECT_TRUE(bus.packet_trace_snapshot().empty());

    PacketTraceStoreConfig config = tracing_on();
    config.max_records = 7;
    bus.configure_packet_trace(config);
    EXPECT_EQ(bus.packet_trace_config().max_records, 7u);
    bus.publish_packet_trace(record);
    ASSERT_EQ(delivered.size(), 1u);
    // The store numbers records from 1 and fills in a timestamp when none was given.
    EXPECT_EQ(delivered[0].sequence, 1u);
    EXPECT_NE(delivered[0].timestamp_ms, 0u);
    EXPECT_EQ(delivered[0].detail.size(), 512u) << "handlers get the stored form";
    ASSERT_EQ(bus.packet_trace_snapshot().size(), 1u);
    EXPECT_EQ(bus.packet_trace_snapshot()[0].sequence, 1u);

    bus.clear_packet_trace();
    EXPECT_TRUE(bus.packet_trace_snapshot().empty());

    // A limit of 100 bytes is below the fixed per-record estimate, so trimming evicts the record
    // at once and push reports it was not kept.
    config.max_total_bytes = 100;  // no record fits: nothing is kept, nothing delivered
    bus.configure_packet_trace(config);
    bus.publish_packet_trace(record);
    EXPECT_EQ(delivered.size(), 1u);
    EXPECT_TRUE(bus.packet_trace_snapshot().empty());
}

// Four threads with 200 rounds each publish 800 envelopes and 800 trace records while also adding
// and removing link handlers.
TEST(EventBusTest, ConcurrentPublishersAndSubscribers) {
    EventBus bus;
    bus.configure_packet_trace(tracing_on());
    std::atomic<int> received{0};
    bus.subscribe_envelope([&](const EnvelopeEvent&) { received.fetch_add(1); });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                bus.publish_envelope(EnvelopeEvent{});
                bus.publish_packet_trace(PacketTraceRecord{});
                const uint64_t id = bus.subscribe_link([](const LinkEvent&) {});
                bus.unsubscribe(id);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(received.load(), 800);
    const auto records = bus.packet_trace_snapshot();
    // The store keeps only the newest 500 of the 800 records. Sequences are assigned under the bus
    // lock in push order, so the last one is 800.
    EXPECT_EQ(records.size(), 500u);
    EXPECT_EQ(records.back().sequence, 800u);
}

}  // namespace
}  // namespace corvex
