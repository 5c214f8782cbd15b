#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "link/runtime/relay_test_support.hpp"
#include "link/runtime/runtime_test_support.hpp"
#include "link/transport/port_test_support.hpp"

namespace corvex {
namespace {

using test::eventually;

constexpr uint32_t kVehicleId = 7;
const TargetSelector kVehicle = test::entity_target(2, {kVehicleId});
const TargetSelector kOtherVehicle = test::entity_target(2, {kVehicleId + 1});

// An operator runtime that reaches the vehicle through a relay of its own,
// so that it can vanish without a close.
class Station {
public:
    // `vehicle_errors`: what the vehicle reports, its refusals among it.
    // `udp_port`: the port its runtime binds and announces in its hellos.
    Station(uint32_t agent_id, uint16_t vehicle_port, const test::Recorder<ErrorEvent>& vehicle_errors,
            uint16_t udp_port = 0)
        : relay_(vehicle_port), vehicle_errors_(vehicle_errors) {
        runtime_.subscribe_authority_status_internal(statuses_.handler());
        runtime_.event_bus.subscribe_error(errors_.handler());
        RuntimeConfig config = test::loopback_config(1, agent_id);
        config.udp_bind_port = udp_port;
        EXPECT_EQ(runtime_.start(config), ErrorCode::OK);
        EXPECT_EQ(runtime_.tcp_client_pool.connect_peer("127.0.0.1", relay_.port(), &peer_id_), ErrorCode::OK);
    }

    // A new session over the station's connection; its id once the vehicle
    // has answered, else 0. A handshake frame that waited past its lifetime
    // (a starved machine) is refused at either end, and that handshake may
    // then never end: the station opens another, as an operator does after a
    // handshake timeout, until the one deadline passes.
    uint64_t open_session() {
        const auto deadline = std::chrono::steady_clock::now() + test::kWait;
        for (;;) {
            const auto refused_before = stale_frames_refused();
            const uint64_t id = runtime_.session_client.open_active_session(peer_id_, "station");
            if (id == 0) {
                return 0;
            }
            const auto active = [&] {
                SessionDescriptor s;
                return runtime_.describe_session_internal(peer_id_, id, &s) && s.state == SessionState::Active;
            };
            const auto refused = [&] { return stale_frames_refused() > refused_before; };
            test::eventually_by(deadline, [&] { return active() || refused(); });
            if (active()) {
                session_id_ = id;
                return id;
            }
            if (!refused()) {
                return 0;
            }
        }
    }

    // The detail of the vehicle's answer to a claim or release on `session`
    // (0: the last one opened); empty when none comes.
    std::string claim(const TargetSelector& target, uint32_t lease_ms, bool preempt = false, uint64_t session = 0) {
        return answer_to([&] {
            return runtime_.request_authority(peer_id_, session != 0 ? session : session_id_, target,
                                              ControlSource{3}, lease_ms, preempt);
        });
    }
    std::string release(const TargetSelector& target, uint64_t session = 0) {
        return answer_to(
            [&] { return runtime_.release_authority(peer_id_, session != 0 ? session : session_id_, target); });
    }
    std::string renew(const TargetSelector& target, uint32_t lease_ms) {
        return answer_to(
            [&] { return runtime_.renew_authority(peer_id_, session_id_, target, ControlSource{3}, lease_ms); });
    }

    // The network goes away, then the program ends: the vehicle is told nothing.
    void vanish() {
        relay_.sever();
        runtime_.stop();
    }

    std::string link_at_vehicle() const { return relay_.link_at_vehicle(); }

private:
    // Frames on this station's link refused as too old: its own at the
    // vehicle, the vehicle's here.
    std::ptrdiff_t stale_frames_refused() const {
        const auto stale_on = [](const std::vector<ErrorEvent>& errors, const std::string& link) {
            return std::count_if(errors.begin(), errors.end(), [&](const ErrorEvent& e) {
                return e.peer.peer_id == link && e.message == "runtime-ttl-expired";
            });
        };
        return stale_on(vehicle_errors_.items(), link_at_vehicle()) + stale_on(errors_.items(), peer_id_);
    }

