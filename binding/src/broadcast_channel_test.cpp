#include "binding/src/broadcast_channel.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvex::broadcast {
namespace {

std::optional<int> value_of(const TryRecv<int>& r) {
    if (const int* v = std::get_if<int>(&r)) return *v;
    return std::nullopt;
}

TEST(BroadcastChannel, LaggingReceiverLearnsWhatItLostThenReadsTheNewest) {
    Sender<int> sender(64);
    auto receiver = sender.subscribe();
    for (int i = 0; i < 70; ++i) ASSERT_TRUE(sender.send(i));

    auto first = receiver.try_recv();
    ASSERT_TRUE(std::holds_alternative<Lagged>(first));
    EXPECT_EQ(std::get<Lagged>(first).missed, 6u);
    for (int i = 6; i < 70; ++i) EXPECT_EQ(value_of(receiver.try_recv()), i);
    EXPECT_TRUE(std::holds_alternative<Empty>(receiver.try_recv()));
}

// Negative numbers rank below the others: when the channel is full they make
// room first, oldest first, and a receiver is told of each gap as it reaches
// it. With nothing of a lower rank held, the oldest message goes.
TEST(BroadcastChannel, TheLowestRankMakesRoomFirst) {
    Sender<int> sender(4, +[](const int& v) { return v < 0 ? 0 : 1; });
    auto receiver = sender.subscribe();
    for (int v : {1, -1, 2, -2, 3, -3}) ASSERT_TRUE(sender.send(v));

    std::vector<std::string> seen;
    auto read_all = [&] {
        for (auto r = receiver.try_recv(); !std::holds_alternative<Empty>(r); r = receiver.try_recv()) {
            if (const auto* lag = std::get_if<Lagged>(&r)) {
                seen.push_back("lost " + std::to_string(lag->missed));
            } else {
                seen.push_back(std::to_string(*value_of(r)));
            }
        }
    };
    read_all();
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "lost 1", "2", "lost 1", "3", "-3"}));

    seen.clear();
    for (int v : {4, 5, 6, 7, 8}) ASSERT_TRUE(sender.send(v));
    read_all();
    EXPECT_EQ(seen, (std::vector<std::string>{"lost 1", "5", "6", "7", "8"}));
}

// Messages of one tens superseding each other: when the channel is full, the
// oldest that nobody has reached and a later one supersedes makes room, and
// no receiver is told of a loss. A message one receiver has reached is kept
// for the others; with nothing superseded, the oldest goes as before.
TEST(BroadcastChannel, ASupersededMessageMakesRoomUnnoticed) {
    Sender<int> sender(4, nullptr, +[](const int& newer, const int& older) { return newer / 10 == older / 10; });
    auto fast = sender.subscribe();
    auto slow = sender.subscribe();
    auto read_all = [](Receiver<int>& receiver) {
        std::vector<std::string> seen;
        for (auto r = receiver.try_recv(); !std::holds_alternative<Empty>(r); r = receiver.try_recv()) {
            const auto* lag = std::get_if<Lagged>(&r);
            seen.push_back(lag ? "lost " + std::to_string(lag->missed) : std::to_string(*value_of(r)));
        }
        return seen;
    };
    for (int v : {11, 1, 12, 2}) ASSERT_TRUE(sender.send(v));
    EXPECT_EQ(value_of(fast.try_recv()), 11);
    EXPECT_EQ(value_of(fast.try_recv()), 1);
    // 11 and 1 are reached by `fast`: only 12, superseded by 13, may go.
    for (int v : {13, 21}) ASSERT_TRUE(sender.send(v));
    EXPECT_EQ(read_all(fast), (std::vector<std::string>{"2", "13", "21"}));
    EXPECT_EQ(read_all(slow), (std::vector<std::string>{"lost 1", "1", "2", "13", "21"}));

    for (int v : {31, 41, 51, 61, 62, 63, 71}) ASSERT_TRUE(sender.send(v));
    EXPECT_EQ(read_all(slow), (std::vector<std::string>{"lost 1", "41", "51", "63", "71"}));
}

// Read messages make no room for later ones to lose: a receiver that keeps up
// reads every message however many were sent, whatever their rank.
TEST(BroadcastChannel, WhatEveryReceiverReadHoldsNoPlace) {
    Sender<int> sender(2, +[](const int& v) { return v < 0 ? 0 : 1; });
    auto receiver = sender.subscribe();
    for (int i = 1; i <= 1000; ++i) {
        ASSERT_TRUE(sender.send(i));
        ASSERT_TRUE(sender.send(-i));
        ASSERT_EQ(value_of(receiver.try_recv()), i);
        ASSERT_EQ(value_of(receiver.try_recv()), -i);
        ASSERT_TRUE(std::holds_alternative<Empty>(receiver.try_recv()));
    }
}

// A message stays until the slowest receiver has read it; only that receiver
// loses what overflows, and once it is gone it holds nothing back.
TEST(BroadcastChannel, MessagesWaitForTheSlowestReceiverOnly) {
    Sender<int> sender(3);
    auto fast = sender.subscribe();
    auto slow = std::make_unique<Receiver<int>>(sender.subscribe());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(sender.send(i));
        ASSERT_EQ(value_of(fast.try_recv()), i);
    }
    EXPECT_EQ(value_of(slow->try_recv()), 0);

    for (int i = 3; i < 6; ++i) {
        ASSERT_TRUE(sender.send(i));
        ASSERT_EQ(value_of(fast.try_recv()), i);
    }
    auto lag = slow->try_recv();
    ASSERT_TRUE(std::holds_alternative<Lagged>(lag));
    EXPECT_EQ(std::get<Lagged>(lag).missed, 2u);
    EXPECT_EQ(value_of(slow->try_recv()), 3);

    slow.reset();
    for (int i = 6; i < 20; ++i) {
        ASSERT_TRUE(sender.send(i));
        ASSERT_EQ(value_of(fast.try_recv()), i);
    }
}

TEST(BroadcastChannel, ReceiversSeeOnlyLaterMessagesEachOnTheirOwn) {
    Sender<int> sender(4);
    EXPECT_FALSE(sender.send(1));  // nobody listens: dropped

    auto early = sender.subscribe();
    ASSERT_TRUE(sender.send(2));
    auto late = sender.subscribe();
    ASSERT_TRUE(sender.send(3));

    EXPECT_EQ(value_of(early.try_recv()), 2);
    EXPECT_EQ(value_of(early.try_recv()), 3);
    EXPECT_EQ(value_of(late.try_recv()), 3);
    EXPECT_TRUE(std::holds_alternative<Empty>(late.try_recv()));
}

TEST(BroadcastChannel, DroppedReceiversNoLongerCountAsListeners) {
    Sender<int> sender(4);
    {
        auto receiver = sender.subscribe();
        auto moved = std::move(receiver);
        EXPECT_TRUE(sender.send(1));
    }
    EXPECT_FALSE(sender.send(2));
}

TEST(BroadcastChannel, ClosedOnlyAfterWhatWasSentIsRead) {
    auto sender = std::make_unique<Sender<int>>(4);
    auto receiver = sender->subscribe();
    ASSERT_TRUE(sender->send(7));
    sender.reset();
    EXPECT_EQ(value_of(receiver.try_recv()), 7);
    EXPECT_TRUE(std::holds_alternative<Closed>(receiver.try_recv()));
}

}  // namespace
}  // namespace corvex::broadcast
