/*
 * Checks snapshot derivation on a fresh monitor state whose clock returns the fixture's `now`.
 * `now` starts at 100,000 ms and is reset to nothing to act as a clock before the epoch. `with`
 * applies a change under the lock and then takes a snapshot through corvex_monitor_snapshot_inner.
 * Each case therefore passes through event draining, staleness refresh and build, as callers'
 * snapshots do, and state carries over from one case to the next.
 */
#include <gtest/gtest.h>

#include <limits>

#include "src/corvex_monitor/snapshot/snapshot.hpp"

namespace app_lib::corvex_monitor::snapshot {
namespace {

model::CorvexDiscoveryDevice device(std::string name, std::uint64_t lastSeen) {
    model::CorvexDiscoveryDevice d;
    // Built in the same name|ip|port form as discoveredDevices keys. Its stale and selected flags
    // are left for the snapshot's preparation to set.
    d.id = name + "|10.0.0.2|9696";
    d.displayName = std::move(name);
    d.lastSeenMs = lastSeen;
    d.discoveryPeriodMs = 1000;
    return d;
}

class Snapshot : public ::testing::Test {
protected:
    Snapshot() {
        // The clock reads `now` on every call, so changing it takes effect at the next snapshot.
        state->locked([this](CorvexMonitorInner& inner) { inner.clock = [this] { return now; }; });
    }

    template <typename F>
    model::CorvexMonitorSnapshot with(F&& change) {
        // The change and the snapshot run in two separate locked sections.
        state->locked(std::forward<F>(change));
        return corvex_monitor_snapshot_inner(state);
    }

