/*
 * Tests starting and stopping the monitor on loopback ports: the start options taken from a
 * configuration, the renewal timing rule, which session state a start waits in, how stops and
 * restarts move the generation and free their ports, how runtime ids rise, and what a start that
 * cannot bind reports. Each fixture test gets a fresh state from MonitorTest, which stops the
 * monitor afterwards. Several tests loop over cases on one state, so each start there first
 * releases the run before it.
 */
#include "src/corvex_monitor/operations/maintenance.hpp"
#include "src/corvex_monitor/operations/operations_test_support.hpp"

namespace app_lib::corvex_monitor::test {
namespace {

using namespace std::chrono_literals;

// Ports and secret pass through unchanged, while the largest 32-bit agent id comes out as 999.
TEST(RuntimeConfigFor, RunsAsTheOperatorNextToTheVehicle) {
    auto config = loopback_config(0);
    config.agentId = 4294967295u;
    config.udpBindPort = 1;
    config.udpTargetPort = 2;
    config.tcpListenPort = 3;
    config.sharedSecret = "s3cret";
    const auto options = runtime_config_for(config);
    EXPECT_EQ(options.agent_id, 999u) << "the own id wraps";
    EXPECT_EQ(options.agent_type.raw, 1);
    EXPECT_EQ(options.multicast_group, "224.1.1.1");
    EXPECT_EQ(options.shared_secret, "s3cret");
    EXPECT_EQ(options.udp_bind_port, 1);
    EXPECT_EQ(options.udp_target_port, 2);
    EXPECT_EQ(options.tcp_listen_port, 3);
}

TEST(RenewalDue, OnlyAfterMoreThan999Milliseconds) {
    const auto now = std::chrono::steady_clock::now();
    struct Case {
        std::optional<std::chrono::steady_clock::time_point> last;
        bool due;
    };
    // The boundary is strict: 999 ms since the last renewal is not due and 1000 ms is. A last
    // renewal in the future gives a negative age and is not due, and none at all is due at once.
    for (const Case& c : {Case{std::nullopt, true}, Case{now, false}, Case{now - 999ms, false},
                          Case{now - 1000ms, true}, Case{now + 5s, false}}) {
        EXPECT_EQ(renewal_due(c.last, now), c.due);
    }
}

using LifecycleTest = MonitorTest;

TEST_F(LifecycleTest, StartWaitsForConnectOrSelectionByTheRemoteEndpoint) {
    struct Case {
        const char* remoteIp;
        std::uint16_t port;
        const char* sessionState;
    };
    // Only a non-empty IP together with a non-zero port makes the start wait for a connect; if
    // either is missing it waits for a selection.
    for (const Case& c : {Case{"", 0, "WAITING_SELECTION"}, Case{"127.0.0.1", 0, "WAITING_SELECTION"},
                          Case{"", 9, "WAITING_SELECTION"}, Case{"127.0.0.1", 9, "WAITING_CONNECT"}}) {
        auto config = loopback_config(0);
        config.remoteIp = c.remoteIp;
        config.remoteTcpPort = c.port;
        auto started = corvex_monitor_start_inner(state, config);
        ASSERT_TRUE(started) << started.error();
        EXPECT_EQ(started->sessionState, c.sessionState) << c.remoteIp << ":" << c.port;
        EXPECT_EQ(started->config, config);
    }
}

TEST_F(LifecycleTest, StopOnAFreshMonitorKeepsTheRings) {
    // A monitor that never started still logs the stop line and moves its generation. The second
    // stop appends to the log rather than clearing it, and two stops leave the generation at 2.
    const auto stopped = corvex_monitor_stop_inner(state);
    EXPECT_FALSE(stopped.runtimeStarted);
    ASSERT_EQ(stopped.logs.size(), 1u);
    EXPECT_EQ(stopped.logs.back().message, "Runtime 已停止");
    EXPECT_EQ(corvex_monitor_stop_inner(state).logs.size(), 2u);
    EXPECT_EQ(state->locked([](CorvexMonitorInner& inner) { return inner.generation; }), 2u);
}

// A restart on the same fixed ports must free them before binding again.
TEST_F(LifecycleTest, RestartWithTheSamePorts) {
    auto config = loopback_config(0);
    // These ports are fixed for both starts, so the second bind only succeeds once the first run's
    // sockets are closed.
    config.udpBindPort = free_port(SOCK_DGRAM);
    config.tcpListenPort = free_port(SOCK_STREAM);
    ASSERT_TRUE(corvex_monitor_start_inner(state, config));
    auto restarted = corvex_monitor_start_inner(state, config);
    ASSERT_TRUE(restarted) << restarted.error();
    EXPECT_EQ(restarted->runtimeStatus, "RUNNING");
    // The old run's maintenance task ends; only the new one writes on.
    const auto generation = state->locked([](CorvexMonitorInner& inner) { return inner.generation; });
    EXPECT_GE(generation, 2u);
}

// A runtime's id is the wall clock at its start, raised above the last one
// when the clock has not moved on; 0 while none runs. What the last runtime
// sent is not listed for the next one.
TEST_F(LifecycleTest, EachStartGetsARuntimeIdAboveTheLast) {
    std::uint64_t now = 1'700'000'000'000;
    // The injected clock returns whatever `now` holds at each call, so the test controls the wall
    // time the runtime id is taken from.
    state->locked([&](CorvexMonitorInner& inner) { inner.clock = [&now] { return std::optional(now); }; });
    const auto sent_once = [&] {
        state->locked([](CorvexMonitorInner& inner) { record_command_sent(inner, {3, 4, "goto", 5}); });
    };
    ASSERT_TRUE(corvex_monitor_start_inner(state, loopback_config(0)));
    EXPECT_EQ(snap().runtimeId, now);
    sent_once();
    auto restarted = corvex_monitor_start_inner(state, loopback_config(0));
    ASSERT_TRUE(restarted) << restarted.error();
    // The clock still reads the same as at the first start, so the id is raised to last + 1.
    EXPECT_EQ(restarted->runtimeId, now + 1);
    EXPECT_TRUE(restarted->commandsSent.empty());
    now -= 5000;  // the clock set back
    ASSERT_TRUE(corvex_monitor_start_inner(state, loopback_config(0)));
    // With the clock 5000 ms behind, the last id (old now + 1) equals now + 5001, so the next one
    // is now + 5002.
    EXPECT_EQ(snap().runtimeId, now + 5002);
    sent_once();
    const auto stopped = corvex_monitor_stop_inner(state);
    EXPECT_EQ(stopped.runtimeId, 0u);
    EXPECT_TRUE(stopped.commandsSent.empty());
    now += 60'000;
    ASSERT_TRUE(corvex_monitor_start_inner(state, loopback_config(0)));
    // The clock now reads old now + 55000, past the last id of old now + 2, so the id is the clock
    // reading itself.
    EXPECT_EQ(snap().runtimeId, now);
}

// Matches a runtime-sourced warning whose message contains `text` anywhere in it.
bool has_runtime_warning(const model::CorvexMonitorSnapshot& s, const std::string& text) {
    return std::any_of(s.logs.begin(), s.logs.end(), [&](const model::CorvexMonitorLogEntry& e) {
        return e.level == "warn" && e.source == "runtime" && e.message.find(text) != std::string::npos;
    });
}

// A port that is taken is named in the answer, in lastError and in a
// warning; a failed restart leaves the monitor stopped, a failed first
// start leaves the words as they were, and neither stores the configuration.
TEST_F(LifecycleTest, AStartThatCannotBindNamesThePort) {
    struct Case {
        const char* name;
        int type;
        bool restart;
    };
    // The TCP case restarts a running monitor and the UDP case starts from stopped. The stop at
    // the top of each pass resets the state between cases.
    for (const Case& c : {Case{"TCP, restart", SOCK_STREAM, true}, Case{"UDP, first start", SOCK_DGRAM, false}}) {
        SCOPED_TRACE(c.name);
        corvex_monitor_stop_inner(state);
        if (c.restart) {
            ASSERT_TRUE(corvex_monitor_start_inner(state, loopback_config(0)));
        }
        // Holds the port for the whole pass, so the start's bind on it fails.
        LoopbackSocket taken(c.type);
        auto config = loopback_config(0);
        (c.type == SOCK_STREAM ? config.tcpListenPort : config.udpBindPort) = taken.port();
        const auto before = snap();
        auto started = corvex_monitor_start_inner(state, config);
        ASSERT_FALSE(started);
        const std::string expected =
            std::string(c.type == SOCK_STREAM ? "TCP" : "UDP") + " port " + std::to_string(taken.port()) +
            " could not be bound: ";
        // An rfind at position 0 only matches at the start, so this checks the error's prefix
        // whatever reason follows the colon.
        EXPECT_EQ(started.error().rfind(expected, 0), 0u) << started.error();
        const auto after = snap();
        EXPECT_EQ(after.lastError, started.error());
        EXPECT_TRUE(has_runtime_warning(after, started.error()));
        EXPECT_EQ(after.runtimeStatus, "STOPPED");
        EXPECT_FALSE(after.runtimeStarted);
        EXPECT_NE(after.config, config) << "a failed start stores no configuration";
        if (!c.restart) {
            EXPECT_EQ(after.lastNote, before.lastNote);
        }
    }
}

}  // namespace
}  // namespace app_lib::corvex_monitor::test