    // Notices to a displaced holder are not answers.
    static bool is_answer(const TypedMessage<AuthorityStatus>& m) {
        return m.message.detail != "authority-preempted" && m.message.detail != "authority-expired";
    }
    std::string answer_to(const std::function<ErrorCode()>& send) {
        const auto answers = [this] {
            const auto items = statuses_.items();
            return std::count_if(items.begin(), items.end(), is_answer);
        };
        const auto before = answers();
        if (send() != ErrorCode::OK || !eventually([&] { return answers() > before; })) {
            return {};
        }
        const auto items = statuses_.items();
        return std::find_if(items.rbegin(), items.rend(), is_answer)->message.detail;
    }

    test::SeverableRelay relay_;
    const test::Recorder<ErrorEvent>& vehicle_errors_;
    test::Recorder<TypedMessage<AuthorityStatus>> statuses_;
    test::Recorder<ErrorEvent> errors_;
    Runtime runtime_;
    std::string peer_id_;
    uint64_t session_id_ = 0;
};

class VanishedStationTest : public ::testing::Test {
protected:
    void SetUp() override {
        vehicle_.event_bus.subscribe_link(links_.handler());
        vehicle_.event_bus.subscribe_error(errors_.handler());
        ASSERT_EQ(vehicle_.start(test::loopback_config(2, kVehicleId)), ErrorCode::OK);
    }

    std::unique_ptr<Station> station(uint32_t agent_id, uint16_t udp_port = 0) {
        return std::make_unique<Station>(agent_id, vehicle_.tcp_server.local_port(), errors_, udp_port);
    }
    bool closed_at_vehicle(const std::string& link) const {
        const auto downs = links_.items();
        return std::any_of(downs.begin(), downs.end(),
                           [&](const LinkEvent& e) { return !e.up && e.peer.peer_id == link; });
    }
    SessionState state_at_vehicle(const Station& s, uint64_t session_id) const {
        SessionDescriptor d;
        EXPECT_TRUE(vehicle_.describe_session_internal(s.link_at_vehicle(), session_id, &d));
        return d.state;
    }

    test::Recorder<LinkEvent> links_;
    test::Recorder<ErrorEvent> errors_;
    Runtime vehicle_;
};

// Names the cases of a table in test names and failure messages.
const auto case_name = [](const auto& info) { return std::string(info.param.name); };

struct VanishingCase {
    const char* name;
    bool same_station;  // each comes back as the same station, else as a new one
};
void PrintTo(const VanishingCase& c, std::ostream* os) { *os << c.name; }

class VanishedStations : public VanishedStationTest, public ::testing::WithParamInterface<VanishingCase> {};

// Stations that authenticate and vanish without a close, far more of them
// than the vehicle has places, never lock the next one out.
TEST_P(VanishedStations, LeaveRoomForTheNextOne) {
    std::vector<std::unique_ptr<Station>> vanished;
    for (uint32_t i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        vanished.push_back(station(GetParam().same_station ? 1001 : 2000 + i));
        ASSERT_NE(vanished.back()->open_session(), 0u);
        vanished.back()->vanish();
    }
    auto next = station(1001);
    EXPECT_NE(next->open_session(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Link, VanishedStations,
                         ::testing::Values(VanishingCase{"TheSameStationReconnects", true},
                                           VanishingCase{"NewStationsKeepComing", false}),
                         case_name);

// Holds the vehicle's reader of one link in the handling of the next
// authority request that arrives there, once the vehicle has answered it,
// until released (at the latest when the hold goes).
class ReaderHold {
public:
    ReaderHold(EventBus& bus, std::string link) : bus_(bus), state_(std::make_shared<State>()) {
        state_->link = std::move(link);
        subscription_ = bus_.subscribe_envelope([state = state_](const EnvelopeEvent& e) {
            if (e.peer.peer_id != state->link || e.envelope.family != AuthorityRequest::family ||
                e.envelope.message_type != AuthorityRequest::message_type || state->taken.exchange(true)) {
                return;
            }
            state->entered.set_value();
            state->released.wait();
        });
    }
    ~ReaderHold() {
        release();
        bus_.unsubscribe(subscription_);
    }
    ReaderHold(const ReaderHold&) = delete;
    ReaderHold& operator=(const ReaderHold&) = delete;

    bool entered() { return entered_.wait_for(test::kWait) == std::future_status::ready; }
    void release() {
        std::call_once(state_->release_once, [this] { state_->release.set_value(); });
    }

private:
    struct State {
        std::string link;
        std::atomic<bool> taken{false};
        std::promise<void> entered;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::once_flag release_once;
    };
    EventBus& bus_;
    std::shared_ptr<State> state_;
    std::future<void> entered_ = state_->entered.get_future();
    uint64_t subscription_ = 0;
};

// Bytes waiting to be read on this process's TCP socket between the two ports.
size_t bytes_waiting(uint16_t local_port, uint16_t peer_port) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in local{};
        sockaddr_in peer{};
        socklen_t local_len = sizeof local;
        socklen_t peer_len = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) == 0 &&
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) == 0 && local.sin_family == AF_INET &&
            ntohs(local.sin_port) == local_port && ntohs(peer.sin_port) == peer_port) {
            int waiting = 0;
            return ::ioctl(fd, FIONREAD, &waiting) == 0 ? static_cast<size_t>(waiting) : 0;
        }
    }
    return 0;
}

