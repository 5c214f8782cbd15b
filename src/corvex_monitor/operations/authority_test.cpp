#include "src/corvex_monitor/operations/authority.hpp"
#include "src/corvex_monitor/operations/commands.hpp"
#include "src/corvex_monitor/operations/connect.hpp"
#include "src/corvex_monitor/operations/holdable_relay.hpp"
#include "src/corvex_monitor/operations/operations_test_support.hpp"

namespace app_lib::corvex_monitor::test {
namespace {

using namespace std::chrono_literals;
using operations::corvex_monitor_request_authority_inner;

class AuthorityTest : public MonitorTest {
protected:
    void SetUp() override {
        MonitorTest::SetUp();
        vehicle = start_vehicle(false);
    }
    void TearDown() override {
        corvex_monitor_stop_inner(other);
        MonitorTest::TearDown();
    }

    // A monitor with an active session to the vehicle (or to `port`, a
    // relay in front of it), addressing `agentId`.
    void connect(const SharedMonitorState& monitor, std::uint32_t agentId = vehicle_agent_id,
                 std::uint16_t port = 0) {
        auto config = loopback_config(port != 0 ? port : vehicle->tcp_port());
        config.agentId = agentId;
        ASSERT_TRUE(corvex_monitor_start_inner(monitor, config));
        auto connected = corvex_monitor_connect_inner(monitor);
        ASSERT_TRUE(connected) << connected.error();
    }

    std::unique_ptr<sim::SimVehicle> vehicle;
    SharedMonitorState other = create_corvex_monitor_state();
};

// While one operator holds the lease, and for as long as renewals keep it
// alive, a second operator's request is refused with that refusal's text.
TEST_F(AuthorityTest, RenewedLeaseStaysWithItsHolder) {
    ASSERT_NO_FATAL_FAILURE(connect(state));
    auto granted = corvex_monitor_request_authority_inner(state);
    ASSERT_TRUE(granted) << granted.error();
    EXPECT_TRUE(granted->canSendCommands);

    ASSERT_NO_FATAL_FAILURE(connect(other));
    other->locked([](CorvexMonitorInner& inner) { inner.lastError = "an older, unrelated error"; });
    auto refused = corvex_monitor_request_authority_inner(other);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().rfind("control authority REJECTED", 0), 0u) << refused.error();

    // Well past the 3 s lease: only renewals keep it.
    const auto firstRenewal = state->locked([](CorvexMonitorInner& inner) { return inner.lastAuthorityRenewMs; });
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_EQ(snap().authorityState, "CONTROLLER");
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_GT(state->locked([](CorvexMonitorInner& inner) { return inner.lastAuthorityRenewMs; }), firstRenewal);
    auto stillRefused = corvex_monitor_request_authority_inner(other);
    ASSERT_FALSE(stillRefused);
    EXPECT_EQ(stillRefused.error().rfind("control authority REJECTED", 0), 0u) << stillRefused.error();
}

// A refusal answers its own text, not an older error.
TEST_F(AuthorityTest, RefusalForAnUnknownSession) {
    ASSERT_NO_FATAL_FAILURE(connect(state));
    state->locked([](CorvexMonitorInner& inner) {
        *inner.sessionId += 1000;
        inner.lastError = "an older, unrelated error";
    });
    auto requested = corvex_monitor_request_authority_inner(state);
    ASSERT_FALSE(requested);
    EXPECT_EQ(requested.error().rfind("control authority REJECTED", 0), 0u) << requested.error();
}

// No answer reaches the monitor: its event receiver is gone.
TEST_F(AuthorityTest, UnansweredRequestIsNotConfirmed) {
    ASSERT_NO_FATAL_FAILURE(connect(state));
    state->locked([](CorvexMonitorInner& inner) { inner.eventReceiver.reset(); });
    auto requested = corvex_monitor_request_authority_inner(state);
    ASSERT_FALSE(requested);
    EXPECT_EQ(requested.error(), "control authority was not confirmed");
    const auto after = snap();
    EXPECT_EQ(after.authorityState, "WAIT");
    EXPECT_EQ(after.lastError, "control authority was not confirmed");
    EXPECT_EQ(after.lastNote, "未取得控制权");
    EXPECT_EQ(after.logs.back().level, "warn");
}

// A vehicle that stops answering but keeps its connection: once no renewal
// has been answered for a lease length the monitor no longer claims control
// and refuses commands; the vehicle itself has let the lease go by then.
TEST_F(AuthorityTest, SilentVehicleLosesControl) {
    HoldableRelay relay(vehicle->tcp_port());
    ASSERT_NO_FATAL_FAILURE(connect(state, vehicle_agent_id, relay.port()));
    auto granted = corvex_monitor_request_authority_inner(state);
    ASSERT_TRUE(granted) << granted.error();

    relay.hold();
    ASSERT_TRUE(
        wait_for(state, [](const model::CorvexMonitorSnapshot& s) { return s.authorityState != "CONTROLLER"; }));
    const auto lost = snap();
    EXPECT_EQ(lost.authorityState, "LOST");
    EXPECT_EQ(lost.lastError, "authority lease expired: the vehicle did not answer renewals");
    EXPECT_EQ(lost.sessionState, "ACTIVE");
    EXPECT_FALSE(lost.canSendCommands);
    auto land = operations::corvex_monitor_send_command_inner(state, {model::CorvexMonitorCommand::Land{}});
    ASSERT_FALSE(land);
    EXPECT_EQ(land.error(), "control authority not confirmed");

    // The renewals held back reach the vehicle late and find no lease.
    relay.release();
    ASSERT_TRUE(wait_for(state, [](const model::CorvexMonitorSnapshot& s) { return s.authorityState == "REJECTED"; }));
    EXPECT_NE(snap().lastError->find("authority-not-holder"), std::string::npos) << *snap().lastError;
}

// A second connect while in control (a double click, a retried page) hands
// control over: the old session's lease is released, so the new session is
// granted at once instead of being told the vehicle is held.
TEST_F(AuthorityTest, RepeatedConnectReleasesTheOldLease) {
    ASSERT_NO_FATAL_FAILURE(connect(state));
    auto granted = corvex_monitor_request_authority_inner(state);
    ASSERT_TRUE(granted) << granted.error();
    const auto firstSession = granted->sessionId;

    auto again = corvex_monitor_connect_inner(state);
    ASSERT_TRUE(again) << again.error();
    EXPECT_NE(again->sessionId, firstSession);
    EXPECT_EQ(again->authorityState, "WAIT");
    auto regranted = corvex_monitor_request_authority_inner(state);
    ASSERT_TRUE(regranted) << regranted.error();
    EXPECT_EQ(regranted->authorityState, "CONTROLLER");
}

}  // namespace
}  // namespace app_lib::corvex_monitor::test
