#include <gtest/gtest.h>

#include "link/runtime/replay_guard.hpp"
#include "link/runtime/session_table.hpp"

namespace corvex {
namespace {

TEST(ReplayGuard, RefusesAKeyUntilItsFrameHasExpired) {
    ReplayGuard guard(16);
    EXPECT_TRUE(guard.insert("1:2:7:42", 6000, 5000));
    EXPECT_FALSE(guard.insert("1:2:7:42", 6000, 5500));
    EXPECT_FALSE(guard.insert("1:2:7:42", 6000, 6000));  // exactly at its expiry the frame still counts
    EXPECT_TRUE(guard.insert("1:2:7:43", 0, 6001));      // the clock passing 6000 forgets the first key
    EXPECT_EQ(guard.size(), 1u);
    EXPECT_TRUE(guard.insert("1:2:7:42", 6000, 6001));
}

TEST(ReplayGuard, KeysWithoutExpiryStayUntilCapacityPushesTheOldestOut) {
    ReplayGuard guard(3);
    for (const char* key : {"a", "b", "c"}) {
        ASSERT_TRUE(guard.insert(key, 0, 100));
    }
    EXPECT_FALSE(guard.insert("a", 0, 1'000'000));
    EXPECT_TRUE(guard.insert("d", 0, 100));  // "a" goes
    EXPECT_EQ(guard.size(), 3u);
    EXPECT_FALSE(guard.insert("b", 0, 100));
    EXPECT_TRUE(guard.insert("a", 0, 100));
    guard.clear();
    EXPECT_EQ(guard.size(), 0u);
    EXPECT_TRUE(guard.insert("b", 0, 100));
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

TEST(SessionTable, LinkLossMarksOnlyThatPeersLiveSessions) {
    SessionTable table(8);
    auto add = [&](const std::string& peer, uint64_t id, SessionState state) {
        SessionDescriptor* s = table.touch(peer + "#" + std::to_string(id));
        s->peer.peer_id = peer;
        s->session_id = id;
        s->state = state;
    };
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

}  // namespace
}  // namespace corvex
