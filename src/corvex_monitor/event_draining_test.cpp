/*
 * Drives drain_events through a real broadcast channel and checks what the apply functions leave
 * in the monitor's state, event ring and logs. The Draining fixture ties a CorvexMonitorInner to a
 * sender's subscription and a clock read from `now`, so each test sends events, drains, and
 * compares exact summaries and timestamps. Parameterized suites cover, case by case, the session
 * and agent filters on vehicle state, the ending of a taken-over session, and the rule for keeping
 * feature details. Tests that build ranked senders check that floods, renewal answers and
 * held-back bursts neither push out the authority answer nor hide the latest state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "src/corvex_monitor/event_draining.hpp"

namespace app_lib::corvex_monitor {
namespace {

namespace ev = corvex::events;
using corvex::types::AuthorityState;

// Tests derive other sessions from this one (own_session + 1 and so on), which the apply functions
// must reject or treat as given up; summaries show it as "session=8".
constexpr std::uint64_t own_session = 8;

// A monitor connected to 10.0.0.2:9696 (agent 1) on session 8, fed through a real channel.
class Draining : public ::testing::Test {
protected:
    Draining() {
        inner.config.remoteIp = "10.0.0.2";
        inner.config.remoteTcpPort = 9696;
        inner.sessionId = own_session;
        inner.clock = [this] { return std::optional(now); };
        inner.eventReceiver = sender.subscribe();
    }

    // An ASSERT inside a helper returns only from the helper; the failure is still recorded for
    // the test.
    void send(ev::Event e) { ASSERT_TRUE(sender.send(std::move(e))); }

    // Collects, in ring order, the summary of every ring entry of the given event type.
    std::vector<std::string> summaries(std::string_view type) const {
        std::vector<std::string> out;
        for (const auto& e : inner.events) {
            if (e.eventType == type) {
                out.push_back(e.summary);
            }
        }
        return out;
    }

    // message_id is set to the correlation id, so both show the same number in the summary; phase
    // comes from its raw byte through from_c.
    static ev::CommandResult result(std::uint64_t session, std::uint64_t correlation, std::uint8_t phase,
                                    std::uint8_t progress) {
        ev::CommandResult r;
        r.session_id = session;
        r.message_id = correlation;
        r.correlation_id = correlation;
        r.phase = ev::CommandPhase::from_c(phase);
        r.progress = progress;
        r.detail = "d";
        return r;
    }

    // lease_ms 3000 and code 3 appear in summaries as ttl_ms=3000 and reason=3.
    static ev::AuthorityStatus authority(std::uint8_t state, std::uint64_t session, std::string detail = "x") {
        ev::AuthorityStatus a;
        a.state = AuthorityState::from_c(state);
        a.session_id = session;
        a.lease_ms = 3000;
        a.code = 3;
        a.detail = std::move(detail);
        return a;
    }

    // A nonzero start time, so a stored receivedAtMs or updatedAtMs equal to `now` shows the clock
    // was read.
    std::uint64_t now = 50'000;
    corvex::broadcast::Sender<ev::Event> sender{corvex::runtime::EVENT_CHANNEL_CAPACITY};
    CorvexMonitorInner inner;
};

TEST_F(Draining, LinkAndErrorEventsOfTheOwnPeer) {
    send(ev::Link{"10.0.0.2:9696", false});
    send(ev::Link{"10.0.0.9:9696", false});
    send(ev::Link{"10.0.0.2:9696", true});
    send(ev::Error{"boom", 5});
    drain_events(inner);
    EXPECT_EQ(inner.linkState, "UP");
    EXPECT_EQ(summaries("link"), (std::vector<std::string>{"DOWN peer=10.0.0.2:9696", "UP peer=10.0.0.2:9696"}));
    EXPECT_EQ(inner.lastError, "boom");
    EXPECT_EQ(summaries("error"), std::vector<std::string>{"code=5 boom"});

    // Once connected, the recorded peer decides.
    inner.peer = corvex::types::PeerConnection{"10.0.0.2:9696", {}};
    inner.config.remoteIp = "10.0.0.3";
    send(ev::Link{"10.0.0.2:9696", false});
    drain_events(inner);
    EXPECT_EQ(inner.linkState, "DOWN");
}

// Phases 1 to 4 carry progress 25, 50, 75 and 100. Correlation 99 has no recorded kind and shows
// as "unknown" with phase "other:9". The session 9 result fails the session check, so five results
// remain. Only kind "land" adds landingProgress lines, one per result.
TEST_F(Draining, CommandResultsOfTheOwnSessionWithThePendingKind) {
    record_pending_command(inner, 11, "land");
    for (std::uint8_t phase = 1; phase <= 4; ++phase) {
        send(result(own_session, 11, phase, static_cast<std::uint8_t>(phase * 25)));
    }
    send(result(own_session, 99, 9, 0));
    send(result(own_session + 1, 11, 4, 100));
    drain_events(inner);

    const auto results = summaries("commandResult");
    ASSERT_EQ(results.size(), 5u);
    EXPECT_EQ(results[0], "session=8 message=11 correlation=11 kind=land phase=received result=0 progress=25% detail=d");
    EXPECT_EQ(results[4], "session=8 message=99 correlation=99 kind=unknown phase=other:9 result=0 progress=0% detail=d");
    EXPECT_EQ(summaries("landingProgress"),
              (std::vector<std::string>{"session=8 correlation=11 progress=25%", "session=8 correlation=11 progress=50%",
                                        "session=8 correlation=11 progress=75%",
                                        "session=8 correlation=11 progress=100%"}));
    // The ring's front is the first entry pushed, so it holds the phase 1 result.
    const auto& entry = inner.events.front();
    EXPECT_EQ(entry.correlationId, 11u);
    EXPECT_EQ(entry.commandPhase, "received");
    EXPECT_EQ(entry.resultCode, 0);
    EXPECT_EQ(entry.detail, "d");
    // A result, even the last phase, leaves the pending command recorded.
    EXPECT_EQ(inner.pendingCommands.at(11), "land");
}

// VehicleCoreState always sets connected, names the mode "NAV-" plus nav_mode, and copies position
// into the target. fixed gives two decimals for position (3.456 becomes 3.46) and one for battery
// (87.5%).
TEST_F(Draining, TelemetryOfTheOwnSession) {
    ev::VehicleCoreState core;
    core.session_id = own_session;
    core.agent_id = 1;
    core.armed = true;
    core.nav_mode = 4;
    core.position_x = 1;
    core.position_y = 2;
    core.position_z = 3.456f;
    core.battery_percent = 87.5f;
    send(core);
    drain_events(inner);
    ASSERT_TRUE(inner.vehicleTelemetry);
    EXPECT_EQ(inner.vehicleTelemetry->flightMode, "NAV-4");
    EXPECT_TRUE(inner.vehicleTelemetry->connected);
    EXPECT_EQ(inner.vehicleTelemetry->batteryPercent, 87.5f);
    EXPECT_EQ(inner.vehicleTelemetry->targetZM, 3.456f);
    EXPECT_FALSE(inner.vehicleTelemetry->batteryVoltageV);
    EXPECT_EQ(inner.vehicleTelemetry->receivedAtMs, now);
    EXPECT_EQ(summaries("vehicleCoreState"),
              std::vector<std::string>{"session=8 source=1 armed=true pos=(1.00,2.00,3.46) battery=87.5%"});

    // Px4State stores battery_remaining times 100, so 0.875 becomes 87.5. A NaN position is stored
    // as is and printed "NaN" by fixed.
    ev::Px4State px4;
    px4.session_id = own_session;
    px4.agent_id = 1;
    px4.connected = true;
    px4.flight_mode = "OFFBOARD";
    px4.landed_state = 2;
    px4.battery_remaining = 0.875f;
    px4.battery_voltage = 15.5f;
    px4.battery_current = 3.25f;
    px4.position_x = std::numeric_limits<float>::quiet_NaN();
    px4.yaw = 0.5f;
    px4.target_valid = true;
    send(px4);
    // Same session, agent 2: own_state rejects it, so the mode stays OFFBOARD and only one
    // px4State summary is pushed.
    ev::Px4State stranger = px4;
    stranger.agent_id = 2;
    stranger.flight_mode = "STRANGER";
    send(stranger);
    // Moving the clock by 10 shows receivedAtMs comes from this drain's time, not the earlier one.
    now += 10;
    drain_events(inner);
    const auto& t = *inner.vehicleTelemetry;
    EXPECT_EQ(t.flightMode, "OFFBOARD");
    EXPECT_EQ(t.batteryPercent, 87.5f);
    EXPECT_EQ(t.batteryVoltageV, 15.5f);
    EXPECT_EQ(t.batteryCurrentA, 3.25f);
    EXPECT_EQ(t.landedState, 2);
    EXPECT_TRUE(std::isnan(t.xM));
    EXPECT_EQ(t.receivedAtMs, now);
    EXPECT_EQ(summaries("px4State"),
              std::vector<std::string>{
                  "session=8 source=1 armed=false mode=OFFBOARD landed=2 pos=(NaN,0.00,0.00) battery=87.5%"});
}

// State counts only when it comes on the recorded session from that
// session's vehicle: a replaced session may still carry the state of another
// vehicle under the same agent id.
struct StateOrigin {
    const char* name;
    bool recorded;  // a session is recorded
    std::uint64_t session;
    std::uint32_t agent;
    bool taken;
};

void PrintTo(const StateOrigin& c, std::ostream* os) { *os << c.name; }

class StateOrigins : public Draining, public ::testing::WithParamInterface<StateOrigin> {};

// The loop resets the telemetry before each event, so a state taken from the first event cannot
// satisfy the check for the second. The variant index names the failing event.
TEST_P(StateOrigins, DecideWhetherTheStateIsTaken) {
    const StateOrigin& c = GetParam();
    if (!c.recorded) {
        inner.sessionId.reset();
    }
    ev::VehicleCoreState core;
    core.session_id = c.session;
    core.agent_id = c.agent;
    ev::Px4State px4;
    px4.session_id = c.session;
    px4.agent_id = c.agent;
    for (const ev::Event& event : {ev::Event(core), ev::Event(px4)}) {
        inner.vehicleTelemetry.reset();
        send(event);
        drain_events(inner);
        EXPECT_EQ(inner.vehicleTelemetry.has_value(), c.taken) << event.index();
    }
}

// NoSessionRecorded compares an empty optional with 8, which is false. NoSessionInTheState sends
// session 0, which differs from 8.
INSTANTIATE_TEST_SUITE_P(Cases, StateOrigins,
                         ::testing::Values(StateOrigin{"OwnSessionAndVehicle", true, own_session, 1, true},
                                           StateOrigin{"AnotherSession", true, own_session - 1, 1, false},
                                           StateOrigin{"AnotherVehicle", true, own_session, 2, false},
                                           StateOrigin{"NoSessionRecorded", false, own_session, 1, false},
                                           StateOrigin{"NoSessionInTheState", true, 0, 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// State on a session that a connect gave up on over the recorded session's
// connection: the vehicle took that session and ended the recorded one,
// unless the vehicle confirms control of the recorded one, the state is not
// from the recorded session's vehicle, or the session is older than the
// recorded one.
struct TakenOverCase {
    const char* name;
    std::uint64_t session;
    std::uint32_t agent;
    const char* authority;  // the word of the recorded session
    bool ended;
};

void PrintTo(const TakenOverCase& c, std::ostream* os) { *os << c.name; }

class TakenOverSessions : public Draining, public ::testing::WithParamInterface<TakenOverCase> {};

// The state is rebuilt on each pass because an ended case clears sessionId and givenUpSessions.
// The given-up list is {7, 9, 10} around the recorded session 8.
TEST_P(TakenOverSessions, EndTheRecordedOneUnlessInControl) {
    const TakenOverCase& c = GetParam();
    ev::VehicleCoreState core;
    core.session_id = c.session;
    core.agent_id = c.agent;
    ev::Px4State px4;
    px4.session_id = c.session;
    px4.agent_id = c.agent;
    for (const ev::Event& event : {ev::Event(core), ev::Event(px4)}) {
        inner.sessionId = own_session;
        inner.sessionState = "ACTIVE";
        inner.authorityState = c.authority;
        inner.givenUpSessions = {own_session - 1, own_session + 1, own_session + 2};
        send(event);
        drain_events(inner);
        EXPECT_EQ(inner.sessionId.has_value(), !c.ended) << event.index();
        EXPECT_EQ(inner.sessionState, c.ended ? "CLOSED" : "ACTIVE") << event.index();
        EXPECT_EQ(inner.authorityState, c.ended ? "WAIT" : c.authority) << event.index();
        EXPECT_EQ(inner.givenUpSessions.empty(), c.ended) << event.index();
        EXPECT_EQ(inner.lastNote == "Corvex 会话已中断", c.ended) << event.index();
    }
}

// Only CONTROLLER protects the recorded session, so REQUESTING and LOST end it like WAIT. Session
// 11 is not given up. Session 8 is not newer than the recorded one. Session 7 is given up but
// older.
INSTANTIATE_TEST_SUITE_P(
    Cases, TakenOverSessions,
    ::testing::Values(TakenOverCase{"EarlierGivenUpSession", own_session + 1, 1, "WAIT", true},
                      TakenOverCase{"NewestGivenUpSession", own_session + 2, 1, "WAIT", true},
                      TakenOverCase{"WhileControlIsRequested", own_session + 1, 1, "REQUESTING", true},
                      TakenOverCase{"AfterControlWasJudgedLost", own_session + 1, 1, "LOST", true},
                      TakenOverCase{"WhileInControl", own_session + 1, 1, "CONTROLLER", false},
                      TakenOverCase{"AnotherVehicle", own_session + 1, 2, "WAIT", false},
                      TakenOverCase{"SessionNotGivenUp", own_session + 3, 1, "WAIT", false},
                      TakenOverCase{"TheRecordedSession", own_session, 1, "WAIT", false},
                      TakenOverCase{"GivenUpSessionOlderThanTheRecorded", own_session - 1, 1, "WAIT", false}),
    [](const auto& info) { return std::string(info.param.name); });

// What a drained link event leaves for a connect to read: the word of a peer
// whose connection it was handed before the drain.
TEST_F(Draining, LinkMemoryTellsAConnectWhatCameAfterItsHandover) {
    const std::string peer = "10.0.0.5:9696";
    send(ev::Link{peer, false});
    drain_events(inner);
    const std::uint64_t handedOver = inner.linkEventsSeen;
    EXPECT_EQ(known_link_state(inner, peer, handedOver), "UP") << "a loss from before the handover";
    EXPECT_EQ(known_link_state(inner, "10.0.0.6:9696", handedOver), "UP") << "nothing heard of the peer";
    send(ev::Link{peer, true});
    drain_events(inner);
    EXPECT_EQ(known_link_state(inner, peer, handedOver), "UP");
    send(ev::Link{peer, false});
    drain_events(inner);
    EXPECT_EQ(known_link_state(inner, peer, handedOver), "DOWN");
    EXPECT_EQ(inner.linkState, "WAIT") << "another peer than the configured one";

    // The third field marks the link inbound, and remember_link returns before storing such
    // events.
    send(ev::Link{"10.0.0.7:40000", false, true});
    drain_events(inner);
    EXPECT_FALSE(inner.linkMemory.contains("10.0.0.7:40000")) << "a connection to our listen port";

    for (std::size_t i = 0; i < link_memory_capacity + 6; ++i) {
        send(ev::Link{"10.0.1." + std::to_string(i) + ":9696", true});
        if (i % 30 == 29) {
            drain_events(inner);
        }
    }
    drain_events(inner);
    EXPECT_EQ(inner.linkMemory.size(), link_memory_capacity);
    EXPECT_FALSE(inner.linkMemory.contains(peer)) << "the peer heard of longest ago makes room";
    EXPECT_TRUE(inner.linkMemory.contains("10.0.1." + std::to_string(link_memory_capacity + 5) + ":9696"));
}

// authorityRequestedAtMs is set only to show that an own-session status resets it. The session 9
// status is only logged as ignored, showing the active session as Some(8).
TEST_F(Draining, AuthorityStatusesOfTheOwnSession) {
    inner.authorityRequestedAtMs = 1;
    send(authority(2, own_session + 1));
    send(authority(2, own_session));
    send(authority(2, own_session));
    drain_events(inner);
    EXPECT_EQ(inner.authorityState, "CONTROLLER");
    EXPECT_EQ(inner.lastNote, "已取得控制权");
    EXPECT_EQ(inner.lastAuthorityRenewMs, now);
    EXPECT_FALSE(inner.authorityRequestedAtMs);
    // The second grant finds wasController set and writes no log line.
    ASSERT_EQ(inner.logs.size(), 1u) << "a repeated grant writes no second log line";
    EXPECT_EQ(inner.logs.front().message, "已取得控制权");
    EXPECT_EQ(summaries("authorityStatusIgnored"),
              std::vector<std::string>{"session=9 active_session=Some(8) state=Controller detail=x"});
    EXPECT_EQ(summaries("authorityStatus").front(), "session=8 state=CONTROLLER ttl_ms=3000 reason=3 detail=x");

    // State 5 maps to RELEASED. That branch touches neither lastNote nor lastError, which the
    // earlier grant cleared.
    send(authority(5, own_session));
    drain_events(inner);
    EXPECT_EQ(inner.authorityState, "RELEASED");
    EXPECT_EQ(inner.lastNote, "已取得控制权");
    EXPECT_FALSE(inner.lastError);

    // A rejection writes the same text to lastError, authorityRefusal and a warn log line.
    send(authority(6, own_session, "busy"));
    drain_events(inner);
    EXPECT_EQ(inner.authorityState, "REJECTED");
    EXPECT_EQ(inner.lastError, "control authority REJECTED: busy (reason=3)");
    EXPECT_EQ(inner.lastNote, "未取得控制权");
    EXPECT_EQ(inner.logs.back().level, "warn");
    EXPECT_EQ(inner.logs.back().message, "control authority REJECTED: busy (reason=3)");

    // State 7 is an Other name, which authority_word maps to UNKNOWN.
    send(authority(7, own_session));
    drain_events(inner);
    EXPECT_EQ(inner.authorityState, "UNKNOWN");

    // With no session recorded, the ignored line shows active_session=None and the raw state as
    // Other(7).
    inner.sessionId.reset();
    send(authority(7, own_session));
    drain_events(inner);
    EXPECT_EQ(summaries("authorityStatusIgnored").back(), "session=8 active_session=None state=Other(7) detail=x");
}

// A failed list still replaces featureNames; only featureStatus tells of the failure.
TEST_F(Draining, FeatureListsAndDetails) {
    ev::FeatureListEvent list;
    list.session_id = own_session;
    list.correlation_id = 3;
    list.success = false;
    list.message = "denied";
    list.feature_names = {"a"};
    send(list);
    drain_events(inner);
    EXPECT_EQ(inner.featureNames, std::vector<std::string>{"a"});
    EXPECT_EQ(inner.featureStatus, "FeatureList 失败: denied");
    EXPECT_EQ(summaries("featureList"), std::vector<std::string>{"success=false correlation=3 count=1 denied"});

    // list.message stays "denied", so the successful list's summary still carries it. The two gets
    // have no name and key to "feature-5"; insert_or_assign keeps one entry holding the later
    // group, g2. Success keeps it although "feature-5" is not listed.
    list.success = true;
    list.feature_names = {"a", "b"};
    send(list);
    ev::FeatureGetEvent get;
    get.session_id = own_session;
    get.correlation_id = 5;
    get.success = true;
    get.running = true;
    get.group = "g1";
    send(get);
    get.group = "g2";
    send(get);
    drain_events(inner);
    EXPECT_EQ(inner.featureStatus, "FeatureGet 已更新: feature-5");
    ASSERT_EQ(inner.featureDetails.size(), 1u);
    EXPECT_EQ(inner.featureDetails.at("feature-5").group, "g2");
    EXPECT_EQ(inner.featureDetails.at("feature-5").updatedAtMs, now);
    EXPECT_EQ(summaries("featureList").back(), "success=true correlation=3 count=2 denied");
    EXPECT_EQ(summaries("featureGet").back(), "success=true correlation=5 feature=feature-5 running=true");
}

// A detail is kept for a name the vehicle listed or described with success,
// and only from the recorded session; the status says how the request went.
struct DetailAnswer {
    const char* name;
    std::uint64_t session;
    bool success;
    const char* feature;
    bool kept;
    const char* status;
};

void PrintTo(const DetailAnswer& c, std::ostream* os) { *os << c.name; }

class DetailAnswers : public Draining, public ::testing::WithParamInterface<DetailAnswer> {};

// keep_detail drops a detail only when it is both failed and unlisted; featureStatus follows the
// request's success either way.
TEST_P(DetailAnswers, AreKeptForListedOrDescribedNames) {
    const DetailAnswer& c = GetParam();
    inner.featureNames = {"camera"};
    ev::FeatureGetEvent get;
    get.session_id = c.session;
    get.correlation_id = 5;
    get.success = c.success;
    get.message = "m";
    get.feature_name = c.feature;
    send(get);
    drain_events(inner);
    EXPECT_EQ(inner.featureDetails.size(), c.kept ? 1u : 0u);
    EXPECT_EQ(inner.featureStatus, c.status);
}

// AnotherSession returns before any field changes, so featureStatus keeps its starting word
// "WAIT".
INSTANTIATE_TEST_SUITE_P(
    Cases, DetailAnswers,
    ::testing::Values(DetailAnswer{"ListedAndFailed", own_session, false, "camera", true, "FeatureGet 失败: m"},
                      DetailAnswer{"UnlistedAndDescribed", own_session, true, "lidar", true, "FeatureGet 已更新: lidar"},
                      DetailAnswer{"UnlistedAndFailed", own_session, false, "nothing", false, "FeatureGet 失败: m"},
                      DetailAnswer{"UnnamedAndDescribed", own_session, true, "", true, "FeatureGet 已更新: feature-5"},
                      DetailAnswer{"AnotherSession", own_session + 1, true, "camera", false, "WAIT"}),
    [](const auto& info) { return std::string(info.param.name); });

// The list's session check runs before featureNames or featureStatus are written, so both keep
// their earlier values.
TEST_F(Draining, AFeatureListOfAnotherSessionIsNotTaken) {
    inner.featureNames = {"camera"};
    ev::FeatureListEvent list;
    list.session_id = own_session + 1;
    list.success = true;
    list.feature_names = {"other"};
    send(list);
    drain_events(inner);
    EXPECT_EQ(inner.featureNames, std::vector<std::string>{"camera"});
    EXPECT_EQ(inner.featureStatus, "WAIT");
}

// Described names beyond the table's room push out the detail updated longest ago.
TEST_F(Draining, TheDetailTableIsBounded) {
    ev::FeatureGetEvent get;
    get.session_id = own_session;
    get.success = true;
    for (std::size_t i = 0; i < feature_detail_capacity + 8; ++i) {
        get.feature_name = "f" + std::to_string(i);
        send(get);
        drain_events(inner);
        ++now;
    }
    EXPECT_EQ(inner.featureDetails.size(), feature_detail_capacity);
    EXPECT_FALSE(inner.featureDetails.contains("f7"));
    EXPECT_TRUE(inner.featureDetails.contains("f8"));
    EXPECT_TRUE(inner.featureDetails.contains("f" + std::to_string(feature_detail_capacity + 7)));
}

// 40 events: the first call takes 32, the second the remaining 8, and the third finds the channel
// empty.
TEST_F(Draining, TakesAtMost32EventsPerCall) {
    for (int i = 0; i < 40; ++i) {
        send(ev::Error{"e" + std::to_string(i), 1});
    }
    drain_events(inner);
    EXPECT_EQ(inner.events.size(), 32u);
    drain_events(inner);
    EXPECT_EQ(inner.events.size(), 40u);
    drain_events(inner);
    EXPECT_EQ(inner.events.size(), 40u);
}

// Picks the warn lines from the "runtime" source, where log_dropped_events writes.
std::vector<std::string> drop_logs(const CorvexMonitorInner& inner) {
    std::vector<std::string> out;
    for (const auto& log : inner.logs) {
        if (log.level == "warn" && log.source == "runtime") {
            out.push_back(log.message);
        }
    }
    return out;
}

// What the channel lost is counted, and the drain goes on with the oldest
// event still held; losses are logged at most once per interval, with the
// count of everything lost since the last line.
TEST_F(Draining, ALaggingReceiverCountsWhatItLostAndGoesOn) {
    for (int i = 0; i < 70; ++i) {
        send(ev::Error{"e" + std::to_string(i), 1});
    }
    drain_events(inner);
    ASSERT_EQ(inner.events.size(), 32u);
    EXPECT_EQ(inner.events.front().summary, "code=1 e6");
    EXPECT_EQ(drop_logs(inner), std::vector<std::string>{"事件通道溢出，已丢弃 6 条事件"});

    // 32 events are still unread, and 100 more overflow the channel again: the 68 newly lost are
    // counted but not logged within the interval. The next interval logs all 68, and a later one
    // logs nothing because the count is back to zero.
    for (int i = 0; i < 100; ++i) {
        send(ev::Error{"f" + std::to_string(i), 1});
    }
    drain_events(inner);
    EXPECT_EQ(drop_logs(inner).size(), 1u) << "not again within the interval";
    now += dropped_events_log_interval_ms;
    drain_events(inner);
    EXPECT_EQ(drop_logs(inner).back(), "事件通道溢出，已丢弃 68 条事件");
    now += dropped_events_log_interval_ms;
    drain_events(inner);
    EXPECT_EQ(drop_logs(inner).size(), 2u) << "nothing more was lost";
}

// Thousands of notices about other hosts' connections cannot push out the
// vehicle's answer about the monitor's own lease.
TEST(DrainingARankedChannel, AFloodOfInboundLinksKeepsTheAuthorityAnswer) {
    corvex::broadcast::Sender<ev::Event> sender{corvex::runtime::EVENT_CHANNEL_CAPACITY, &ev::channel_rank};
    CorvexMonitorInner inner;
    inner.sessionId = own_session;
    inner.authorityState = "REQUESTING";
    inner.eventReceiver = sender.subscribe();
    ev::AuthorityStatus granted;
    granted.state = AuthorityState::from_c(2);
    granted.session_id = own_session;
    ASSERT_TRUE(sender.send(ev::Link{"10.0.0.9:40000", true, true}));
    ASSERT_TRUE(sender.send(granted));
    for (int i = 1; i <= 2000; ++i) {
        ASSERT_TRUE(sender.send(ev::Link{"10.0.0.9:" + std::to_string(40000 + i), i % 2 == 0, true}));
    }
    drain_events(inner);
    EXPECT_EQ(inner.authorityState, "CONTROLLER");
    EXPECT_EQ(drop_logs(inner), std::vector<std::string>{"事件通道溢出，已丢弃 1938 条事件"});
}

// The vehicle's grant of control, and its state, on the monitor's own
// session (agent 1).
ev::AuthorityStatus own_grant() {
    ev::AuthorityStatus granted;
    granted.state = AuthorityState::from_c(2);
    granted.session_id = own_session;
    return granted;
}

// The own session and agent 1, the vehicle agent the ranked tests configure through
// config.agentId.
template <typename State>
State own_state() {
    State state;
    state.session_id = own_session;
    state.agent_id = 1;
    return state;
}

// With control held the vehicle answers every renewal; answers the monitor
// has read must not crowd out the states that follow, however long the
// session runs. A channel of 4 shows within a few rounds what one of 64
// shows after a minute.
TEST(DrainingARankedChannel, StatesKeepComingAmongRenewalAnswers) {
    corvex::broadcast::Sender<ev::Event> sender{4, &ev::channel_rank};
    CorvexMonitorInner inner;
    inner.sessionId = own_session;
    inner.config.agentId = 1;
    inner.authorityState = "CONTROLLER";
    inner.eventReceiver = sender.subscribe();
    const auto renewed = own_grant();
    auto core = own_state<ev::VehicleCoreState>();
    for (int second = 1; second <= 3600; ++second) {
        ASSERT_TRUE(sender.send(renewed));
        core.position_z = static_cast<float>(second);
        ASSERT_TRUE(sender.send(core));
        drain_events(inner);
        ASSERT_TRUE(inner.vehicleTelemetry);
        ASSERT_EQ(inner.vehicleTelemetry->targetZM, static_cast<float>(second)) << "state lost after " << second << " s";
    }
    EXPECT_EQ(inner.authorityState, "CONTROLLER");
    EXPECT_TRUE(drop_logs(inner).empty());
}

// A link held for seconds and let go hands over all its states at once, more
// than the channel holds: the older states make room unnoticed, the answer
// among them is kept, and the latest state is shown.
TEST(DrainingARankedChannel, AHeldBackBurstOfStatesLosesNothingNeeded) {
    corvex::broadcast::Sender<ev::Event> sender{corvex::runtime::EVENT_CHANNEL_CAPACITY, &ev::channel_rank,
                                                &ev::channel_supersedes};
    CorvexMonitorInner inner;
    inner.sessionId = own_session;
    inner.config.agentId = 1;
    inner.authorityState = "REQUESTING";
    inner.eventReceiver = sender.subscribe();
    const auto granted = own_grant();
    auto core = own_state<ev::VehicleCoreState>();
    auto px4 = own_state<ev::Px4State>();
    for (int i = 1; i <= 200; ++i) {
        core.position_z = static_cast<float>(i);
        px4.position_z = static_cast<float>(i);
        ASSERT_TRUE(sender.send(core));
        ASSERT_TRUE(sender.send(px4));
        if (i == 100) {
            ASSERT_TRUE(sender.send(granted));
        }
    }
    for (int batch = 0; batch < 4; ++batch) drain_events(inner);
    EXPECT_EQ(inner.authorityState, "CONTROLLER");
    ASSERT_TRUE(inner.vehicleTelemetry);
    EXPECT_EQ(inner.vehicleTelemetry->zM, 200.0f);
    EXPECT_TRUE(drop_logs(inner).empty());
}

// With no receiver, drain_events only runs log_dropped_events, which returns at a zero count. The
// sender is destroyed at the block's end, so the next drain meets a closed channel and applies
// nothing.
TEST(DrainingWithoutChannel, DoesNothing) {
    CorvexMonitorInner inner;
    drain_events(inner);
    EXPECT_TRUE(inner.events.empty());
    {
        corvex::broadcast::Sender<ev::Event> sender(4);
        inner.eventReceiver = sender.subscribe();
    }
    drain_events(inner);
    EXPECT_TRUE(inner.events.empty());
}

}  // namespace
}  // namespace app_lib::corvex_monitor