    std::optional<std::uint64_t> now = 100'000;
    SharedMonitorState state = create_corvex_monitor_state();
};

TEST_F(Snapshot, FreshStateShowsTheInitialWords) {
    const auto s = corvex_monitor_snapshot_inner(state);
    EXPECT_FALSE(s.runtimeStarted);
    EXPECT_EQ(s.runtimeStatus, "STOPPED");
    EXPECT_EQ(s.sessionState, "IDLE");
    EXPECT_EQ(s.authorityState, "WAIT");
    EXPECT_EQ(s.linkState, "WAIT");
    EXPECT_EQ(s.lastNote, "等待启动");
    EXPECT_EQ(s.featureStatus, "WAIT");
    EXPECT_EQ(s.peerId, "");
    EXPECT_EQ(s.sessionId, 0u);
    EXPECT_EQ(s.runtimeId, 0u);
    EXPECT_TRUE(s.commandsSent.empty());
    EXPECT_EQ(s.nowMs, *now);
    EXPECT_FALSE(s.vehicleTelemetry);
    EXPECT_FALSE(s.telemetryAgeMs);
    EXPECT_FALSE(s.telemetryFresh);
    EXPECT_FALSE(s.takeoffConfirmed);
    // The 9797 ports come from the default configuration. No remote address is set yet, so both
    // remote texts are "-".
    EXPECT_EQ(s.listenEndpoint, "0.0.0.0:9797");
    EXPECT_EQ(s.udpBindEndpoint, "0.0.0.0:9797");
    EXPECT_EQ(s.remoteEndpoint, "-");
    EXPECT_EQ(s.udpTargetEndpoint, "-");
}

TEST_F(Snapshot, ReadinessNeedsPeerSessionActiveAndLinkUp) {
    struct Case {
        bool peer;
        std::string session;
        std::string link;
        std::string authority;
        bool ready;
        bool commands;
    };
    const std::vector<Case> cases = {
        {true, "ACTIVE", "UP", "CONTROLLER", true, true},
        {true, "ACTIVE", "UP", "REQUESTING", true, false},
        {true, "ACTIVE", "DOWN", "CONTROLLER", false, false},
        {true, "HANDSHAKING", "UP", "CONTROLLER", false, false},
        {false, "ACTIVE", "UP", "CONTROLLER", false, false},
    };
    for (const auto& c : cases) {
        const auto s = with([&](CorvexMonitorInner& inner) {
            // Reset before each case so that a peer left by the previous case does not carry over.
            inner.peer.reset();
            if (c.peer) {
                inner.peer = corvex::types::PeerConnection{"10.0.0.2:9696", {}};
            }
            inner.sessionId = 4;
            inner.sessionState = c.session;
            inner.linkState = c.link;
            inner.authorityState = c.authority;
        });
        EXPECT_EQ(s.peerReady, c.ready) << c.session << c.link << c.peer;
        EXPECT_EQ(s.canSendCommands, c.commands) << c.authority;
        EXPECT_EQ(s.peerId, c.peer ? "10.0.0.2:9696" : "");
        EXPECT_EQ(s.sessionId, 4u);
    }
}

TEST_F(Snapshot, TelemetryFreshnessAndTakeoff) {
    struct Case {
        std::uint64_t received;
        bool armed;
        float z;
        bool fresh;
        std::uint64_t age;
        bool takeoff;
    };
    const std::vector<Case> cases = {
        {97'500, true, 0.26f, true, 2500, true},
        {97'499, true, 0.25f, false, 2501, false},
        {100'500, false, 5.0f, true, 0, false},
        {100'000, true, std::numeric_limits<float>::quiet_NaN(), true, 0, false},
        // High and armed, but heard 10 s ago: no longer a confirmation.
        {90'000, true, 5.0f, false, 10'000, false},
    };
    for (const auto& c : cases) {
        const auto s = with([&](CorvexMonitorInner& inner) {
            model::CorvexVehicleTelemetry t;
            t.receivedAtMs = c.received;
            t.armed = c.armed;
            t.zM = c.z;
            inner.vehicleTelemetry = t;
        });
        EXPECT_EQ(s.telemetryFresh, c.fresh) << c.received;
        EXPECT_EQ(s.telemetryAgeMs, c.age) << c.received;
        EXPECT_EQ(s.takeoffConfirmed, c.takeoff) << c.z;
    }
    // With no clock value the age falls back to 0, using the telemetry the last case left behind.
    now.reset();
    const auto before_epoch = corvex_monitor_snapshot_inner(state);
    EXPECT_EQ(before_epoch.telemetryAgeMs, 0u);
}

TEST_F(Snapshot, EndpointsFollowTheConfiguration) {
    const auto s = with([](CorvexMonitorInner& inner) {
        inner.config.remoteIp = "";
        inner.config.remoteTcpPort = 5000;
        inner.config.tcpListenPort = 0;
    });
    // An empty host gives "-" despite port 5000, and listen port 0 gives "-".
    EXPECT_EQ(s.remoteEndpoint, "-");
    EXPECT_EQ(s.listenEndpoint, "-");
    // Builds on the first change, whose remote port 5000 is still in the state.
    const auto t = with([](CorvexMonitorInner& inner) {
        inner.config.remoteIp = "10.0.0.2";
        inner.config.udpTargetPort = 0;
    });
    EXPECT_EQ(t.remoteEndpoint, "10.0.0.2:5000");
    EXPECT_EQ(t.udpTargetEndpoint, "-");
}

TEST_F(Snapshot, DevicesSortedFreshFirstThenNewestThenByName) {
    const auto s = with([](CorvexMonitorInner& inner) {
        // "b", last seen at 10, ends up stale. "ab" and "c" tie at 99,000 and are ordered by name.
        for (auto d : {device("b", 10), device("a", 98'000), device("c", 99'000), device("ab", 99'000)}) {
            inner.discoveredDevices.emplace(d.id, d);
        }
        // Only the key is set; the listed device's selected flag is expected to follow from it.
        inner.selectedDiscoveryKey = "a|10.0.0.2|9696";
    });
    std::vector<std::string> order;
    for (const auto& d : s.discoveredDevices) {
        order.push_back(d.displayName);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"ab", "c", "a", "b"}));
    EXPECT_TRUE(s.discoveredDevices.back().stale);
    EXPECT_TRUE(s.discoveredDevices[2].selected);
    EXPECT_FALSE(s.discoveredDevices[0].selected);
}

TEST_F(Snapshot, AppliesWaitingEventsBeforeCopying) {
    corvex::broadcast::Sender<corvex::events::Event> sender(64);
    state->locked([&](CorvexMonitorInner& inner) { inner.eventReceiver = sender.subscribe(); });
    for (int i = 0; i < 40; ++i) {
        sender.send(corvex::events::Error{"e", 1});
    }
    // Of 40 waiting events, the first snapshot shows 32 and the next all 40, so one snapshot does
    // not apply them all.
    EXPECT_EQ(corvex_monitor_snapshot_inner(state).events.size(), 32u);
    const auto s = corvex_monitor_snapshot_inner(state);
    EXPECT_EQ(s.events.size(), 40u);
    // Event ids start at 1 on a fresh state, so the 40th event has id 40.
    EXPECT_EQ(s.events.back().id, 40u);
    EXPECT_EQ(s.lastError, "e");
}

}  // namespace
}  // namespace app_lib::corvex_monitor::snapshot
