/*
 * Tests connect against loopback peers: one that accepts TCP but never answers, failures that come
 * before any session is recorded, and a stop that arrives during the wait. Each test first starts
 * the monitor on a loopback configuration, then calls connect, and checks both the returned error
 * and the snapshot taken afterwards through snap().
 */
#include <future>

#include "binding/src/error.hpp"
#include "src/corvex_monitor/operations/connect.hpp"
#include "src/corvex_monitor/operations/operations_test_support.hpp"

namespace app_lib::corvex_monitor::test {
namespace {

using ConnectTest = MonitorTest;

// True only when one log entry matches all three: level "warn", source "connection" and exactly
// this message.
bool has_warning(const model::CorvexMonitorSnapshot& s, const std::string& message) {
    return std::any_of(s.logs.begin(), s.logs.end(), [&](const model::CorvexMonitorLogEntry& e) {
        return e.level == "warn" && e.source == "connection" && e.message == message;
    });
}

// A peer that accepts the connection but never speaks.
TEST_F(ConnectTest, SilentPeerTimesOutTheHandshake) {
    LoopbackSocket silent(SOCK_STREAM);
    ASSERT_TRUE(corvex_monitor_start_inner(state, loopback_config(silent.port())));
    // This call blocks: the silent peer accepts, so TCP succeeds, but the handshake is never
    // answered and the wait runs its full time before failing.
    auto connected = corvex_monitor_connect_inner(state);
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error(), "Corvex session handshake did not reach ACTIVE");
    const auto after = snap();
    EXPECT_EQ(after.lastError, "Corvex session handshake did not reach ACTIVE");
    EXPECT_EQ(after.lastNote, "TCP 已连接，但远端未确认 Corvex 会话");
    EXPECT_EQ(after.authorityState, "WAIT");
    EXPECT_NE(after.sessionId, 0u) << "the session stays recorded for the maintenance task";
    EXPECT_TRUE(has_warning(after, "Corvex session handshake did not reach ACTIVE"));
}

// Each case fails before a session id is recorded, so the session state and the operation logs
// must equal those from before the call, and the session id stays zero.
TEST_F(ConnectTest, FailuresBeforeTheSessionIsRecordedChangeNothing) {
    LoopbackSocket silent(SOCK_STREAM);
    // The false argument leaves the socket bound but not listening, so connects to it are refused;
    // it backs the "refused connection" case.
    LoopbackSocket closed(SOCK_STREAM, false);
    struct Case {
        const char* name;
        std::string remoteIp;
        std::uint16_t port;
        std::string nodeName;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"refused connection", "127.0.0.1", closed.port(), "ops", "CORVEX_RESULT_CONNECT_ERROR"},
        {"NUL in the address", std::string("127.0.0.1\0x", 11), silent.port(), "ops",
         corvex::error::CorvexError(corvex::error::NulByte{9}).to_string()},
        {"NUL in the node name", "127.0.0.1", silent.port(), std::string("o\0ps", 4),
         corvex::error::CorvexError(corvex::error::NulByte{1}).to_string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = loopback_config(c.port);
        config.remoteIp = c.remoteIp;
        config.nodeName = c.nodeName;
        // Start runs again for every case and must succeed with that case's config before the
        // "before" snapshot is taken.
        ASSERT_TRUE(corvex_monitor_start_inner(state, config));
        const auto before = snap();
        auto connected = corvex_monitor_connect_inner(state);
        ASSERT_FALSE(connected);
        EXPECT_EQ(connected.error(), c.text);
        const auto after = snap();
        EXPECT_EQ(after.sessionState, before.sessionState);
        EXPECT_EQ(after.sessionId, 0u);
        EXPECT_EQ(operation_logs(after), operation_logs(before));
    }
}

// A stop while connect waits: the wait ends without writing into the
// stopped monitor.
TEST_F(ConnectTest, StopDuringTheWaitEndsItWithoutWriting) {
    LoopbackSocket silent(SOCK_STREAM);
    ASSERT_TRUE(corvex_monitor_start_inner(state, loopback_config(silent.port())));
    // Connect runs on its own thread, so the test can stop the monitor while connect waits.
    auto connecting = std::async(std::launch::async, [this] { return corvex_monitor_connect_inner(state); });
    // A nonzero session id shows the session is recorded and connect is in its wait; a stop before
    // that point would test a different path.
    ASSERT_TRUE(wait_for(state, [](const model::CorvexMonitorSnapshot& s) { return s.sessionId != 0; }));
    corvex_monitor_stop_inner(state);
    auto connected = connecting.get();
    ASSERT_FALSE(connected);
    // The wait ends with the superseded text, not the handshake error. The state after shows the
    // stop's values, and no handshake failure is written.
    EXPECT_EQ(connected.error(), monitor_superseded_text);
    const auto after = snap();
    EXPECT_EQ(after.runtimeStatus, "STOPPED");
    EXPECT_EQ(after.sessionState, "IDLE");
    EXPECT_EQ(after.sessionId, 0u);
    EXPECT_NE(after.lastError, "Corvex session handshake did not reach ACTIVE");
    EXPECT_EQ(after.logs.back().message, "Runtime 已停止");
}

}  // namespace
}  // namespace app_lib::corvex_monitor::test
