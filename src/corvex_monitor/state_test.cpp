/*
 * Tests the monitor's bounded stores and its start-up values. The log and event rings, the
 * pending-command map and the sent-command list are each filled past their capacity to show which
 * entries survive and how ids rise. A second group checks that the state starts at fixed values,
 * that a throwing locked section poisons the state for later calls, how command phases are named,
 * and how the defaults take the shared secret from the environment.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "src/corvex_monitor/defaults.hpp"
#include "src/corvex_monitor/state.hpp"

namespace app_lib::corvex_monitor {
namespace {

TEST(MonitorRings, KeepTheNewestEntriesWithRisingSeparateIds) {
    CorvexMonitorInner inner;
    std::uint64_t now = 1000;
    // Each push reads the clock once, so the 301 logs get timestamps 1000 to 1300 and the last one
    // checked below is 1300.
    inner.clock = [&] { return std::optional(now++); };
    for (int i = 0; i < 301; ++i) {
        push_log(inner, "info", "runtime", "log " + std::to_string(i));
    }
    for (int i = 0; i < 201; ++i) {
        push_event(inner, "link", "event " + std::to_string(i));
    }
    // Ids 1 to 301 went in and the front is id 2, so only the first log, "log 0", was dropped to
    // make room.
    ASSERT_EQ(inner.logs.size(), log_ring_capacity);
    EXPECT_EQ(inner.logs.front().id, 2u);
    EXPECT_EQ(inner.logs.front().message, "log 1");
    EXPECT_EQ(inner.logs.back().id, 301u);
    EXPECT_EQ(inner.logs.back().timestampMs, 1300u);
    ASSERT_EQ(inner.events.size(), event_ring_capacity);
    // Events count from 1 on their own, not after the 301 log ids, so with one event dropped the
    // front is id 2.
    EXPECT_EQ(inner.events.front().id, 2u);
    EXPECT_EQ(inner.events.back().id, 201u);
    EXPECT_EQ(inner.events.back().summary, "event 200");
    EXPECT_FALSE(inner.events.back().correlationId.has_value());

    // A clock that yields no time gives a timestamp of 0, but the log id still advances, from 301
    // to 302.
    inner.clock = [] { return std::optional<std::uint64_t>(); };
    push_log(inner, "warn", "discovery", "before the epoch");
    EXPECT_EQ(inner.logs.back().timestampMs, 0u);
    EXPECT_EQ(inner.logs.back().id, 302u);
}

TEST(MonitorState, StartsInItsInitialState) {
    const CorvexMonitorInner inner;
    EXPECT_EQ(inner.runtimeStatus, "STOPPED");
    EXPECT_EQ(inner.sessionState, "IDLE");
    EXPECT_EQ(inner.authorityState, "WAIT");
    EXPECT_EQ(inner.linkState, "WAIT");
    EXPECT_EQ(inner.lastNote, "等待启动");
    EXPECT_EQ(inner.featureStatus, "WAIT");
    EXPECT_EQ(inner.nextLogId, 1u);
    EXPECT_EQ(inner.nextEventId, 1u);
    // Built with the same defaults function the config endpoint uses, so a changed default cannot
    // make the two differ.
    EXPECT_EQ(inner.config, build_corvex_monitor_defaults());
}

TEST(MonitorState, PendingCommandsKeepTheNewest) {
    CorvexMonitorInner inner;
    for (std::uint64_t id = 1; id <= pending_command_capacity + 5; ++id) {
        // Even ids are recorded as "land" and odd ones as "goto", so the kind checked below shows
        // which command a key holds.
        record_pending_command(inner, id, id % 2 == 0 ? "land" : "goto");
    }
    EXPECT_EQ(inner.pendingCommands.size(), pending_command_capacity);
    // The map is read from begin(), so the smallest key left is 6: the five oldest ids, 1 to 5,
    // were evicted.
    EXPECT_EQ(inner.pendingCommands.begin()->first, 6u);
    EXPECT_EQ(inner.pendingCommands.at(pending_command_capacity + 4).kind, "land");
}

// A new runtime numbers its commands from 1 again: its first commands are
// the newest, and the oldest of the earlier run make room for them.
TEST(MonitorState, CommandsSentKeepTheNewest32InOrder) {
    // After capacity + 3 records the list is full, so the first three correlation ids are dropped
    // and the front is id 4.
    CorvexMonitorInner inner;
    for (std::uint64_t i = 1; i <= commands_sent_capacity + 3; ++i) {
        record_command_sent(inner, {1, i, "goto", 100 + i});
    }
    ASSERT_EQ(inner.commandsSent.size(), commands_sent_capacity);
    EXPECT_EQ(inner.commandsSent.front().correlationId, 4u);
    EXPECT_EQ(inner.commandsSent.back().correlationId, commands_sent_capacity + 3);
}

TEST(MonitorState, PendingCommandsOfALaterRunKeepTheirKind) {
    CorvexMonitorInner inner;
    // Ids 100 onward fill the map exactly to capacity.
    for (std::uint64_t id = 100; id < 100 + pending_command_capacity; ++id) {
        record_pending_command(inner, id, "goto");
    }
    record_pending_command(inner, 100 + pending_command_capacity - 1, "goto");  // recorded again, stays newest
    // The later run's ids 1 to 3 are smaller than every key held, yet they are kept; eviction
    // follows recording order, not key order.
    for (std::uint64_t id = 1; id <= 3; ++id) {
        record_pending_command(inner, id, "land");
    }
    EXPECT_EQ(inner.pendingCommands.size(), pending_command_capacity);
    for (std::uint64_t id = 1; id <= 3; ++id) {
        EXPECT_EQ(inner.pendingCommands.at(id).kind, "land");
    }
    // Ids 100 to 102, the three recorded earliest, are the ones evicted; 103 stays.
    EXPECT_FALSE(inner.pendingCommands.contains(100));
    EXPECT_FALSE(inner.pendingCommands.contains(102));
    EXPECT_TRUE(inner.pendingCommands.contains(103));
}

TEST(MonitorState, AFailedLockedSectionPoisonsTheState) {
    auto state = create_corvex_monitor_state();
    // The lambda declares an int return only so that locked has a result type; it throws before
    // returning.
    EXPECT_THROW(state->locked([](CorvexMonitorInner&) -> int { throw std::runtime_error("half-way"); }),
                 std::runtime_error);
    try {
        // Even a section that does nothing is refused once the state is poisoned.
        state->locked([](CorvexMonitorInner&) {});
        FAIL() << "a poisoned state must refuse";
    } catch (const StatePoisoned& e) {
        EXPECT_STREQ(e.what(), "corvex monitor state poisoned");
    }
}

TEST(MonitorState, NamesCommandPhases) {
    const std::vector<std::pair<std::uint8_t, std::string>> cases = {
        {1, "received"}, {2, "accepted"}, {3, "inProgress"}, {4, "succeeded"}, {5, "failed"},
        {6, "cancelled"}, {7, "expired"}, {0, "other:0"},   {9, "other:9"},
    };
    for (const auto& [code, word] : cases) {
        // Codes 1 to 7 have names, and any other code, here 0 and 9, is written "other:" followed
        // by its number.
        EXPECT_EQ(command_phase_name(corvex::events::CommandPhase::from_c(code)), word) << int(code);
    }
}

TEST(MonitorDefaults, TakeTheSharedSecretFromTheEnvironment) {
    ::unsetenv("TOLVANE_CORVEX_SHARED_SECRET");
    // With the variable unset, the built-in default secret is used.
    EXPECT_EQ(build_corvex_monitor_defaults().sharedSecret, "corvex-link-shared-key");
    ::setenv("TOLVANE_CORVEX_SHARED_SECRET", "site-secret", 1);
    const auto config = build_corvex_monitor_defaults();
    ::unsetenv("TOLVANE_CORVEX_SHARED_SECRET");
    EXPECT_EQ(config.sharedSecret, "site-secret");
    EXPECT_EQ(config.nodeName, "corvex_advanced_monitor");
    EXPECT_EQ(config.udpBindPort, 9797);
    EXPECT_EQ(config.udpTargetPort, 9898);
    EXPECT_EQ(config.tcpListenPort, 9797);
    EXPECT_EQ(config.agentId, 1u);
    EXPECT_EQ(config.remoteIp, "");
    EXPECT_EQ(config.remoteTcpPort, 0);
}

}  // namespace
}  // namespace app_lib::corvex_monitor
