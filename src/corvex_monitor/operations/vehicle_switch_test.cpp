// Switching the monitor from one vehicle to another: the snapshot shows the
// link, the state and the features of the session it reports, whatever the
// order in which drains, connects and the link's events meet.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <future>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "src/corvex_monitor/operations/authority.hpp"
#include "src/corvex_monitor/operations/commands.hpp"
#include "src/corvex_monitor/operations/connect.hpp"
#include "src/corvex_monitor/operations/features.hpp"
#include "src/corvex_monitor/operations/holdable_relay.hpp"
#include "src/corvex_monitor/operations/link_terms.hpp"
#include "src/corvex_monitor/operations/operations_test_support.hpp"

namespace app_lib::corvex_monitor::test {
namespace {

using model::CorvexMonitorCommand;
using model::CorvexMonitorSnapshot;

constexpr const char* handshake_timeout_text = "Corvex session handshake did not reach ACTIVE";
// How long the vehicle's session and authority answers live on the link.
constexpr std::uint64_t answer_life_ms = 1000;

// The wall clock the vehicle stamps its frames and times its leases by.
std::uint64_t wall_ms() { return system_wall_clock_ms().value_or(0); }

// The connections stations opened to one vehicle, and how many of them ended.
class StationLinks {
public:
    void seen(bool up) {
        std::lock_guard lock(mutex_);
        ++(up ? opened_ : closed_);
    }
    int open() const {
        std::lock_guard lock(mutex_);
        return opened_ - closed_;
    }
    int opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }

private:
    mutable std::mutex mutex_;
    int opened_ = 0;
    int closed_ = 0;
};

std::unique_ptr<sim::SimVehicle> start_sim(std::uint32_t agentId, StationLinks* links = nullptr) {
    sim::SimVehicleOptions options;
    options.agent_id = agentId;
    options.tcp_port = 0;
    options.udp_port = 0;
    if (links != nullptr) {
        options.on_station_link = [links](const std::string&, bool up) { links->seen(up); };
    }
    auto vehicle = std::make_unique<sim::SimVehicle>(options);
    EXPECT_EQ(vehicle->start(), corvex::ErrorCode::OK);
    return vehicle;
}

bool has_log(const CorvexMonitorSnapshot& s, const std::string& message) {
    return std::any_of(s.logs.begin(), s.logs.end(),
                       [&](const model::CorvexMonitorLogEntry& e) { return e.message == message; });
}

bool linked_to(const CorvexMonitorSnapshot& s, std::uint16_t tcpPort) {
    return s.peerReady && s.linkState == "UP" && s.sessionState == "ACTIVE" &&
           s.remoteEndpoint == "127.0.0.1:" + std::to_string(tcpPort);
}

// A device that takes TCP connections and never answers, and tells how many
// it took and how many of those are still open at its end.
class SilentAcceptor {
public:
    SilentAcceptor() { ::fcntl(listener_.fd(), F_SETFL, O_NONBLOCK); }
    ~SilentAcceptor() {
        for (int fd : accepted_) {
            ::close(fd);
        }
    }
    SilentAcceptor(const SilentAcceptor&) = delete;
    SilentAcceptor& operator=(const SilentAcceptor&) = delete;

