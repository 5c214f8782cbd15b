/*
 * Drives UntakenCommands through scripted steps on a single link and checks each admission outcome
 * against what the step expects. A Case is a list of step groups; the grouping only eases reading,
 * since steps run in order and are numbered across groups for failure messages. Helper builders
 * make Admit steps for session 1 with a drained link, and wrappers change the session or the
 * drained flag. Two further tests check the bound on sessions per link and that a failed send on
 * an otherwise empty link leaves no trace.
 */
#include "link/runtime/untaken_commands.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace corvex {
namespace {

using Kind = UntakenCommands::Kind;
using Outcome = UntakenCommands::Admission::Outcome;

// With a limit of 2, a third Other admitted while two are held comes to Busy.
constexpr std::size_t kLimit = 2;
// Every admitted command lives this long from its admission time, so one admitted at 0 ends at
// 1000.
constexpr uint64_t kLifetime = 1000;
const std::string kLink = "127.0.0.1:9696";

// One step on the link: a command admitted at `at` ms (session 1 unless
// told), the end of a write, an answer of the vehicle, or a failed send.
struct Step {
    // Only Admit uses kind, at, session, drained and the expectations; the other ops read just
    // `id`, and LinkDown reads nothing.
    enum class Op { Admit, Written, Answered, Unsent, LinkDown } op;
    uint64_t id = 0;
    Kind kind = Kind::Other;
    uint64_t at = 0;
    uint64_t session = 1;
    bool drained = true;
    // For Admit: what it must come to, and for OnItsWay, the id that answers it.
    Outcome expected = Outcome::Send;
    uint64_t answered_by = 0;
    ErrorCode overtaken = ErrorCode::OK;
};

Step admit(uint64_t id, Kind kind, uint64_t at, Outcome expected = Outcome::Send) {
    // Aggregate order fills op, id, kind, at, session = 1, drained = true, expected; answered_by
    // and overtaken stay at their defaults.
    return {Step::Op::Admit, id, kind, at, 1, true, expected};
}
// Admitted and written at once.
std::vector<Step> sent(uint64_t id, Kind kind, uint64_t at) {
    // A command that counts as on its way must be written, so most cases admit and write together;
    // a lone admit leaves it still being written.
    return {admit(id, kind, at), {Step::Op::Written, id}};
}
Step on_its_way(uint64_t id, Kind kind, uint64_t at, uint64_t answered_by) {
    // `answered_by` is checked only when the expected outcome is OnItsWay.
    Step s = admit(id, kind, at, Outcome::OnItsWay);
    s.answered_by = answered_by;
    return s;
}
Step overtaken(uint64_t id, Kind kind, uint64_t at, ErrorCode answer) {
    Step s = admit(id, kind, at, Outcome::Overtaken);
    // The error code is checked only when the expected outcome is Overtaken.
    s.overtaken = answer;
    return s;
}
Step busy(uint64_t id, uint64_t at) { return admit(id, Kind::Other, at, Outcome::Busy); }
Step of_session(Step s, uint64_t session) {
    s.session = session;
    return s;
}
Step undrained(Step s) {
    s.drained = false;
    return s;
}
Step answered(uint64_t id) { return {Step::Op::Answered, id}; }

struct Case {
    const char* name;
    std::vector<std::vector<Step>> steps;
};

// Lets gtest print a Case by its name in failure output instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class UntakenCommandsTable : public ::testing::TestWithParam<Case> {};

TEST_P(UntakenCommandsTable, AdmitsAsTheVehicleTakes) {
    // Limit kLimit and four sessions per link, more than any case uses, so no session mark is
    // dropped here.
    UntakenCommands table(kLimit, 4);
    int n = 0;
    for (const auto& group : GetParam().steps) {
        for (const Step& s : group) {
            ++n;
            switch (s.op) {
                case Step::Op::Admit: {
                    // Lifetime end is at + kLifetime: a Land at 999 after one at 0 is within the
                    // lifetime (999 < 1000), while one at kLifetime = 1000 counts as past it and
                    // is sent anew.
                    const auto got = table.admit(kLink, {s.session, s.id, s.kind, s.at + kLifetime}, s.at, s.drained);
                    EXPECT_EQ(got.outcome, s.expected) << "step " << n << ", command " << s.id;
                    if (s.expected == Outcome::OnItsWay) {
                        EXPECT_EQ(got.on_its_way, s.answered_by) << "step " << n;
                    }
                    if (s.expected == Outcome::Overtaken) {
                        EXPECT_EQ(got.overtaken, s.overtaken) << "step " << n;
                    }
                    break;
                }
                case Step::Op::Written:
                    table.written(kLink, s.id);
                    break;
                case Step::Op::Answered:
                    table.release(kLink, s.id);
                    break;
                case Step::Op::Unsent:
                    table.unsent(kLink, s.id);
                    break;
                case Step::Op::LinkDown:
                    table.forget_peer(kLink);
                    break;
            }
        }
    }
}

// In the overtaken cases the on-its-way Land 5 raises the session's newest recovery to 5, so a
// later Other numbered 3 is answered with SUPERSEDED_BY_LAND while 6 is sent. In the drain case,
// commands 1 and 2, written at 0, end at 1000; at 5000 with the queue undrained they still fill
// the limit (Busy), and once drained command 4 is sent.
INSTANTIATE_TEST_SUITE_P(
    Cases, UntakenCommandsTable,
    ::testing::Values(
        Case{"BeyondTheBoundAGoToIsBusyButNeverALandOrReturn",
             {sent(1, Kind::Other, 0), sent(2, Kind::Other, 0), {busy(3, 0)}, sent(4, Kind::Land, 0),
              sent(5, Kind::Return, 0), {busy(6, 0)}}},
        Case{"AnAnswerMakesRoom", {sent(1, Kind::Other, 0), sent(2, Kind::Other, 0), {answered(1)}, sent(3, Kind::Other, 0)}},
        Case{"ALandWhileItsLikeIsOnItsWayIsAnsweredByIt",
             {sent(1, Kind::Land, 0), {on_its_way(2, Kind::Land, 999, 1), on_its_way(3, Kind::Land, 999, 1)}}},
        Case{"AReturnWhileItsLikeIsOnItsWayIsAnsweredByIt",
             {sent(1, Kind::Return, 0), {on_its_way(2, Kind::Return, 500, 1)}}},
        Case{"ALandWhileItsLikeIsStillBeingWrittenIsSent", {{admit(1, Kind::Land, 0), admit(2, Kind::Land, 1)}}},
        Case{"ALandOnceItsLikeIsAnsweredIsSentAnew", {sent(1, Kind::Land, 0), {answered(1)}, sent(2, Kind::Land, 1)}},
        Case{"ALandOnceItsLikesLifetimeIsOverIsSentAnew", {sent(1, Kind::Land, 0), sent(2, Kind::Land, kLifetime)}},
        Case{"ALandOnceItsLikesLifetimeIsOverIsSentAnewEvenWhileItWaits",
             {sent(1, Kind::Land, 0), {undrained(admit(2, Kind::Land, kLifetime))}}},
        Case{"ALandWhileAReturnIsOnItsWayIsSent", {sent(1, Kind::Return, 0), sent(2, Kind::Land, 1)}},
        Case{"ALandOfAnotherSessionIsSent", {sent(1, Kind::Land, 0), {of_session(admit(2, Kind::Land, 1), 2)}}},
        Case{"ALandIsSentWhenItsLikeIsNotTheNewestOfItsSession",
             {sent(1, Kind::Land, 0), sent(2, Kind::Other, 1), {answered(2)}, sent(3, Kind::Land, 2)}},
        Case{"ALandAfterAReturnThatFollowedItsLikeIsSent",
             {sent(1, Kind::Land, 0), sent(2, Kind::Return, 1), sent(3, Kind::Land, 2)}},
        Case{"ACommandNumberedBeforeALandAnsweredByItsLikeIsOvertaken",
             {sent(1, Kind::Land, 0), {on_its_way(5, Kind::Land, 1, 1), overtaken(3, Kind::Other, 2,
                                                                                  ErrorCode::SUPERSEDED_BY_LAND)},
              sent(6, Kind::Other, 3)}},
        Case{"ACommandNumberedBeforeASentReturnIsOvertakenButNeverALand",
             {sent(5, Kind::Return, 0), {overtaken(3, Kind::Other, 1, ErrorCode::SUPERSEDED_BY_RETURN)},
              sent(4, Kind::Land, 1), {overtaken(2, Kind::Other, 1, ErrorCode::SUPERSEDED_BY_RETURN)},
              {answered(5), of_session(admit(1, Kind::Other, 1), 2)}}},
        Case{"PastItsLifetimeAWrittenCommandCountsUntilTheLinkDrains",
             {sent(1, Kind::Other, 0), sent(2, Kind::Other, 0), {undrained(busy(3, 5000)), admit(4, Kind::Other, 5000)}}},
        Case{"PastItsLifetimeACommandNotWrittenYetCountsOn",
             {{admit(1, Kind::Other, 0), admit(2, Kind::Other, 0), busy(3, 5000)}, {{Step::Op::Written, 1}},
              {admit(4, Kind::Other, 5000)}}},
        Case{"WithinItsLifetimeACommandCountsHoweverDrained",
             {sent(1, Kind::Other, 0), sent(2, Kind::Other, 0), {busy(3, kLifetime - 1)}}},
        Case{"AFailedSendCountsNoMore",
             {{admit(1, Kind::Other, 0), admit(2, Kind::Other, 0), {Step::Op::Unsent, 2}}, sent(3, Kind::Other, 0)}},
        Case{"ALinkDownForgetsWhatWasOnItsWay",
             {sent(1, Kind::Land, 0), sent(2, Kind::Other, 0), {{Step::Op::LinkDown}}, sent(3, Kind::Land, 1),
              sent(4, Kind::Other, 1)}}),
    [](const auto& info) { return std::string(info.param.name); });

// Eight commands per link leave room, so only the two-session bound decides here.
TEST(UntakenCommandsBounds, SessionsPerLinkAreBoundedAndTheQuietestIsForgotten) {
    UntakenCommands table(8, 2);
    ASSERT_EQ(table.admit(kLink, {1, 10, Kind::Land, kLifetime}, 0, true).outcome, Outcome::Send);
    table.written(kLink, 10);
    ASSERT_EQ(table.admit(kLink, {2, 11, Kind::Land, kLifetime}, 0, true).outcome, Outcome::Send);
    table.written(kLink, 11);
    // Session 2's newest sent is 11, a written Land within its lifetime, so Land 12 is answered by
    // it and not counted.
    ASSERT_EQ(table.admit(kLink, {2, 12, Kind::Land, kLifetime}, 0, true).outcome, Outcome::OnItsWay);
    // A third session takes the place of session 1, whose newest id is lowest.
    ASSERT_EQ(table.admit(kLink, {3, 13, Kind::Other, kLifetime}, 0, true).outcome, Outcome::Send);
    // Session 2 keeps its mark after session 3 arrives, so its Land is still answered by 11.
    EXPECT_EQ(table.admit(kLink, {2, 14, Kind::Land, kLifetime}, 0, true).outcome, Outcome::OnItsWay);
    // Without its mark, session 1's Land is sent anew rather than answered by
    // one that may not be its newest command.
    EXPECT_EQ(table.admit(kLink, {1, 15, Kind::Land, kLifetime}, 0, true).outcome, Outcome::Send);
}

// A limit of one means the Return would leave no room if it still counted after the failed send.
TEST(UntakenCommandsBounds, AFailedSendLeavesNoTraceOfALinkThatHoldsNothing) {
    UntakenCommands table(1, 4);
    ASSERT_EQ(table.admit("nowhere:1", {1, 5, Kind::Return, kLifetime}, 0, true).outcome, Outcome::Send);
    table.unsent("nowhere:1", 5);
    EXPECT_EQ(table.held("nowhere:1"), 0u);
    // Its Return's mark went with it: an earlier-numbered command is not refused.
    EXPECT_EQ(table.admit("nowhere:1", {1, 3, Kind::Other, kLifetime}, 0, true).outcome, Outcome::Send);
}

}  // namespace
}  // namespace corvex
