// A command send that fails, by an error or a throw, leaves draining as it
// was: the results of the next command are taken in with their kind. One
// that a Land or Return overtook says so.
#include <stdexcept>
#include <string>
#include <vector>

#include "src/corvex_monitor/event_draining.hpp"
#include "src/corvex_monitor/operations/commands.hpp"
#include "src/corvex_monitor/operations/operations_test_support.hpp"

namespace app_lib::corvex_monitor::test {
namespace {

namespace ev = corvex::events;
using model::CorvexMonitorCommand;
using operations::CommandPublisher;
using operations::SessionCopy;

// The session the fixture is in control of; results must carry it to be matched to the handle
// built from copy.sessionId.
constexpr std::uint64_t own_session = 42;

// A publisher that fails in one way, named for the test's instance name and printout.
struct FailedSend {
    const char* name;
    CommandPublisher publish;
};

// Lets gtest print a parameter by its name instead of its bytes.
void PrintTo(const FailedSend& c, std::ostream* os) { *os << c.name; }

// A monitor in control of session 42 on a started runtime, its events fed
// through a channel of the test's own.
class MonitorInControl : public ::testing::Test {
protected:
    void SetUp() override {
        auto runtime = corvex::runtime::Runtime::start(runtime_config_for(loopback_config(0)));
        ASSERT_TRUE(runtime) << runtime.error().to_string();
        state->locked([&](CorvexMonitorInner& inner) {
            inner.runtime = std::move(runtime.value());
            // Events come from the test's own sender, so the test decides exactly which results
            // reach draining.
            inner.eventReceiver = sender.subscribe();
            inner.peer = corvex::types::PeerConnection{"127.0.0.1:1", {}};
            inner.sessionId = own_session;
            inner.sessionState = "ACTIVE";
            // Set directly, so a send is not stopped for lack of authority.
            inner.authorityState = "CONTROLLER";
        });
    }

    SharedMonitorState state = create_corvex_monitor_state();
    corvex::broadcast::Sender<ev::Event> sender{corvex::runtime::EVENT_CHANNEL_CAPACITY};
};

class FailedCommandSend : public MonitorInControl, public ::testing::WithParamInterface<FailedSend> {};

TEST_P(FailedCommandSend, LeavesResultsOfTheNextCommandToBeDrained) {
    const CorvexMonitorCommand land{CorvexMonitorCommand::Land{}};
    // The Throws publisher lets its exception pass out of send_command_with; it is caught so the
    // cleanup can still be checked.
    try {
        EXPECT_FALSE(operations::send_command_with(state, land, GetParam().publish));
    } catch (const std::runtime_error&) {
    }
    // Either failure must leave no send in flight, whether it returned an error or threw.
    EXPECT_EQ(state->locked([](CorvexMonitorInner& inner) { return inner.commandSendsInFlight.size(); }), 0u);

    // This send succeeds with correlation 11 on the copied session, the ids the result below
    // carries.
    auto sent = operations::send_command_with(state, land, [](const SessionCopy& copy, const CorvexMonitorCommand&) {
        corvex_command_handle handle{};
        handle.session_id = copy.sessionId;
        handle.correlation_id = 11;
        return corvex::runtime::CommandHandleResult(handle);
    });
    ASSERT_TRUE(sent) << sent.error();
    ev::CommandResult result;
    result.session_id = own_session;
    result.correlation_id = 11;
    result.phase = ev::CommandPhase::from_c(4);
    ASSERT_TRUE(sender.send(result));
    // Draining under the lock folds the sent result into the event list.
    const auto kinds = state->locked([](CorvexMonitorInner& inner) {
        drain_events(inner);
        std::vector<std::string> summaries;
        for (const auto& e : inner.events) {
            summaries.push_back(e.summary);
        }
        return summaries;
    });
    // The result line carries kind=land, which shows the earlier failed send left draining able to
    // match the result to this command.
    EXPECT_EQ(kinds, (std::vector<std::string>{
                         "session=42 message=0 correlation=11 kind=land phase=succeeded result=0 progress=0% detail=",
                         "session=42 correlation=11 progress=0%"}));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailedCommandSend,
    ::testing::Values(
        FailedSend{"Refused",
                   [](const SessionCopy&, const CorvexMonitorCommand&) {
                       return corvex::runtime::CommandHandleResult(tolvane::err(corvex::error::CorvexError(
                           corvex::error::ResultCode::from_c(CORVEX_RESULT_CONNECT_ERROR))));
                   }},
        FailedSend{"Throws",
                   [](const SessionCopy&, const CorvexMonitorCommand&) -> corvex::runtime::CommandHandleResult {
                       throw std::runtime_error("publish failed");
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// A send the link refuses with one code: the text the operator gets back and the log lines
// expected after it.
struct RefusedSend {
    const char* name;
    int code;
    const char* answer;
    std::vector<std::string> logs;  // "level source message"
};

void PrintTo(const RefusedSend& c, std::ostream* os) { *os << c.name; }

class RefusedCommandSend : public MonitorInControl, public ::testing::WithParamInterface<RefusedSend> {};

// The operator learns why a command was not sent; nothing waits for its results.
TEST_P(RefusedCommandSend, AnswersWhyAndRecordsNothingPending) {
    // A Goto, so the Land and Return superseding codes apply to it.
    const CorvexMonitorCommand go{CorvexMonitorCommand::Goto{4, 0, 1, 0}};
    const int code = GetParam().code;
    const auto sent = operations::send_command_with(state, go, [code](const SessionCopy&, const CorvexMonitorCommand&) {
        return corvex::runtime::CommandHandleResult(
            tolvane::err(corvex::error::CorvexError(corvex::error::ResultCode::from_c(code))));
    });
    ASSERT_FALSE(sent);
    // Each refusal code is answered with its own text.
    EXPECT_EQ(sent.error(), GetParam().answer);
    state->locked([](CorvexMonitorInner& inner) {
        // A refused send records nothing pending.
        EXPECT_TRUE(inner.pendingCommands.empty());
        std::vector<std::string> logs;
        for (const auto& l : inner.logs) {
            logs.push_back(l.level + " " + l.source + " " + l.message);
        }
        EXPECT_EQ(logs, GetParam().logs);
    });
}

// The superseded codes log one warning each; link-busy and link-failed refusals log nothing.
INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedCommandSend,
    ::testing::Values(RefusedSend{"SupersededByLand",
                                  CORVEX_RESULT_SUPERSEDED_BY_LAND,
                                  "superseded by Land",
                                  {"warn command goto 命令未发送：已被之后的降落命令取代"}},
                      RefusedSend{"SupersededByReturn",
                                  CORVEX_RESULT_SUPERSEDED_BY_RETURN,
                                  "superseded by Return",
                                  {"warn command goto 命令未发送：已被之后的返航命令取代"}},
                      // Refused at once, and not logged: a client that floods the
                      // link would push every other line out of the log.
                      RefusedSend{"LinkBusy", CORVEX_RESULT_LINK_BUSY, operations::link_busy_text, {}},
                      RefusedSend{"LinkFailed", CORVEX_RESULT_CONNECT_ERROR, "CORVEX_RESULT_CONNECT_ERROR", {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace app_lib::corvex_monitor::test
