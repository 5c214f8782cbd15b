#include "src/corvex_monitor/operations/authority.hpp"
#include "src/corvex_monitor/operations/connect.hpp"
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

    // A monitor with an active session to the vehicle, addressing `agentId`.
    void connect(const SharedMonitorState& monitor, std::uint32_t agentId = vehicle_agent_id) {
        auto config = loopback_config(vehicle->tcp_port());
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

}  // namespace
}  // namespace app_lib::corvex_monitor::test
