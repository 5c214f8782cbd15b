// A connection's write gate after a Land or Return has had its turn: which
// writes it still lets through.
#include "link/transport/write_gate.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "link/transport/transport_limits.hpp"

namespace corvex {
namespace {

constexpr uint64_t kSession = 5;
constexpr uint64_t kOvertakerId = 100;

WriteOrder flight_command(uint64_t session, uint64_t message_id, ErrorCode overtaken = ErrorCode::OK) {
    return WriteOrder{overtaken == ErrorCode::OK ? WritePriority::Ordinary : WritePriority::Urgent,
                      FlightCommandWrite{session, message_id, overtaken}};
}

// The answer a write gets at the gate; its turn ends at once.
ErrorCode try_write(WriteGate& gate, const WriteOrder& order) {
    const WriteGate::Turn turn(gate, order);
    return turn.refusal();
}

struct Overtaker {
    const char* name;
    ErrorCode answer;
};

void PrintTo(const Overtaker& c, std::ostream* os) { *os << c.name; }

struct Later {
    const char* name;
    WriteOrder order;
    bool refused;  // with the overtaker's answer
};

void PrintTo(const Later& c, std::ostream* os) { *os << c.name; }

class AfterOvertaker : public ::testing::TestWithParam<std::tuple<Overtaker, Later>> {};

TEST_P(AfterOvertaker, RefusesOnlyEarlierFlightCommandsOfItsSession) {
    const auto& [overtaker, later] = GetParam();
    WriteGate gate;
    ASSERT_EQ(try_write(gate, flight_command(kSession, kOvertakerId, overtaker.answer)), ErrorCode::OK);
    EXPECT_EQ(try_write(gate, later.order), later.refused ? overtaker.answer : ErrorCode::OK);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, AfterOvertaker,
    ::testing::Combine(
        ::testing::Values(Overtaker{"Land", ErrorCode::SUPERSEDED_BY_LAND},
                          Overtaker{"Return", ErrorCode::SUPERSEDED_BY_RETURN}),
        ::testing::Values(
            Later{"EarlierGoto", flight_command(kSession, kOvertakerId - 1), true},
            Later{"LaterGoto", flight_command(kSession, kOvertakerId + 1), false},
            Later{"EarlierGotoOfAnotherSession", flight_command(kSession + 1, kOvertakerId - 1), false},
            // A Land or Return made just before another one still goes.
            Later{"EarlierUrgentCommand",
                  flight_command(kSession, kOvertakerId - 1, ErrorCode::SUPERSEDED_BY_LAND), false},
            Later{"LaterUrgentCommand",
                  flight_command(kSession, kOvertakerId + 1, ErrorCode::SUPERSEDED_BY_RETURN), false},
            // Authority renewals, session messages and replies are never dropped.
            Later{"NoFlightCommand", WriteOrder{}, false},
            Later{"UrgentNoFlightCommand", WriteOrder{WritePriority::Urgent, std::nullopt}, false})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "Then" + std::get<1>(info.param).name;
    });

// While another write holds the connection, a Land answers the earlier
// go-to waiting at once and takes the next turn; a renewal waiting is kept
// and goes after it.
TEST(WriteGate, LandDropsTheEarlierCommandsWaitingAndGoesFirst) {
    WriteGate gate;
    std::mutex mutex;
    std::vector<std::string> turns;
    auto write = [&](const char* name, WriteOrder order) {
        return std::async(std::launch::async, [&, name, order] {
            const WriteGate::Turn turn(gate, order);
            if (turn.refusal() == ErrorCode::OK) {
                const std::lock_guard<std::mutex> lock(mutex);
                turns.push_back(name);
            }
            return turn.refusal();
        });
    };
    auto holder = std::make_unique<WriteGate::Turn>(gate);
    auto go = write("goto", flight_command(kSession, 1));
    auto renewal = write("renewal", WriteOrder{});
    auto land = write("land", flight_command(kSession, 2, ErrorCode::SUPERSEDED_BY_LAND));
    EXPECT_EQ(go.get(), ErrorCode::SUPERSEDED_BY_LAND) << "answered while the holder still writes";
    holder.reset();
    EXPECT_EQ(land.get(), ErrorCode::OK);
    EXPECT_EQ(renewal.get(), ErrorCode::OK);
    EXPECT_EQ(turns, (std::vector<std::string>{"land", "renewal"}));
}

// A later Land of the session moves the line; an earlier one is written but
// does not move it back.
TEST(WriteGate, RemembersTheLatestOvertakerOfASession) {
    WriteGate gate;
    ASSERT_EQ(try_write(gate, flight_command(kSession, 10, ErrorCode::SUPERSEDED_BY_LAND)), ErrorCode::OK);
    ASSERT_EQ(try_write(gate, flight_command(kSession, 20, ErrorCode::SUPERSEDED_BY_RETURN)), ErrorCode::OK);
    EXPECT_EQ(try_write(gate, flight_command(kSession, 15)), ErrorCode::SUPERSEDED_BY_RETURN);
    EXPECT_EQ(try_write(gate, flight_command(kSession, 16, ErrorCode::SUPERSEDED_BY_LAND)), ErrorCode::OK);
    EXPECT_EQ(try_write(gate, flight_command(kSession, 17)), ErrorCode::SUPERSEDED_BY_RETURN);
    EXPECT_EQ(try_write(gate, flight_command(kSession, 21)), ErrorCode::OK);
}

// Sessions beyond the bound: the one that overtook longest ago is forgotten,
// the others are still held to their line.
TEST(WriteGate, RemembersABoundedNumberOfSessions) {
    WriteGate gate;
    const uint64_t sessions = limits::max_overtaking_sessions + 1;
    for (uint64_t s = 1; s <= sessions; ++s) {
        ASSERT_EQ(try_write(gate, flight_command(s, 10 * s, ErrorCode::SUPERSEDED_BY_LAND)), ErrorCode::OK);
    }
    EXPECT_EQ(try_write(gate, flight_command(1, 9)), ErrorCode::OK) << "the first session was forgotten";
    for (uint64_t s = 2; s <= sessions; ++s) {
        EXPECT_EQ(try_write(gate, flight_command(s, 10 * s - 1)), ErrorCode::SUPERSEDED_BY_LAND) << s;
    }
}

}  // namespace
}  // namespace corvex
