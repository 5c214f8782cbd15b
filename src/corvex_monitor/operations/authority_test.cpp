#include <algorithm>
#include <atomic>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "src/corvex_monitor/operations/authority.hpp"
#include "src/corvex_monitor/operations/commands.hpp"
#include "src/corvex_monitor/operations/connect.hpp"
#include "src/corvex_monitor/operations/holdable_relay.hpp"
#include "src/corvex_monitor/operations/operations_test_support.hpp"

namespace app_lib::corvex_monitor::test {
namespace {

using namespace std::chrono_literals;
using operations::corvex_monitor_request_authority_inner;

// A warning of `source` whose message starts with `prefix`.
bool has_warning(const model::CorvexMonitorSnapshot& s, const std::string& source, const std::string& prefix) {
    return std::any_of(s.logs.begin(), s.logs.end(), [&](const model::CorvexMonitorLogEntry& e) {
        return e.level == "warn" && e.source == source && e.message.rfind(prefix, 0) == 0;
    });
}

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
    // relay in front of it), addressing `agentId`, listening on `listenPort`.
    void connect(const SharedMonitorState& monitor, std::uint32_t agentId = vehicle_agent_id,
                 std::uint16_t port = 0, std::uint16_t listenPort = 0) {
        auto config = loopback_config(port != 0 ? port : vehicle->tcp_port());
        config.agentId = agentId;
        config.tcpListenPort = listenPort;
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

// Every renewal answer is read at once and holds no place in the event
// channel, so the vehicle's state keeps coming in for as long as control is
// held. A channel of 4 shows within seconds what one of 64 shows after a
// minute of renewals.
TEST_F(AuthorityTest, StateKeepsComingWhileRenewalsAreAnswered) {
    constexpr std::size_t capacity = 4;
    state->locked([](CorvexMonitorInner& inner) { inner.eventChannelCapacity = capacity; });
    ASSERT_NO_FATAL_FAILURE(connect(state));
    auto granted = corvex_monitor_request_authority_inner(state);
    ASSERT_TRUE(granted) << granted.error();

    const auto lastRenewal = [this] {
        return state->locked([](CorvexMonitorInner& inner) { return inner.lastAuthorityRenewMs; });
    };
    std::set<std::uint64_t> answered;
    ASSERT_TRUE(wait_for(
        state,
        [&](const model::CorvexMonitorSnapshot&) {
            answered.insert(lastRenewal());
            return answered.size() > 3 * capacity;
        },
        60s))
        << answered.size() << " renewals answered";

    const std::uint64_t since = lastRenewal();
    EXPECT_TRUE(wait_for(state, [&](const model::CorvexMonitorSnapshot& s) {
        return s.vehicleTelemetry && s.vehicleTelemetry->receivedAtMs > since;
    })) << "no state taken in after " << answered.size() << " renewals";
    EXPECT_EQ(snap().authorityState, "CONTROLLER");
}

// Connects to `port` and closes at once, as fast as it can on a few
// threads, until destroyed; bounded by its caller's deadline.
class ConnectChurn {
public:
    explicit ConnectChurn(std::uint16_t port) {
        for (int i = 0; i < 3; ++i) {
            threads_.emplace_back([this, port] {
                while (!stopping_) {
                    LoopbackSocket client(SOCK_STREAM, false);
                    sockaddr_in addr{};
                    addr.sin_family = AF_INET;
                    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                    addr.sin_port = htons(port);
                    if (::connect(client.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
                        ++connections_;
                    }
                }
            });
        }
    }
    ~ConnectChurn() {
        stopping_ = true;
        for (auto& t : threads_) {
            t.join();
        }
    }
    ConnectChurn(const ConnectChurn&) = delete;
    ConnectChurn& operator=(const ConnectChurn&) = delete;

    std::uint64_t connections() const { return connections_; }

private:
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> connections_{0};
    std::vector<std::thread> threads_;
};

// Other hosts connecting to the monitor's listen port and leaving at once
// flood the link's notices; the vehicle's answers to renewals must still
// arrive, so control stays while the vehicle answers.
TEST_F(AuthorityTest, ConnectChurnOnTheListenPortKeepsControl) {
    // Only unread events fill the channel: a small one overflows between two
    // drains however slowly a busy machine connects.
    state->locked([](CorvexMonitorInner& inner) { inner.eventChannelCapacity = 8; });
    const std::uint16_t listenPort = free_port(SOCK_STREAM);
    ASSERT_NO_FATAL_FAILURE(connect(state, vehicle_agent_id, 0, listenPort));
    auto granted = corvex_monitor_request_authority_inner(state);
    ASSERT_TRUE(granted) << granted.error();

    struct Look {
        std::string authority;
        std::optional<std::chrono::steady_clock::time_point> confirmed;
        bool overflowed = false;
    };
    // Read without draining: only the maintenance task takes events, as
    // when no page is open.
    auto look = [&] {
        return state->locked([](CorvexMonitorInner& inner) {
            const bool overflowed = std::any_of(inner.logs.begin(), inner.logs.end(), [](const auto& log) {
                return log.message.rfind("事件通道溢出", 0) == 0;
            });
            return Look{inner.authorityState, inner.authorityConfirmedAt, overflowed};
        });
    };
    ConnectChurn churn(listenPort);
    // Well past a lease length, under a flood that overflows the event
    // channel: every renewal answer is still folded in.
    int confirmations = 0;
    Look now = look();
    auto lastConfirmed = now.confirmed;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while ((confirmations < 5 || !now.overflowed || churn.connections() < 1000) &&
           std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(now.authority, "CONTROLLER") << "after " << churn.connections() << " connections and "
                                               << confirmations << " confirmed renewals";
        std::this_thread::sleep_for(20ms);
        now = look();
        if (now.confirmed != lastConfirmed) {
            ++confirmations;
            lastConfirmed = now.confirmed;
        }
    }
    EXPECT_GE(confirmations, 5);
    EXPECT_TRUE(now.overflowed) << "the flood never filled the event channel";
    EXPECT_GE(churn.connections(), 1000u);
    EXPECT_EQ(look().authority, "CONTROLLER");
}

// A refusal answers its own text, not an older error. The maintenance task
// finds the made-up session gone and calls it lost, which the request then
// refuses before asking the vehicle; the request is made again until it was
// asked before that.
TEST_F(AuthorityTest, RefusalForAnUnknownSession) {
    ASSERT_NO_FATAL_FAILURE(connect(state));
    const std::uint64_t unknown = *state->locked([](CorvexMonitorInner& inner) { return inner.sessionId; }) + 1000;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        state->locked([&](CorvexMonitorInner& inner) {
            inner.sessionId = unknown;
            inner.sessionState = "ACTIVE";
            inner.lastError = "an older, unrelated error";
        });
        auto requested = corvex_monitor_request_authority_inner(state);
        ASSERT_FALSE(requested);
        if (requested.error() != "session not active" || std::chrono::steady_clock::now() > deadline) {
            EXPECT_EQ(requested.error().rfind("control authority REJECTED", 0), 0u) << requested.error();
            return;
        }
    }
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
// and refuses commands; the vehicle itself has let the lease go by then, and
// with it the connection on which no renewal arrived.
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
    EXPECT_EQ(lost.lastNote, "控制权已丢失：飞行器未应答续约");
    EXPECT_TRUE(has_warning(lost, "authority", "控制权已丢失：飞行器未应答续约"));
    EXPECT_EQ(lost.sessionState, "ACTIVE");
    EXPECT_FALSE(lost.canSendCommands);
    auto land = operations::corvex_monitor_send_command_inner(state, {model::CorvexMonitorCommand::Land{}});
    ASSERT_FALSE(land);
    EXPECT_EQ(land.error(), "control authority not confirmed");

    // The renewals held back come too late: the relay passes on the close.
    relay.release();
    EXPECT_TRUE(wait_for(state, [](const model::CorvexMonitorSnapshot& s) {
        return s.sessionState == "LOST" && s.linkState == "DOWN";
    }));
}

// Another client asks for control the monitor already holds: while that
// request waits for the vehicle's answer, a Land is still sent, and the
// answer leaves control where it was.
TEST_F(AuthorityTest, RequestWhileInControlKeepsLandSendable) {
    HoldableRelay relay(vehicle->tcp_port());
    ASSERT_NO_FATAL_FAILURE(connect(state, vehicle_agent_id, relay.port()));
    auto granted = corvex_monitor_request_authority_inner(state);
    ASSERT_TRUE(granted) << granted.error();

    relay.hold();
    std::optional<OperationResult<model::CorvexMonitorSnapshot>> again;
    std::thread asking([&] { again = corvex_monitor_request_authority_inner(state); });
    ASSERT_TRUE(wait_for(state, [](const model::CorvexMonitorSnapshot& s) {
        return !s.logs.empty() && s.logs.back().message == "正在申请控制权";
    }));
    auto land = operations::corvex_monitor_send_command_inner(state, {model::CorvexMonitorCommand::Land{}});
    EXPECT_TRUE(land) << land.error();
    relay.release();
    asking.join();
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(*again) << again->error();
    EXPECT_EQ(snap().authorityState, "CONTROLLER");
}

// The vehicle goes away while the monitor is in control: the note, the
// error and the log say that the session and control are lost, not that
// control was obtained.
TEST_F(AuthorityTest, LinkLossSaysWhatWasLost) {
    ASSERT_NO_FATAL_FAILURE(connect(state));
    auto granted = corvex_monitor_request_authority_inner(state);
    ASSERT_TRUE(granted) << granted.error();
    ASSERT_EQ(granted->lastNote, "已取得控制权");

    vehicle->stop();
    ASSERT_TRUE(wait_for(state, [](const model::CorvexMonitorSnapshot& s) {
        return s.sessionState == "LOST" && s.linkState == "DOWN";
    }));
    const auto lost = snap();
    EXPECT_EQ(lost.authorityState, "WAIT");
    EXPECT_FALSE(lost.canSendCommands);
    EXPECT_EQ(lost.lastNote, "Corvex 会话已中断，控制权已丢失");
    EXPECT_EQ(lost.lastError, "Corvex session LOST; control authority lost");
    EXPECT_TRUE(has_warning(lost, "connection", "Corvex 会话已中断，控制权已丢失"));
    EXPECT_TRUE(has_warning(lost, "connection", "与飞行器的链路已断开 peer=" + lost.peerId));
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