    std::uint16_t port() const { return listener_.port(); }
    int taken() {
        look();
        return static_cast<int>(accepted_.size());
    }
    int open() {
        look();
        return static_cast<int>(accepted_.size() - closed_.size());
    }

private:
    // Takes waiting connections and reads what arrived; a read of nothing
    // at all is the other side's close.
    void look() {
        for (int fd; (fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) {
            accepted_.push_back(fd);
        }
        std::array<char, 4096> buffer{};
        for (int fd : accepted_) {
            ssize_t n = 0;
            while (!closed_.count(fd) && (n = ::recv(fd, buffer.data(), buffer.size(), 0)) != -1) {
                if (n == 0) {
                    closed_.insert(fd);
                }
            }
        }
    }

    LoopbackSocket listener_{SOCK_STREAM};
    std::vector<int> accepted_;
    std::set<int> closed_;
};

// Takes snapshots, and so drains events, all the time, as pages polling
// together would.
class SnapshotPoller {
public:
    explicit SnapshotPoller(SharedMonitorState state)
        : thread_([this, state = std::move(state)] {
              while (!stop_) {
                  snapshot::corvex_monitor_snapshot_inner(state);
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    ~SnapshotPoller() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class VehicleSwitch : public TypedEndpointMonitor {
protected:
    std::shared_ptr<corvex::runtime::Runtime> runtime() {
        return state->locked([](CorvexMonitorInner& inner) { return inner.runtime; });
    }

};

using LinkAfterSwitch = VehicleSwitch;

// B's link comes up while the session opened to it waits for its answer,
// and a drain takes that link event before the session replaces A's.
TEST_F(LinkAfterSwitch, UpDrainedWhileTheNewSessionIsConfirmed) {
    auto a = start_sim(vehicle_agent_id);
    auto b = start_sim(vehicle_agent_id + 1);
    ASSERT_TRUE(connect_to(a->tcp_port(), vehicle_agent_id));
    const auto first = snap();
    ASSERT_TRUE(linked_to(first, a->tcp_port()));
    a->stop();
    ASSERT_TRUE(wait_for(state, [](const CorvexMonitorSnapshot& s) { return s.linkState == "DOWN"; }));

    HoldableRelay relay(b->tcp_port());
    relay.hold();
    auto connecting = std::async(std::launch::async, [&] { return connect_to(relay.port(), vehicle_agent_id + 1); });
    // The new session exists once its connection is up and its hello sent.
    const std::uint64_t opened = first.sessionId + 1;
    ASSERT_TRUE(eventually([&] {
        const auto described = runtime()->describe_session(opened);
        return described && described->has_value();
    }));
    ASSERT_NO_FATAL_FAILURE(drain_everything_published(state));
    EXPECT_EQ(snap().sessionId, first.sessionId) << "the new session is recorded only once confirmed";
    relay.release();

    auto connected = connecting.get();
    ASSERT_TRUE(connected) << connected.error();
    EXPECT_TRUE(wait_for(state, [&](const CorvexMonitorSnapshot& s) { return linked_to(s, relay.port()); }))
        << "the session to B shows the link of A: " << snap().linkState;
}

// Real switches, each after the linked vehicle died, while snapshots are
// taken all along: every time, the new session's link is shown as up.
TEST_F(LinkAfterSwitch, EverySwitchAfterALossShowsTheNewLink) {
    auto current = start_sim(vehicle_agent_id);
    ASSERT_TRUE(connect_to(current->tcp_port(), vehicle_agent_id));
    SnapshotPoller pages(state);
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        if (i % 2 == 1) {
            auto granted = operations::corvex_monitor_request_authority_inner(state);
            ASSERT_TRUE(granted) << granted.error();
        }
        current->stop();
        ASSERT_TRUE(wait_for(state, [](const CorvexMonitorSnapshot& s) { return s.linkState == "DOWN"; }));
        auto next = start_sim(vehicle_agent_id + static_cast<std::uint32_t>(i % 2));
        auto connected = connect_to(next->tcp_port(), vehicle_agent_id + static_cast<std::uint32_t>(i % 2));
        ASSERT_TRUE(connected) << connected.error();
        ASSERT_TRUE(wait_for(state, [&](const CorvexMonitorSnapshot& s) { return linked_to(s, next->tcp_port()); },
                             std::chrono::seconds(5)))
            << "session " << snap().sessionState << " with link " << snap().linkState;
        current = std::move(next);
    }
}

using OverlappingConnects = VehicleSwitch;

// A connect to a device that never answers records its session; a second
// connect replaces it with B's. The first one's time-out belongs to its own
// session and is written nowhere.
TEST_F(OverlappingConnects, AnOutcomeIsRecordedOnlyForItsSession) {
    LoopbackSocket silent(SOCK_STREAM);
    auto b = start_sim(vehicle_agent_id);
    auto first = std::async(std::launch::async, [&] { return connect_to(silent.port(), vehicle_agent_id); });
    ASSERT_TRUE(wait_for(state, [](const CorvexMonitorSnapshot& s) { return s.sessionId != 0; }));
    auto second = connect_to(b->tcp_port(), vehicle_agent_id);
    ASSERT_TRUE(second) << second.error();
    const auto linked = snap();
    ASSERT_TRUE(linked_to(linked, b->tcp_port()));

    const auto replaced = first.get();
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error(), "a later connect replaced this session before it was confirmed");
    const auto after = snap();
    EXPECT_EQ(after.sessionId, linked.sessionId);
    EXPECT_EQ(after.sessionState, "ACTIVE");
    EXPECT_NE(after.lastError, handshake_timeout_text);
    EXPECT_EQ(after.lastNote, linked.lastNote);
    EXPECT_FALSE(has_log(after, handshake_timeout_text)) << "a warning about a session no longer recorded";
}

// A request for control waits for A, whose answers are held back, when a
// connect replaces A's session with B's: the wait ends there and writes
// nothing over B's session.
TEST_F(OverlappingConnects, AnAuthorityWaitEndsWithItsSession) {
    auto a = start_sim(vehicle_agent_id);
    auto b = start_sim(vehicle_agent_id + 1);
    HoldableRelay relay(a->tcp_port());
    ASSERT_TRUE(connect_to(relay.port(), vehicle_agent_id));
    relay.hold();
    auto requesting =
        std::async(std::launch::async, [&] { return operations::corvex_monitor_request_authority_inner(state); });
    ASSERT_TRUE(wait_for(state, [](const CorvexMonitorSnapshot& s) { return s.authorityState == "REQUESTING"; }));
    auto connected = connect_to(b->tcp_port(), vehicle_agent_id + 1);
    ASSERT_TRUE(connected) << connected.error();

    const auto requested = requesting.get();
    ASSERT_FALSE(requested);
    EXPECT_EQ(requested.error(), "a connect replaced the session before control was confirmed");
    const auto after = snap();
    EXPECT_EQ(after.sessionId, connected->sessionId);
    EXPECT_EQ(after.authorityState, "WAIT");
    EXPECT_EQ(after.lastNote, connected->lastNote);
    EXPECT_FALSE(after.lastError) << *after.lastError;
    EXPECT_FALSE(has_log(after, "未取得控制权"));
}

using GivenUpConnect = VehicleSwitch;

struct GivenUpCase {
    const char* name;
    bool switched;  // meanwhile a connect to another vehicle replaced the session
};
void PrintTo(const GivenUpCase& c, std::ostream* os) { *os << c.name; }

class GivenUpConnectsElsewhere : public VehicleSwitch, public ::testing::WithParamInterface<GivenUpCase> {};

// Connects to devices that never answer, while a session is recorded, give
// up one after another: none leaves its connection open, and the recorded
// session goes on with its link and its state.
TEST_P(GivenUpConnectsElsewhere, LeaveNoConnectionAtASilentDevice) {
    auto a = start_sim(vehicle_agent_id);
    auto b = start_sim(vehicle_agent_id + 1);
    ASSERT_TRUE(connect_to(a->tcp_port(), vehicle_agent_id));
    const auto received_at = [](const CorvexMonitorSnapshot& s) {
        return s.vehicleTelemetry ? s.vehicleTelemetry->receivedAtMs : 0;
    };

    std::vector<std::unique_ptr<SilentAcceptor>> silent;
    std::vector<std::future<OperationResult<CorvexMonitorSnapshot>>> connects;
    for (int i = 0; i < 8; ++i) {
        silent.push_back(std::make_unique<SilentAcceptor>());
        connects.push_back(std::async(std::launch::async, [this, port = silent.back()->port()] {
            return connect_to(port, vehicle_agent_id + 2);
        }));
    }
    std::uint16_t linked_port = a->tcp_port();
    if (GetParam().switched) {
        ASSERT_TRUE(eventually([&] {
            return std::all_of(silent.begin(), silent.end(), [](const auto& d) { return d->taken() == 1; });
        }));
        ASSERT_TRUE(connect_to(b->tcp_port(), vehicle_agent_id + 1));
        linked_port = b->tcp_port();
    }
    const auto linked = snap();
    for (std::size_t i = 0; i < silent.size(); ++i) {
        SCOPED_TRACE(i);
        const auto given_up = connects[i].get();
        ASSERT_FALSE(given_up);
        EXPECT_EQ(given_up.error(), handshake_timeout_text);
        EXPECT_TRUE(eventually([&] { return silent[i]->taken() == 1 && silent[i]->open() == 0; }))
            << silent[i]->open() << " of " << silent[i]->taken() << " connections left open";
    }
    const auto after = snap();
    EXPECT_EQ(after.sessionId, linked.sessionId);
    EXPECT_TRUE(linked_to(after, linked_port));
    EXPECT_TRUE(wait_for(state, [&](const CorvexMonitorSnapshot& s) {
        return linked_to(s, linked_port) && received_at(s) > received_at(after);
    })) << "the recorded session gets no state";
}

INSTANTIATE_TEST_SUITE_P(Monitor, GivenUpConnectsElsewhere,
                         ::testing::Values(GivenUpCase{"WhileTheSessionStays", false},
                                           GivenUpCase{"WhileAnotherConnectReplacesTheSession", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A connect to the linked vehicle over its frozen connection gives up. That
// connection is the recorded session's: it stays, and the session goes on
// with the vehicle's state and control once the connection moves again.
TEST_F(GivenUpConnect, KeepsTheRecordedSessionsConnection) {
    StationLinks links;
    auto a = start_sim(vehicle_agent_id, &links);
    HoldableRelay relay(a->tcp_port());
    ASSERT_TRUE(connect_to(relay.port(), vehicle_agent_id));
    ASSERT_TRUE(wait_for(state, [](const CorvexMonitorSnapshot& s) { return s.vehicleTelemetry.has_value(); }));
    const auto linked = snap();

    relay.hold();
    const auto given_up = connect_to(relay.port(), vehicle_agent_id);
    ASSERT_FALSE(given_up);
    EXPECT_EQ(given_up.error(), handshake_timeout_text);
    relay.release();

    EXPECT_TRUE(wait_for(state, [&](const CorvexMonitorSnapshot& s) {
        return linked_to(s, relay.port()) && s.sessionId == linked.sessionId && s.vehicleTelemetry &&
               s.vehicleTelemetry->receivedAtMs > linked.vehicleTelemetry->receivedAtMs;
    })) << "session " << snap().sessionId << " " << snap().sessionState << ", link " << snap().linkState;
    const auto granted = operations::corvex_monitor_request_authority_inner(state);
    ASSERT_TRUE(granted) << granted.error();
    EXPECT_EQ(links.opened(), 1);
    EXPECT_EQ(links.open(), 1);
}

// True once `seen` has taken in vehicle state sent on session `sessionId`.
bool state_arrived_on(corvex::runtime::EventReceiver& seen, std::uint64_t sessionId) {
    for (;;) {
        auto next = seen.try_recv();
        if (auto* lagged = std::get_if<corvex::broadcast::Lagged>(&next); lagged != nullptr) {
            continue;
        }
        auto* event = std::get_if<corvex::events::Event>(&next);
        if (event == nullptr) {
            return false;
        }
        if (const auto* core = std::get_if<corvex::events::VehicleCoreState>(event);
            core != nullptr && core->session_id == sessionId) {
            return true;
        }
    }
}

// A connect to the linked vehicle over the recorded session's connection
// gives up while only the vehicle's answers are held back: the vehicle took
// the new session, which ended the recorded one there (it held no control),
// and its answer outlived its time on the link. The vehicle's state goes to
// the session given up on; the station stops showing the ended session
// ACTIVE, and the next connect links again over the same connection.
TEST_F(GivenUpConnect, WhoseSessionTheVehicleTookEndsTheRecordedOne) {
    StationLinks links;
    auto a = start_sim(vehicle_agent_id, &links);
    HoldableRelay relay(a->tcp_port());
    ASSERT_TRUE(connect_to(relay.port(), vehicle_agent_id));
    ASSERT_TRUE(wait_for(state, [](const CorvexMonitorSnapshot& s) { return s.vehicleTelemetry.has_value(); }));
    const auto linked = snap();
    auto seen = runtime()->subscribe();

    relay.hold(HoldableRelay::Way::ToMonitor);
    const auto given_up = connect_to(relay.port(), vehicle_agent_id);
    ASSERT_FALSE(given_up);
    EXPECT_EQ(given_up.error(), handshake_timeout_text);
    relay.release(HoldableRelay::Way::ToMonitor);
    EXPECT_TRUE(eventually([&] { return state_arrived_on(seen, linked.sessionId + 1); }))
        << "the vehicle's state does not go to the session given up on";

    ASSERT_TRUE(wait_for(state, [](const CorvexMonitorSnapshot& s) { return s.sessionState != "ACTIVE"; }))
        << "the session the vehicle ended is shown ACTIVE, its state " << snap().telemetryAgeMs.value_or(0)
        << " ms old";
    const auto ended = snap();
    EXPECT_EQ(ended.sessionState, "CLOSED");
    EXPECT_EQ(ended.sessionId, 0u);
    EXPECT_FALSE(ended.peerReady);
    EXPECT_EQ(ended.lastNote, "Corvex 会话已中断");

    auto again = connect_to(relay.port(), vehicle_agent_id);
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(wait_for(state, [&](const CorvexMonitorSnapshot& s) {
        return linked_to(s, relay.port()) && s.vehicleTelemetry &&
               s.vehicleTelemetry->receivedAtMs > linked.vehicleTelemetry->receivedAtMs;
    })) << "no state on the new session";
    const auto granted = operations::corvex_monitor_request_authority_inner(state);
    ASSERT_TRUE(granted) << granted.error();
    EXPECT_EQ(links.opened(), 1);
}

// What the station says of control when a connect replaces its session on
// the same connection while the vehicle holds that session's lease.
enum class Word { Requesting, Lost };
struct LeftLeaseCase {
    const char* name;
    Word word;
};
void PrintTo(const LeftLeaseCase& c, std::ostream* os) { *os << c.name; }

class ReplacedSessionsLease : public VehicleSwitch, public ::testing::WithParamInterface<LeftLeaseCase> {};

// The vehicle granted or renewed the recorded session's lease, but its
// answers were held back past their time on the link: the station still
// asks ("REQUESTING") or has judged control lost ("LOST"). A connect to the
// same vehicle replaces the session on the kept connection: the old lease is
// given back, so the connection outlives it and the new session gets control.
TEST_P(ReplacedSessionsLease, IsGivenBackWhateverTheWord) {
    StationLinks links;
    auto a = start_sim(vehicle_agent_id, &links);
    HoldableRelay relay(a->tcp_port());
    auto first = connect_to(relay.port(), vehicle_agent_id);
    ASSERT_TRUE(first) << first.error();
    corvex::AuthorityLease lease;
    const auto old_lease = [&] { return a->lease(&lease) && lease.session_id == first->sessionId; };

    std::future<OperationResult<CorvexMonitorSnapshot>> requesting;
    if (GetParam().word == Word::Lost) {
        ASSERT_TRUE(operations::corvex_monitor_request_authority_inner(state));
        relay.hold(HoldableRelay::Way::ToMonitor);  // renewals still reach the vehicle
        ASSERT_TRUE(wait_for(state, [](const CorvexMonitorSnapshot& s) { return s.authorityState == "LOST"; }));
    } else {
        relay.hold(HoldableRelay::Way::ToMonitor);
        requesting = std::async(std::launch::async,
                                [this] { return operations::corvex_monitor_request_authority_inner(state); });
    }
    // The last grant or renewal is answered longer ago than its answer lives.
    ASSERT_TRUE(eventually([&] {
        return old_lease() && wall_ms() > lease.expires_at_ms - lease.lease_ms + answer_life_ms;
    }));
    relay.release(HoldableRelay::Way::ToMonitor);
    ASSERT_GT(lease.expires_at_ms, wall_ms() + 1000) << "too slow to connect while the old lease runs";
    const std::uint64_t old_expiry = lease.expires_at_ms;
    ASSERT_EQ(snap().authorityState, GetParam().word == Word::Lost ? "LOST" : "REQUESTING");

    auto replaced = connect_to(relay.port(), vehicle_agent_id);
    ASSERT_TRUE(replaced) << replaced.error();
    if (requesting.valid()) {
        EXPECT_FALSE(requesting.get()) << "the old session's request outlived it";
    }
    ASSERT_TRUE(eventually([&] { return !old_lease(); }));
    EXPECT_LT(wall_ms(), old_expiry) << "the old lease was not given back but ran out";

    ASSERT_TRUE(eventually([&] { return wall_ms() > old_expiry + 500; }));
    EXPECT_TRUE(linked_to(snap(), relay.port())) << "session " << snap().sessionState << ", link " << snap().linkState;
    EXPECT_EQ(links.opened(), 1);
    EXPECT_EQ(links.open(), 1) << "the old lease's end closed the new session's connection";
    const auto granted = operations::corvex_monitor_request_authority_inner(state);
    ASSERT_TRUE(granted) << granted.error();
    ASSERT_TRUE(a->lease(&lease));
    EXPECT_EQ(lease.session_id, replaced->sessionId);
}

INSTANTIATE_TEST_SUITE_P(Monitor, ReplacedSessionsLease,
                         ::testing::Values(LeftLeaseCase{"WhileControlIsRequested", Word::Requesting},
                                           LeftLeaseCase{"AfterControlWasJudgedLost", Word::Lost}),
                         [](const auto& info) { return std::string(info.param.name); });


// What one vehicle was sent, in arrival order ("command:land", "release",
// ...), and the flight commands it accepted and flew.
class VehicleLog {
public:
    sim::SimVehicleOptions options(std::uint32_t agentId) {
        sim::SimVehicleOptions o;
        o.agent_id = agentId;
        o.tcp_port = 0;
        o.udp_port = 0;
        o.on_arrival = [this](std::string_view kind, const corvex::SecureEnvelope&) {
            std::lock_guard lock(mutex_);
            arrived_.emplace_back(kind);
        };
        o.on_command = [this](std::string_view kind, const corvex::SecureEnvelope&) {
            std::lock_guard lock(mutex_);
            flown_.emplace_back(kind);
        };
        return o;
    }
    std::vector<std::string> arrived() const {
        std::lock_guard lock(mutex_);
        return arrived_;
    }
    std::vector<std::string> flown() const {
        std::lock_guard lock(mutex_);
        return flown_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> arrived_;
    std::vector<std::string> flown_;
};

// Holds a command's send between its check and the link, as a busy thread
// would; lets it go at the latest when the test ends.
class HeldSend {
public:
    ~HeldSend() { let_go(); }
    operations::CommandPublisher publisher() {
        return [this, go = go_](const operations::SessionCopy& copy, const CorvexMonitorCommand&) {
            checked_ = true;
            go.wait();
            return copy.runtime->publish_land(copy.peer, copy.sessionId, operations::vehicle_target(copy.agentId),
                                              corvex_land_command{0});
        };
    }
    bool checked() const { return checked_.load(); }
    void let_go() {
        if (!let_go_.exchange(true)) {
            promise_.set_value();
        }
    }

private:
    std::promise<void> promise_;
    std::shared_future<void> go_ = promise_.get_future().share();
    std::atomic<bool> checked_{false};
    std::atomic<bool> let_go_{false};
};

constexpr const char* released_for_switch_text = "control released for a switch to another session";

// A Land to A has passed its check when a connect switches to B, and its
// send is held up. The switch gives A's control back only once that Land
// has gone out, so A flies it; a command checked after the hand-back began
// is refused and never sent.
TEST_F(VehicleSwitch, LandAcceptedBeforeTheReleaseReachesTheVehicleFirst) {
    VehicleLog logA;
    auto a = std::make_unique<sim::SimVehicle>(logA.options(vehicle_agent_id));
    ASSERT_EQ(a->start(), corvex::ErrorCode::OK);
    auto b = start_sim(vehicle_agent_id + 1);
    ASSERT_TRUE(connect_to(a->tcp_port(), vehicle_agent_id));
    ASSERT_TRUE(operations::corvex_monitor_request_authority_inner(state));

    std::future<OperationResult<model::CorvexMonitorCommandAck>> landing;
    std::future<OperationResult<CorvexMonitorSnapshot>> switching;
    HeldSend held;  // let go before the futures above wait for their threads
    landing = std::async(std::launch::async, [&, publish = held.publisher()] {
        return operations::send_command_with(state, {CorvexMonitorCommand::Land{}}, publish);
    });
    ASSERT_TRUE(eventually([&] { return held.checked(); }));
    switching = std::async(std::launch::async, [&] { return connect_to(b->tcp_port(), vehicle_agent_id + 1); });

    // Go-tos checked before the hand-back go out with the Land; then one is refused.
    OperationResult<model::CorvexMonitorCommandAck> late = tolvane::err(std::string());
    EXPECT_TRUE(eventually([&] {
        late = operations::corvex_monitor_send_command_inner(state, {CorvexMonitorCommand::Goto{0, 0, 1, 0}});
        return !late && late.error() == released_for_switch_text;
    })) << (late ? "sent" : late.error());
    held.let_go();

    const auto landed = landing.get();
    EXPECT_TRUE(landed) << landed.error();
    const auto switched = switching.get();
    ASSERT_TRUE(switched) << switched.error();
    EXPECT_TRUE(linked_to(*switched, b->tcp_port()));
    ASSERT_TRUE(eventually([&] {
        const auto arrived = logA.arrived();
        return std::find(arrived.begin(), arrived.end(), "release") != arrived.end();
    })) << "A's control was never given back";
    const auto arrived = logA.arrived();
    const auto flown = logA.flown();
    const auto is_command = [](const std::string& kind) { return kind.rfind("command:", 0) == 0; };
    const auto release = std::find(arrived.begin(), arrived.end(), "release");
    EXPECT_TRUE(std::none_of(release, arrived.end(), is_command))
        << "a command reached A after its control was given back";
    EXPECT_EQ(std::count(flown.begin(), flown.end(), "land"), 1);
    EXPECT_EQ(static_cast<std::size_t>(std::count_if(arrived.begin(), arrived.end(), is_command)), flown.size())
        << "A refused a command this station was told had been sent";
}

// Vehicles A and B answer to the same agent id; A flies under control. After
// the switch only B's state is ever shown, and A's connection is closed.
TEST_F(VehicleSwitch, SameAgentIdShowsOnlyTheNewVehiclesState) {
    StationLinks linksA;
    auto a = start_sim(vehicle_agent_id, &linksA);
    auto b = start_sim(vehicle_agent_id);
    ASSERT_TRUE(connect_to(a->tcp_port(), vehicle_agent_id));
    ASSERT_TRUE(operations::corvex_monitor_request_authority_inner(state));
    ASSERT_TRUE(operations::corvex_monitor_send_command_inner(state, {CorvexMonitorCommand::Takeoff{}}));
    ASSERT_TRUE(wait_for(state, [](const CorvexMonitorSnapshot& s) {
        return s.vehicleTelemetry && s.vehicleTelemetry->armed && s.vehicleTelemetry->zM > 0.5f;
    })) << "vehicle A never climbed";
    ASSERT_EQ(linksA.open(), 1);

    auto connected = connect_to(b->tcp_port(), vehicle_agent_id);
    ASSERT_TRUE(connected) << connected.error();
    std::uint64_t seen = 0;
    int updates = 0;
    ASSERT_TRUE(wait_for(state, [&](const CorvexMonitorSnapshot& s) {
        if (s.vehicleTelemetry && s.vehicleTelemetry->receivedAtMs > seen) {
            EXPECT_FALSE(s.vehicleTelemetry->armed) << "A's state shown after the switch";
            EXPECT_LT(s.vehicleTelemetry->zM, 0.1f);
            seen = s.vehicleTelemetry->receivedAtMs;
            ++updates;
        }
        return updates >= 20;
    })) << "vehicle B's state never came in";
    EXPECT_TRUE(eventually([&] { return linksA.open() == 0; })) << "A's connection to the station stays open";
    EXPECT_EQ(linksA.opened(), 1);
    EXPECT_TRUE(a->core_state().armed) << "A flies on by itself";
}

// A connect to the vehicle already linked reuses the connection: the link,
// the state and the features stay, also across a restart of the runtime; a
// connect to another vehicle clears them.
TEST_F(VehicleSwitch, SameVehicleKeepsItsFeaturesAnotherClearsThem) {
    auto a = start_sim(vehicle_agent_id);
    auto b = start_sim(vehicle_agent_id + 1);
    ASSERT_TRUE(connect_to(a->tcp_port(), vehicle_agent_id));
    ASSERT_TRUE(operations::corvex_monitor_request_feature_list_inner(state));
    ASSERT_TRUE(wait_for(state, [](const CorvexMonitorSnapshot& s) { return !s.featureNames.empty(); }));
    const std::string feature = snap().featureNames.front();
    ASSERT_TRUE(operations::corvex_monitor_request_feature_detail_inner(state, feature));
    ASSERT_TRUE(wait_for(state, [](const CorvexMonitorSnapshot& s) { return !s.featureDetails.empty(); }));
    const auto before = snap();

    auto again = connect_to(a->tcp_port(), vehicle_agent_id);
    ASSERT_TRUE(again) << again.error();
    EXPECT_NE(again->sessionId, before.sessionId);
    EXPECT_EQ(again->peerId, before.peerId);
    EXPECT_EQ(again->featureNames, before.featureNames);
    EXPECT_EQ(again->featureDetails.size(), before.featureDetails.size());
    ASSERT_TRUE(wait_for(state, [&](const CorvexMonitorSnapshot& s) {
        return linked_to(s, a->tcp_port()) && s.vehicleTelemetry &&
               s.vehicleTelemetry->receivedAtMs > again->vehicleTelemetry.value_or(model::CorvexVehicleTelemetry{}).receivedAtMs;
    })) << "no state on the new session";

    // A new runtime numbers its sessions from 1 again; its session to the
    // same vehicle keeps the features too, and gets the vehicle's state.
    corvex_monitor_stop_inner(state);
    ASSERT_TRUE(corvex_monitor_start_inner(state, running));
    auto restarted = connect_to(a->tcp_port(), vehicle_agent_id);
    ASSERT_TRUE(restarted) << restarted.error();
    EXPECT_EQ(restarted->sessionId, 1u);
    EXPECT_EQ(restarted->featureNames, before.featureNames);
    ASSERT_TRUE(wait_for(state, [&](const CorvexMonitorSnapshot& s) {
        return linked_to(s, a->tcp_port()) && s.telemetryFresh;
    })) << "no state on the new runtime's session";

    auto other = connect_to(b->tcp_port(), vehicle_agent_id + 1);
    ASSERT_TRUE(other) << other.error();
    EXPECT_TRUE(other->featureNames.empty());
    EXPECT_TRUE(other->featureDetails.empty());
    EXPECT_EQ(other->featureStatus, "WAIT");
}

}  // namespace
}  // namespace app_lib::corvex_monitor::test
