#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/runtime/replay_guard.hpp"
#include "link/runtime/session_table.hpp"

namespace corvex {
namespace {

// Sender 1:2:7 unless `sender` says otherwise.
ReplayStamp stamp(uint64_t id, const std::string& link = "L", uint64_t expires_at_ms = 0,
                  const std::string& sender = "1:2:7") {
    return ReplayStamp{sender + ":" + std::to_string(id), id, link, expires_at_ms};
}

// The session `id` of `link` in `state`, created when absent.
SessionDescriptor* put(SessionTable& table, const std::string& link, uint64_t id, SessionState state) {
    SessionDescriptor* s = table.touch(link + "#" + std::to_string(id));
    s->peer.peer_id = link;
    s->session_id = id;
    s->state = state;
    return s;
}

TEST(ReplayGuard, RefusesAKeyUntilItsFrameHasExpired) {
    ReplayGuard guard(16, 4);
    EXPECT_TRUE(guard.insert(stamp(42, "L", 6000), 5000));
    EXPECT_FALSE(guard.insert(stamp(42, "L", 6000), 5500));
    EXPECT_FALSE(guard.insert(stamp(42, "L", 6000), 6000));  // exactly at its expiry the frame still counts
    EXPECT_TRUE(guard.insert(stamp(43), 6001));               // the clock passing 6000 forgets the first key
    EXPECT_EQ(guard.size(), 1u);
    EXPECT_TRUE(guard.insert(stamp(42, "L", 6000), 6001));
}

TEST(ReplayGuard, ALinkGoingDownForgetsOnlyTheKeysAndFloorsThatCameOverIt) {
    ReplayGuard guard(3, 4);
    ASSERT_TRUE(guard.insert(stamp(1, "A"), 100));
    ASSERT_TRUE(guard.insert(stamp(2, "B"), 100));
    ASSERT_TRUE(guard.insert(stamp(3, ""), 100));
    ASSERT_TRUE(guard.insert(stamp(4, "B"), 100));  // pushes out 1, leaving a floor on A
    ASSERT_EQ(guard.size(), 3u);

    guard.forget_link("B");
    guard.forget_link("");  // tied to no link: stays
    EXPECT_EQ(guard.size(), 1u);
    EXPECT_FALSE(guard.insert(stamp(3, "B"), 100));
    EXPECT_FALSE(guard.insert(stamp(1, "B"), 100));  // A's floor holds on every link
    EXPECT_TRUE(guard.insert(stamp(2, "C"), 100));   // a restarted id, after B went down

    guard.forget_link("A");
    EXPECT_TRUE(guard.insert(stamp(1, "C"), 100));
}

TEST(ReplayGuard, KeysPushedOutBeyondCapacityStayRefusedByTheirSendersFloor) {
    ReplayGuard guard(3, 4);
    for (uint64_t id : {10, 11, 12}) {
        ASSERT_TRUE(guard.insert(stamp(id), 100));
    }
    EXPECT_TRUE(guard.insert(stamp(13), 100));  // 10 goes
    EXPECT_EQ(guard.size(), 3u);
    EXPECT_FALSE(guard.insert(stamp(10), 1'000'000));
    EXPECT_FALSE(guard.insert(stamp(9), 100));                      // under the floor, though never seen
    EXPECT_FALSE(guard.insert(stamp(11), 100));                     // still held
    EXPECT_TRUE(guard.insert(stamp(10, "L", 0, "1:2:8"), 100));     // another sender
    EXPECT_TRUE(guard.insert(stamp(10, "L", 0, "2:2:7"), 100));     // another key epoch
    guard.clear();
    EXPECT_EQ(guard.size(), 0u);
    EXPECT_TRUE(guard.insert(stamp(10), 100));
}

TEST(ReplayGuard, WithEveryFloorTakenAKeyThatWouldNeedAnotherIsRefused) {
    ReplayGuard guard(1, 1);
    ASSERT_TRUE(guard.insert(stamp(1, "A"), 100));
    ASSERT_TRUE(guard.insert(stamp(2, "B"), 100));  // pushes out 1, whose floor on A is the only one
    const ReplayStamp other_sender = stamp(5, "B", 0, "1:2:8");
    EXPECT_FALSE(guard.insert(other_sender, 100));  // 2 on B would go without a floor
    EXPECT_EQ(guard.size(), 1u);

    guard.forget_link("A");
    EXPECT_TRUE(guard.insert(other_sender, 100));
    EXPECT_FALSE(guard.insert(stamp(2, "C"), 100));  // 2 on B went behind a floor
}

TEST(SessionTable, AFullTableGivesWayOnlyWithSessionsThatAreNotActive) {
    SessionTable table(2);
    SessionDescriptor* active = table.touch("p#1");
    active->state = SessionState::Active;
    table.touch("p#2")->state = SessionState::Invalid;

    SessionDescriptor* third = table.touch("p#3");
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(table.find("p#2"), nullptr);
    ASSERT_NE(table.find("p#1"), nullptr);

    third->state = SessionState::Active;
    EXPECT_EQ(table.touch("p#4"), nullptr);
    EXPECT_EQ(table.size(), 2u);
}

// When every session is ACTIVE, a full table makes room with the one
// updated longest ago among those this runtime opened and then replaced by
// a newer one it opened on the same link; the peers' sessions stay.
TEST(SessionTable, AFullTableOfActiveSessionsGivesWayWithTheOpenersReplacedOnes) {
    SessionTable table(4);
    auto add = [&](const std::string& link, uint64_t id, bool opened_locally) {
        put(table, link, id, SessionState::Active)->opened_locally = opened_locally;
    };
    add("peer", 1, false);
    add("peer", 2, false);
    add("a", 3, true);
    add("a", 4, true);

    ASSERT_NE(table.touch("a#5"), nullptr);
    EXPECT_EQ(table.find("a#3"), nullptr);
    EXPECT_NE(table.find("peer#1"), nullptr) << "replaced as the peer opened it, it is the peer's to end";
    table.find("a#5")->state = SessionState::Handshaking;
    EXPECT_NE(table.touch("b#6"), nullptr) << "gives way itself: it is not ACTIVE";
    add("b", 6, true);
    EXPECT_EQ(table.touch("b#7"), nullptr) << "a#4 and b#6 are the newest of their links";
}

// The earlier live sessions of a station on the link of its newer one; a
// station is its address, identity and announced UDP port.
TEST(SessionTable, EarlierSessionsOfAStationAreItsLiveOnesOnTheSameLink) {
    SessionTable table(16);
    auto add = [&](const std::string& link, uint64_t id, uint32_t agent_id, uint16_t udp_port,
                   SessionState state = SessionState::Active) {
        SessionDescriptor* s = put(table, link, id, state);
        s->peer.address = "10.0.0.5";
        s->udp_peer = PeerInfo{link, "10.0.0.5", udp_port};
        s->peer_identity = EndpointIdentity{1, agent_id, 2, {}};
        return s;
    };
    add("L", 1, 1007, 9797);
    add("L", 2, 1007, 9797, SessionState::Lost);
    add("L", 3, 1007, 9798);  // another program's port
    add("L", 4, 1008, 9797);  // another identity
    add("M", 5, 1007, 9797);  // another link
    add("L", 7, 1007, 9797, SessionState::Handshaking);
    const SessionDescriptor newer = *add("L", 6, 1007, 9797);

    std::vector<uint64_t> earlier;
    for (const SessionDescriptor* s : table.earlier_sessions_of_station(newer)) {
        earlier.push_back(s->session_id);
    }
    EXPECT_EQ(earlier, std::vector<uint64_t>{1});
    EXPECT_TRUE(same_station(newer, *table.find("M#5")));
    EXPECT_FALSE(same_station(newer, *table.find("L#3")));
}

TEST(SessionTable, LinkLossMarksOnlyThatPeersLiveSessions) {
    SessionTable table(8);
    auto add = [&](const std::string& peer, uint64_t id, SessionState state) { put(table, peer, id, state); };
    add("a", 1, SessionState::Active);
    add("a", 2, SessionState::Invalid);
    add("a", 3, SessionState::Closed);
    add("a", 4, SessionState::Handshaking);
    add("b", 1, SessionState::Active);
    table.mark_peer_lost("a");
    EXPECT_EQ(table.find("a#1")->state, SessionState::Lost);
    EXPECT_EQ(table.find("a#2")->state, SessionState::Invalid);
    EXPECT_EQ(table.find("a#3")->state, SessionState::Closed);
    EXPECT_EQ(table.find("a#4")->state, SessionState::Lost);
    EXPECT_EQ(table.find("b#1")->state, SessionState::Active);
}

TEST(SessionTable, ASendersSessionByIdIsItsLiveOneWhenItReconnectedWithTheSameId) {
    SessionTable table(8);
    auto add = [&](const std::string& peer, uint32_t agent_id, SessionState state) {
        SessionDescriptor* s = table.touch(peer + "#1");
        s->peer.peer_id = peer;
        s->session_id = 1;
        s->peer_identity = EndpointIdentity{1, agent_id, 0, {}};
        s->state = state;
    };
    add("old", 1001, SessionState::Lost);
    EXPECT_EQ(table.find_by_id_from(1, EndpointIdentity{1, 1001, 0, {}})->peer.peer_id, "old");
    add("new", 1001, SessionState::Active);
    add("other", 1002, SessionState::Active);
    EXPECT_EQ(table.find_by_id_from(1, EndpointIdentity{1, 1001, 0, {}})->peer.peer_id, "new");
    EXPECT_EQ(table.find_by_id_from(1, EndpointIdentity{2, 1001, 0, {}}), nullptr);
    EXPECT_EQ(table.find_by_id_from(2, EndpointIdentity{1, 1001, 0, {}}), nullptr);
}

}  // namespace
}  // namespace corvex