uint16_t port_of(const std::string& peer_id) {
    return static_cast<uint16_t>(std::stoi(peer_id.substr(peer_id.rfind(':') + 1)));
}

// A vehicle whose reader is held up past a station's lease end (a busy
// handler, a starved thread) reads the renewal that arrived meanwhile
// before it judges the station silent: control may lapse, but the
// connection and the session stay.
TEST_F(VanishedStationTest, StationRenewingWhileTheVehicleIsHeldUpKeepsItsSession) {
    auto holder = station(1001);
    const uint64_t session = holder->open_session();
    ASSERT_NE(session, 0u);
    const std::string link = holder->link_at_vehicle();
    ReaderHold hold(vehicle_.event_bus, link);
    ASSERT_EQ(holder->claim(kVehicle, 300), "authority-granted");
    ASSERT_TRUE(hold.entered());

    auto renewal = std::async(std::launch::async, [&] { return holder->renew(kVehicle, 3000); });
    ASSERT_TRUE(eventually([&] { return bytes_waiting(vehicle_.tcp_server.local_port(), port_of(link)) > 0; }));
    ASSERT_TRUE(eventually([&] { return !vehicle_.current_authority(nullptr); }));  // the lease has run out
    hold.release();

    EXPECT_NE(renewal.get(), "") << "the vehicle never read the renewal";
    EXPECT_FALSE(closed_at_vehicle(link));
    EXPECT_EQ(state_at_vehicle(*holder, session), SessionState::Active);
    EXPECT_EQ(holder->claim(kVehicle, 3000), "authority-granted");
}

// A station in control that vanishes is closed once its lease runs out
// unheard: control and its place are free for the next station.
TEST_F(VanishedStationTest, StationInControlThatVanishesFreesControlAndItsPlace) {
    auto holder = station(1001);
    ASSERT_NE(holder->open_session(), 0u);
    ASSERT_EQ(holder->claim(kVehicle, 500), "authority-granted");
    holder->vanish();

    EXPECT_TRUE(eventually([&] { return closed_at_vehicle(holder->link_at_vehicle()); }));
    EXPECT_TRUE(eventually([&] { return !vehicle_.current_authority(nullptr); }));
    auto next = station(1002);
    ASSERT_NE(next->open_session(), 0u);
    EXPECT_EQ(next->claim(kVehicle, 3000), "authority-granted");
}

struct QuietCase {
    const char* name;
    bool claimed;   // held control before going quiet
    bool released;  // gave it back itself, else another station took it
};
void PrintTo(const QuietCase& c, std::ostream* os) { *os << c.name; }

class QuietStation : public VanishedStationTest, public ::testing::WithParamInterface<QuietCase> {};

// A station linked without control may send nothing for as long as it
// likes. Another station's lease, granted later and run out unheard, shows
// that the quiet one's lease time has passed too.
TEST_P(QuietStation, WithoutControlKeepsItsConnection) {
    constexpr uint32_t lease_ms = 1000;
    auto quiet = station(1001);
    ASSERT_NE(quiet->open_session(), 0u);
    // Linked first, so that it takes control one round trip after the quiet
    // one got it: a quiet station still in control when its lease runs out
    // is rightly closed, however slow the build.
    auto other = station(1002);
    ASSERT_NE(other->open_session(), 0u);
    if (GetParam().claimed) {
        ASSERT_EQ(quiet->claim(kVehicle, lease_ms), "authority-granted");
    }
    if (GetParam().released) {
        ASSERT_EQ(quiet->release(kVehicle), "authority-released");
    }
    ASSERT_EQ(other->claim(kVehicle, lease_ms, true), "authority-granted");
    other->vanish();
    ASSERT_TRUE(eventually([&] { return closed_at_vehicle(other->link_at_vehicle()); }));

    EXPECT_EQ(quiet->claim(kVehicle, lease_ms), "authority-granted");
    EXPECT_FALSE(closed_at_vehicle(quiet->link_at_vehicle()));
}

INSTANTIATE_TEST_SUITE_P(Link, QuietStation,
                         ::testing::Values(QuietCase{"NeverInControl", false, false},
                                           QuietCase{"ReleasedControl", true, true},
                                           QuietCase{"ControlTakenByAnother", true, false}),
                         case_name);

// A UDP port no other test is handed, for a station to bind.
uint16_t free_udp_port() { return corvex::testing::free_port(SOCK_DGRAM); }

struct NewerSessionCase {
    const char* name;
    bool same_connection;
    bool old_in_control;
    bool other_program;  // the newer session comes from another program on the host
    SessionState older_after;
    bool old_closed;
};
void PrintTo(const NewerSessionCase& c, std::ostream* os) { *os << c.name; }

class NewerSession : public VanishedStationTest, public ::testing::WithParamInterface<NewerSessionCase> {};

// A newer session of the same station ends its earlier ones that hold no
// control: on the same connection the sessions, on another the connection.
// Another program on the host, with the same identity but its own UDP
// port, is another station.
TEST_P(NewerSession, OfTheSameStation) {
    const NewerSessionCase& c = GetParam();
    const uint16_t udp_port = free_udp_port();
    auto first = station(1001, udp_port);
    const uint64_t older = first->open_session();
    ASSERT_NE(older, 0u);
    if (c.old_in_control) {
        ASSERT_EQ(first->claim(kVehicle, 60000), "authority-granted");
    }
    std::unique_ptr<Station> second =
        c.same_connection ? nullptr : station(1001, c.other_program ? free_udp_port() : udp_port);
    Station& newer = c.same_connection ? *first : *second;
    ASSERT_NE(newer.open_session(), 0u);

    if (c.old_closed) {
        EXPECT_TRUE(eventually([&] { return closed_at_vehicle(first->link_at_vehicle()); }));
    }
    EXPECT_EQ(state_at_vehicle(*first, older), c.older_after);
    EXPECT_EQ(newer.claim(kVehicle, 3000), c.old_in_control ? "authority-held" : "authority-granted");
    if (!c.old_closed) {
        EXPECT_EQ(first->claim(kOtherVehicle, 3000), "authority-granted")
            << "the older connection still carries requests";
        EXPECT_FALSE(closed_at_vehicle(first->link_at_vehicle()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Link, NewerSession,
    ::testing::Values(NewerSessionCase{"OverTheSameConnection", true, false, false, SessionState::Closed, false},
                      NewerSessionCase{"OverTheSameConnectionWhileTheOldOneIsInControl", true, true, false,
                                       SessionState::Active, false},
                      NewerSessionCase{"OverAnotherConnection", false, false, false, SessionState::Lost, true},
                      NewerSessionCase{"WhileTheOldOneIsInControl", false, true, false, SessionState::Active, false},
                      NewerSessionCase{"FromAnotherProgramOnTheHost", false, false, true, SessionState::Active,
                                       false}),
    case_name);

// A station that connects again and again over its one connection passes
// control on as the monitor does: its newest session is confirmed, the one
// in control gives control back, the newest takes it. Each time it gets a
// session, control goes to the newest one, and at most the one that held
// control before stays live beside it.
TEST_F(VanishedStationTest, StationThatReconnectsOverItsConnectionKeepsFewLiveSessions) {
    auto reconnecting = station(1001);
    std::vector<uint64_t> sessions;
    uint64_t holder = 0;
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const uint64_t newest = reconnecting->open_session();
        ASSERT_NE(newest, 0u);
        sessions.push_back(newest);
        if (holder != 0) {
            ASSERT_EQ(reconnecting->release(kVehicle, holder), "authority-released");
        }
        ASSERT_EQ(reconnecting->claim(kVehicle, 60000), "authority-granted");
        holder = newest;

        std::vector<uint64_t> live;
        for (uint64_t id : sessions) {
            if (!session_ended(state_at_vehicle(*reconnecting, id))) {
                live.push_back(id);
            }
        }
        const std::vector<uint64_t> expected =
            sessions.size() == 1 ? sessions : std::vector<uint64_t>(sessions.end() - 2, sessions.end());
        EXPECT_EQ(live, expected);
    }
    EXPECT_FALSE(closed_at_vehicle(reconnecting->link_at_vehicle()));
}

}  // namespace
}  // namespace corvex
